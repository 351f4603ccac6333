#pragma once

// The system's share sheet and the user's Downloads folder, behind small
// interfaces so that pages can be tested without a desktop.
//
// A share hands a file or a text to the system and waits until the system
// took it; it throws when it could not. `origin` is the rectangle, in window
// coordinates, that a share sheet would point at. Linux desktops have no
// share sheet, so the default one puts what is shared on the clipboard, from
// where the user pastes it into any application. UI thread only.

#include <QRect>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace app {

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // The file is read during the call; the caller may delete it afterwards.
    virtual QCoro::Task<> shareFile(QString path, QString mime, QRect origin) = 0;
    virtual QCoro::Task<> shareText(QString text, QRect origin) = 0;
};

// Shares through the application's clipboard: a file's bytes under its MIME
// type (an image also as an image), a text as plain text. Throws when the
// file cannot be read or no clipboard exists (no GUI application).
class ClipboardShareSheet final : public ShareSheet {
public:
    QCoro::Task<> shareFile(QString path, QString mime, QRect origin) override;
    QCoro::Task<> shareText(QString text, QRect origin) override;
};

// The user's Downloads folder (XDG "DOWNLOAD", else ~/Downloads), created
// when missing; nothing when the system names none or it cannot be created.
std::optional<QString> downloadsFolder();

}  // namespace app
