/*
 * Shares by filling the application's clipboard and finds the Downloads folder. Both share methods
 * finish without suspending, and what they throw reaches the caller through the returned task.
 */
#include "foundation/share_sheet.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStandardPaths>

#include <stdexcept>

namespace app {

namespace {

QClipboard& applicationClipboard()
{
    // The clipboard needs a GUI application; with a plain QCoreApplication, or none, the cast
    // gives null and the clipboard is not touched.
    QClipboard* clipboard =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    if (!clipboard)
        throw std::runtime_error("share: no clipboard");
    return *clipboard;
}

}  // namespace

QCoro::Task<> ClipboardShareSheet::shareFile(QString path, QString mime, QRect)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("share: cannot read " + path.toStdString());
    const QByteArray bytes = file.readAll();
    // Fetched before the QMimeData is allocated, because a throw after that would leak it;
    // setMimeData later takes ownership.
    QClipboard& clipboard = applicationClipboard();
    auto* data = new QMimeData;
    if (mime.startsWith(QLatin1String("image/"))) {
        // Bytes that do not decode give a null image, and only the raw data is offered.
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull())
            data->setImageData(image);
    }
    // The file's own bytes under its type, whatever the image conversion would offer.
    data->setData(mime, bytes);
    clipboard.setMimeData(data);
    co_return;
}

QCoro::Task<> ClipboardShareSheet::shareText(QString text, QRect)
{
    applicationClipboard().setText(text);
    co_return;
}

std::optional<QString> downloadsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    return folder;
}

}  // namespace app
