#include "foundation/widgets/rendered_image.h"

#include "foundation/app_models.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr auto savedImageName = "brask_backup_qr_code.png";
constexpr int messageLines = 4;

QWidget* viewWithKey(QWidget* root, const QString& key)
{
    if (!root)
        return nullptr;
    if (root->objectName() == key)
        return root;
    return root->findChild<QWidget*>(key);
}

// The first four lines of `text`, the last one ending in an ellipsis when more were cut.
QString firstLines(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() <= messageLines)
        return text;
    return lines.mid(0, messageLines).join(QLatin1Char('\n')) + QStringLiteral("…");
}

}  // namespace

RepaintBoundary::RepaintBoundary(const QString& key, QWidget* child, QWidget* parent) : QWidget(parent)
{
    setObjectName(key);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

std::optional<QByteArray> getRenderedImage(QWidget* root, const QString& key)
{
    auto* boundary = qobject_cast<RepaintBoundary*>(viewWithKey(root, key));
    if (!boundary)
        return std::nullopt;
    const QPixmap picture = boundary->grab();
    if (picture.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

std::optional<QString> renderToPngFile(const QString& directory, QWidget* root, const QString& key)
{
    const std::optional<QByteArray> bytes = getRenderedImage(root, key);
    if (!bytes)
        return std::nullopt;
    const QString path = QDir(directory).filePath(QLatin1String(savedImageName));
    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size() && file.flush();
    file.close();
    if (!written) {
        QFile::remove(path);
        return std::nullopt;
    }
    return path;
}

void saveRenderedQrCode(QWidget* root, const QString& key, const QString& successMessage)
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const bool saved = !downloads.isEmpty() && QDir().mkpath(downloads) && renderToPngFile(downloads, root, key);
    const QString message = saved ? successMessage : translated(QStringLiteral("image_save_fail_msg"));
    if (root && !message.isEmpty())
        showTransientMessage(root->window(), message);
}

void showTransientMessage(QWidget* host, const QString& text, int milliseconds, std::optional<QColor> background)
{
    auto* message = new QLabel(firstLines(text), host);
    message->setObjectName(QStringLiteral("transient_message"));
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("background: %1; color: white; padding: 12px;")
                               .arg(background ? background->name() : QStringLiteral("#323232")));
    message->setFixedWidth(host->width());
    message->adjustSize();
    message->move(0, host->height() - message->height());
    message->show();
    message->raise();
    QTimer::singleShot(milliseconds, message, &QObject::deleteLater);
}

}  // namespace app
