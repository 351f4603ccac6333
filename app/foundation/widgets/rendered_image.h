#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace app {

// A view that can be rendered to an image on its own: the views whose
// pictures the app saves (the backup-domain QR code) stand inside one.
class RepaintBoundary final : public QWidget {
    Q_OBJECT

public:
    RepaintBoundary(const QString& key, QWidget* child, QWidget* parent = nullptr);
};

// The PNG bytes of the view keyed `key` under `root` (or `root` itself);
// nothing when no view has the key, it is no RepaintBoundary, or a step fails.
std::optional<QByteArray> getRenderedImage(QWidget* root, const QString& key);

// Writes the rendered view to "brask_backup_qr_code.png" in `directory` and
// gives the file's path; nothing (and no file left behind) on any failure.
std::optional<QString> renderToPngFile(const QString& directory, QWidget* root, const QString& key);

// Saves the rendered view into the user's downloads folder and tells the
// user for 4 seconds: `successMessage`, else the translation of
// "image_save_fail_msg"; an empty message is not shown.
void saveRenderedQrCode(QWidget* root, const QString& key, const QString& successMessage);

// A transient message at the bottom of `host` for `milliseconds`, at most four
// lines, on `background` (a dark grey by default). objectName "transient_message".
void showTransientMessage(QWidget* host, const QString& text, int milliseconds = 4000,
                          std::optional<QColor> background = std::nullopt);

}  // namespace app
