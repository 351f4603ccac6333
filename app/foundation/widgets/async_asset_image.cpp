/*
 * Shows an image whose path arrives from a task, or a placeholder when there is no path or the
 * file does not load. asyncAssetImage makes the widget and starts a coroutine that awaits the path
 * and passes it to setResolvedPath, which picks one of the two. Until then the widget is blank,
 * but any fixed width or height already holds its place in the layout.
 */
#include "foundation/widgets/async_asset_image.h"

#include "foundation/asset_paths.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStackedLayout>

namespace app {

namespace {

QPixmap tinted(QPixmap pixmap, const QColor& colour)
{
    QPainter painter(&pixmap);
    // SourceIn keeps the pixmap's alpha and replaces its colour: a half-transparent pixel becomes
    // `colour` at half strength, a clear one stays clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

QCoro::Task<> showWhenResolved(QPointer<AsyncAssetImage> image, QCoro::Task<std::optional<QString>> pending)
{
    const std::optional<QString> path = co_await std::move(pending);
    // The widget may be deleted before the path arrives.
    if (image)
        image->setResolvedPath(path);
}

}  // namespace

AsyncAssetImage::AsyncAssetImage(std::shared_ptr<const AssetResolver> assets, Options options, QWidget* parent)
    : QWidget(parent), assets_(std::move(assets)), options_(options)
{
    setObjectName(QStringLiteral("async_asset_image"));
    layout_ = new QStackedLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    if (options_.height)
        setFixedHeight(*options_.height);
    if (options_.width)
        setFixedWidth(*options_.width);
    // Parented at once, so that a placeholder never shown is still deleted with this widget.
    if (options_.placeholder)
        options_.placeholder->setParent(this);
    if (options_.placeholder)
        options_.placeholder->hide();
}

void AsyncAssetImage::setResolvedPath(const std::optional<QString>& path)
{
    pending_ = false;
    if (path)
        showImage(*path);
    else
        showPlaceholder();
}

void AsyncAssetImage::showImage(const QString& path)
{
    QPixmap pixmap(assets_->assetFilePath(path));
    if (pixmap.isNull()) {
        showPlaceholder();
        return;
    }
    if (options_.colour)
        pixmap = tinted(pixmap, *options_.colour);
    // A missing side falls back to the pixmap's own: a 100x50 image with only height 20 gets a
    // 100x20 box and, keeping its ratio, is drawn at 40x20.
    const QSize box(options_.width.value_or(pixmap.width()), options_.height.value_or(pixmap.height()));
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("asset_image"));
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout_->addWidget(label);
    layout_->setCurrentWidget(label);
    shown_ = path;
}

void AsyncAssetImage::showPlaceholder()
{
    if (!options_.placeholder)
        return;
    options_.placeholder->setObjectName(QStringLiteral("asset_placeholder"));
    layout_->addWidget(options_.placeholder);
    layout_->setCurrentWidget(options_.placeholder);
    options_.placeholder->show();
}

AsyncAssetImage* asyncAssetImage(std::shared_ptr<const AssetResolver> assets,
                                 QCoro::Task<std::optional<QString>> pending, AsyncAssetImage::Options options)
{
    auto* image = new AsyncAssetImage(std::move(assets), options);
    // The coroutine runs on after its task is dropped; if `pending` has already finished, the
    // result is set before this returns.
    showWhenResolved(image, std::move(pending));
    return image;
}

}  // namespace app
