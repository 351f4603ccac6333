#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app {

// Whether the app's asset bundle holds a path such as
// "assets/images/alias/brask/logo.png"; the bundle's Resources folder in the
// program, a table in tests.
using AssetExists = std::function<bool(const QString& path)>;

// Installs the test of the asset bundle (the bundle beside the running
// program when none is installed) and empties the resolution cache.
void setAssetBundle(AssetExists exists);

// The path of an existing asset for `pathTemplate` with {{source}}, {{theme}}
// and {{lang}} filled (the current source alias, theme name and "_" +
// language unless given), trying the fall-backs in their order; nothing when
// none exists. Every answer, a missing one too, is cached for the process.
std::optional<QString> resolveAssetPath(const QString& pathTemplate,
                                        const std::optional<QString>& source = std::nullopt,
                                        const std::optional<QString>& theme = std::nullopt,
                                        const std::optional<QString>& lang = std::nullopt);

// `resolveAssetPath`, or "assets/images/icon.png" when it finds nothing.
QString resolveIconAsset(const QString& pathTemplate, const std::optional<QString>& source = std::nullopt,
                         const std::optional<QString>& theme = std::nullopt,
                         const std::optional<QString>& lang = std::nullopt);

// The resolved path of `pathTemplate` with the current values when it has
// been resolved already ("assets/images/icon.png" when nothing was found);
// otherwise "assets/images/icon.png" for now, while the resolution runs on a
// later turn of the event loop and fills the cache for the next rebuild.
QString resolveThemedAsset(const QString& pathTemplate);

// The resolvers as pending paths, answered on a later turn of the event
// loop; views that wait for them show an empty box meanwhile.
QCoro::Task<std::optional<QString>> pendingAssetPath(QString pathTemplate);
QCoro::Task<std::optional<QString>> pendingIconAsset(QString pathTemplate);

// The file behind a bundle path such as "assets/images/icon.png": under the
// installed asset root, else under Resources/ beside the running program.
QString assetFilePath(const QString& path);
// Tests: the folder that holds "assets/" (nothing goes back to the bundle).
void setAssetRoot(std::optional<QString> root);

// The generic icon every resolver falls back to.
inline constexpr auto defaultIconAsset = "assets/images/icon.png";

}  // namespace app
