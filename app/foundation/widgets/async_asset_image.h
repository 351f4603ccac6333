#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace app {

class AssetResolver;

// An image that waits for its asset path: an empty box while the path is
// pending, the asset (fitted inside the box, tinted when a colour is given)
// once it resolved to a path, and the placeholder (or an empty box) when it
// resolved to nothing. The asset's file is the one `assets` names. objectName "async_asset_image"; the shown part is
// "asset_image", "asset_placeholder" or nothing.
class AsyncAssetImage final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::optional<QColor> colour;
        // Taken over by the image; shown only when the path resolves to nothing.
        QWidget* placeholder = nullptr;
        std::optional<int> height;
        std::optional<int> width;
    };

    AsyncAssetImage(std::shared_ptr<const AssetResolver> assets, Options options, QWidget* parent = nullptr);

    void setResolvedPath(const std::optional<QString>& path);
    bool isPending() const { return pending_; }
    // The asset path shown, when one is.
    std::optional<QString> shownPath() const { return shown_; }

private:
    void showImage(const QString& path);
    void showPlaceholder();

    std::shared_ptr<const AssetResolver> assets_;
    Options options_;
    QStackedLayout* layout_;
    bool pending_ = true;
    std::optional<QString> shown_;
};

// An AsyncAssetImage over `assets` that shows what `pending` resolves to.
AsyncAssetImage* asyncAssetImage(std::shared_ptr<const AssetResolver> assets,
                                 QCoro::Task<std::optional<QString>> pending, AsyncAssetImage::Options options = {});

}  // namespace app
