#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class NavigationContext;

// Whether the app's asset bundle holds a path such as
// "assets/images/alias/brask/logo.png"; the bundle's Resources folder in the
// program, a table in tests.
using AssetExists = std::function<bool(const QString& path)>;

// What an asset resolver looks in and fills its templates with.
struct AssetSources {
    // The test of the asset bundle; without one, whether the file is there
    // under `root`.
    AssetExists exists;
    // The folder that holds "assets/"; without one, Resources/ beside the
    // running program.
    std::optional<QString> root;
    // The current source alias, theme name and language code, asked at each
    // resolution that is not given its own; empty without them.
    std::function<QString()> sourceAlias;
    std::function<QString()> themeName;
    std::function<QString()> languageCode;
};

// The asset paths of one run: the program's entry makes one and hands it to
// what shows images, tests make their own. It keeps every answer, a missing
// one too, for as long as it lives. Made with std::make_shared: its pending
// and later-turn resolutions keep a reference to it.
class AssetResolver final : public std::enable_shared_from_this<AssetResolver> {
public:
    explicit AssetResolver(AssetSources sources = {});

    // The path of an existing asset for `pathTemplate` with {{source}},
    // {{theme}} and {{lang}} filled (the current source alias, theme name
    // and "_" + language unless given), trying the fall-backs in their
    // order; nothing when none exists.
    std::optional<QString> resolveAssetPath(const QString& pathTemplate,
                                            const std::optional<QString>& source = std::nullopt,
                                            const std::optional<QString>& theme = std::nullopt,
                                            const std::optional<QString>& lang = std::nullopt);

    // `resolveAssetPath`, or "assets/images/icon.png" when it finds nothing.
    QString resolveIconAsset(const QString& pathTemplate, const std::optional<QString>& source = std::nullopt,
                             const std::optional<QString>& theme = std::nullopt,
                             const std::optional<QString>& lang = std::nullopt);

    // The resolved path of `pathTemplate` with the current values when it
    // has been resolved already ("assets/images/icon.png" when nothing was
    // found); otherwise "assets/images/icon.png" for now, while the
    // resolution runs on a later turn of the event loop and fills the cache
    // for the next rebuild.
    QString resolveThemedAsset(const QString& pathTemplate);

    // The resolvers as pending paths, answered on a later turn of the event
    // loop; views that wait for them show an empty box meanwhile.
    QCoro::Task<std::optional<QString>> pendingAssetPath(QString pathTemplate);
    QCoro::Task<std::optional<QString>> pendingIconAsset(QString pathTemplate);

    // The file behind a bundle path such as "assets/images/icon.png".
    QString assetFilePath(const QString& path) const;

private:
    bool assetExists(const QString& path) const;
    QString currentKeyOf(const QString& pathTemplate) const;

    AssetSources sources_;
    QHash<QString, std::optional<QString>> cache_;
};

// The asset paths of `context`; when it is null or has none, a resolver of
// its own over the bundle beside the running program.
std::shared_ptr<AssetResolver> assetsOf(const std::shared_ptr<NavigationContext>& context);

// The generic icon every resolver falls back to.
inline constexpr auto defaultIconAsset = "assets/images/icon.png";

}  // namespace app
