#pragma once

#include "foundation/navigation_context.h"

#include <QColor>
#include <QLabel>

namespace app {

// One wrapping row "• " + the link text, underlined in `colour`; a tap opens
// the text as a link on `context` without an analytics event. objectName
// "bullet_link".
class BulletLink final : public QLabel {
    Q_OBJECT

public:
    BulletLink(QString link, const QColor& colour, ContextPointer context, QWidget* parent = nullptr);
    const QString& link() const { return link_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString link_;
    ContextPointer context_;
};

// A child inside a padding (16 unless given). objectName "padded_panel".
class PaddedPanel final : public QWidget {
    Q_OBJECT

public:
    explicit PaddedPanel(QWidget* child, int padding = 16, QWidget* parent = nullptr);
};

}  // namespace app
