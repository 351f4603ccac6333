#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace app {

// Puts plain text on the system clipboard.
class ClipboardWriter {
public:
    virtual ~ClipboardWriter() = default;
    virtual QCoro::Task<> setText(QString text) = 0;
};

// The clipboard of the running GUI application.
class QtClipboardWriter final : public ClipboardWriter {
public:
    QCoro::Task<> setText(QString text) override;
};

}  // namespace app
