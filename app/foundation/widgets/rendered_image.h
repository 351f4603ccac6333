#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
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

// The PNG bytes of the view keyed `key` under `root` (or `root` itself),
// drawn at pixel ratio 1 into a transparent picture of its size, so that
// whatever the view leaves unpainted (rounded corners) stays transparent;
// nothing when no view has the key, it is no RepaintBoundary, it is not on
// screen, or a step fails.
std::optional<QByteArray> getRenderedImage(QWidget* root, const QString& key);

// Writes the rendered view to `fileName` in `folder` (the temporary folder
// when none), replacing a file of that name, and gives the file's path;
// nothing (and no file left behind) on any failure.
std::optional<QString> renderToPngFile(QWidget* root, const QString& key, const QString& fileName,
                                       std::optional<QString> folder = std::nullopt);

// Saves the rendered view as `fileName` into the user's Downloads folder and
// tells the user for 4 seconds in at most two lines: `successMessage`, else
// the translation of "image_save_fail_msg"; an empty message is not shown.
// True when the file was written.
bool saveRenderedImage(QWidget* root, const QString& key, const QString& fileName, const QString& successMessage);

// A transient message at the bottom of `host` for `milliseconds`, at most
// `maxLines` lines as wrapped at the host's width (the last one cut with an
// ellipsis), on `background` (a dark grey by default). objectName
// "transient_message".
void showTransientMessage(QWidget* host, const QString& text, int milliseconds = 4000,
                          std::optional<QColor> background = std::nullopt, int maxLines = 4);

// `text` wrapped at `width` in `font`, cut to `maxLines` lines; the last
// line kept ends in an ellipsis when anything was cut.
QString limitLines(const QString& text, const QFont& font, int width, int maxLines);

}  // namespace app
