/*
 * Draws one keyed view into PNG bytes, writes them to a file and tells the user the outcome in a
 * short-lived label. saveRenderedImage runs the whole chain: it asks for the Downloads folder, has
 * renderToPngFile write what getRenderedImage produced, then calls showTransientMessage, which
 * cuts its text with limitLines. An empty optional from one step stops the rendering or writing
 * after it, and the failure text is shown instead.
 */
#include "foundation/widgets/rendered_image.h"

#include "foundation/app_models.h"
#include "foundation/share_sheet.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

constexpr int messagePadding = 12;
constexpr int savedMessageLines = 2;

QWidget* viewWithKey(QWidget* root, const QString& key)
{
    // findChild looks only at descendants, so the root's own name is compared first.
    if (!root)
        return nullptr;
    if (root->objectName() == key)
        return root;
    return root->findChild<QWidget*>(key);
}

// The lines of one paragraph as the layout wraps it at `width`.
QStringList wrappedLines(const QString& paragraph, const QFont& font, int width)
{
    QStringList lines;
    QTextLayout layout(paragraph, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(paragraph.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // Each paragraph yields at least one entry, so a blank line counts towards the line limit too.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

}  // namespace

QString limitLines(const QString& text, const QFont& font, int width, int maxLines)
{
    if (maxLines < 1 || width < 1)
        return text;
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n')))
        lines.append(wrappedLines(paragraph, font, width));
    // Text that fits goes back untouched, without the line breaks found here.
    if (lines.size() <= maxLines)
        return text;
    lines = lines.mid(0, maxLines);
    const QFontMetrics metrics(font);
    const QString ellipsis = QStringLiteral("…");
    QString last = lines.last().trimmed();
    // Shortens the last kept line until it and the ellipsis fit. With maxLines 2 and five wrapped
    // lines, lines three to five are dropped and the second ends in the ellipsis, even when
    // nothing had to be chopped from it.
    while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width)
        last.chop(1);
    lines.last() = last + ellipsis;
    return lines.join(QLatin1Char('\n'));
}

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
    if (!boundary || !boundary->isVisible() || boundary->width() < 1 || boundary->height() < 1)
        return std::nullopt;
    const QSizeF size = boundary->size();
    QImage picture(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))),
                   QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return std::nullopt;
    picture.setDevicePixelRatio(1);
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the picture is saved.
        QPainter painter(&picture);
        // The children alone: the boundary's own background would fill the corners.
        boundary->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QString> renderToPngFile(QWidget* root, const QString& key, const QString& fileName,
                                       std::optional<QString> folder)
{
    const std::optional<QByteArray> bytes = getRenderedImage(root, key);
    if (!bytes)
        return std::nullopt;
    const QString path = QDir(folder.value_or(QDir::tempPath())).filePath(fileName);
    QFile file(path);
    const bool created = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // flush pushes out buffered bytes now, so that a write error such as a full disk is counted
    // here and not missed in close.
    const bool written = created && file.write(*bytes) == bytes->size() && file.flush();
    file.close();
    if (!written) {
        // A file that could not be opened is not removed, since it may be an earlier one that this
        // call never changed.
        if (created)
            QFile::remove(path);
        return std::nullopt;
    }
    return path;
}

bool saveRenderedImage(QWidget* root, const QString& key, const QString& fileName, const QString& successMessage)
{
    const std::optional<QString> downloads = downloadsFolder();
    const bool saved = downloads && renderToPngFile(root, key, fileName, *downloads);
    const QString message = saved ? successMessage : translated(QStringLiteral("image_save_fail_msg"));
    if (root && !message.isEmpty())
        showTransientMessage(root->window(), message, 4000, std::nullopt, savedMessageLines);
    return saved;
}

void showTransientMessage(QWidget* host, const QString& text, int milliseconds, std::optional<QColor> background,
                          int maxLines)
{
    auto* message = new QLabel(host);
    message->setObjectName(QStringLiteral("transient_message"));
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("background: %1; color: white; padding: %2px;")
                               .arg(background ? background->name() : QStringLiteral("#323232"))
                               .arg(messagePadding));
    message->setFixedWidth(host->width());
    // Settles the style sheet's font first, because the text is measured with it next.
    message->ensurePolished();
    // The padding lies on both sides, so a host 400 wide leaves 400 - 2 * 12 = 376 for the text.
    message->setText(limitLines(text, message->font(), host->width() - 2 * messagePadding, maxLines));
    message->adjustSize();
    message->move(0, host->height() - message->height());
    message->show();
    message->raise();
    // With the label as context, the timer does nothing if the host has already deleted it.
    QTimer::singleShot(milliseconds, message, &QObject::deleteLater);
}

}  // namespace app
