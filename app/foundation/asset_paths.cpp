/*
 * Turns path templates with source, theme and language placeholders into the path of an existing
 * asset. A lookup fills the template, consults the cache under the filled path, then tries that
 * path and a list of fallbacks, and stores the first hit or the miss. The themed lookup answers
 * from the cache alone and leaves the search to a later turn of the event loop; the pending
 * variants search in a coroutine after such a turn. Because the filled values are part of the key,
 * a new theme or language leads to new entries for templates that use them.
 */
#include "foundation/asset_paths.h"

#include "foundation/navigation_context.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace app {

namespace {

QString valueOf(const std::function<QString()>& provider)
{
    return provider ? provider() : QString();
}

QString fill(QString pathTemplate, const QString& source, const QString& theme, const QString& langPart)
{
    pathTemplate.replace(QStringLiteral("{{source}}"), source);
    // The language part brings its own underscore: "icon{{lang}}.png" becomes "icon_en.png" with
    // "_en" and "icon.png" with an empty part.
    pathTemplate.replace(QStringLiteral("{{lang}}"), langPart);
    pathTemplate.replace(QStringLiteral("{{theme}}"), theme);
    return pathTemplate;
}

// Every path to try after the filled template itself, in order.
QStringList fallbacksOf(const QString& pathTemplate, const QString& source, const QString& theme,
                        const QString& langPart)
{
    // Without the placeholder a language-free variant would equal the path already tried, so those
    // entries are skipped.
    const bool hasLang = pathTemplate.contains(QStringLiteral("{{lang}}"));
    QStringList paths;
    if (hasLang)
        paths.append(fill(pathTemplate, source, theme, QString()));
    if (pathTemplate.contains(QStringLiteral("{{source}}"))) {
        const QString alias = QStringLiteral("assets/images/alias/");
        paths.append(alias + source + QStringLiteral("/icon.png"));
        paths.append(alias + source + QStringLiteral(".png"));
        // The source may list several aliases. "a|b" gives a, b and then brask; "a" gives only
        // brask, since the source itself was already tried; "brask" gives none.
        QStringList aliases = source.split(QLatin1Char('|'));
        aliases.append(QStringLiteral("brask"));
        aliases.removeDuplicates();
        aliases.removeAll(source);
        for (const QString& each : aliases) {
            paths.append(fill(pathTemplate, each, theme, langPart));
            if (hasLang)
                paths.append(fill(pathTemplate, each, theme, QString()));
            paths.append(alias + each + QStringLiteral("/icon.png"));
            paths.append(alias + each + QStringLiteral(".png"));
        }
    }
    // The last resort keeps only the file name: "assets/x/icon{{lang}}.png" leads to
    // "assets/images/icon_en.png" and then "assets/images/icon.png".
    const QString last = pathTemplate.section(QLatin1Char('/'), -1);
    paths.append(QStringLiteral("assets/images/") + fill(last, source, theme, langPart));
    if (hasLang)
        paths.append(QStringLiteral("assets/images/") + fill(last, source, theme, QString()));
    return paths;
}

}  // namespace

AssetResolver::AssetResolver(AssetSources sources) : sources_(std::move(sources)) {}

bool AssetResolver::assetExists(const QString& path) const
{
    // A supplied check receives the asset path as it is, not the file path below the root.
    if (sources_.exists)
        return sources_.exists(path);
    return QFileInfo::exists(assetFilePath(path));
}

// Has to build the same text as resolveAssetPath does without overrides; otherwise
// resolveThemedAsset would not find the entries stored there.
QString AssetResolver::currentKeyOf(const QString& pathTemplate) const
{
    return fill(pathTemplate, valueOf(sources_.sourceAlias), valueOf(sources_.themeName),
                QLatin1Char('_') + valueOf(sources_.languageCode));
}

std::optional<QString> AssetResolver::resolveAssetPath(const QString& pathTemplate,
                                                       const std::optional<QString>& source,
                                                       const std::optional<QString>& theme,
                                                       const std::optional<QString>& lang)
{
    const QString sourceText = source ? *source : valueOf(sources_.sourceAlias);
    const QString themeText = theme ? *theme : valueOf(sources_.themeName);
    // An override counts even when it is empty; an empty language still leaves the underscore.
    const QString langPart = QLatin1Char('_') + (lang ? *lang : valueOf(sources_.languageCode));
    const QString key = fill(pathTemplate, sourceText, themeText, langPart);
    auto cached = cache_.constFind(key);
    // The entry itself may be an empty optional, a known miss, which is returned without checking
    // the files again.
    if (cached != cache_.constEnd())
        return *cached;
    std::optional<QString> found;
    if (assetExists(key)) {
        found = key;
    } else {
        for (const QString& path : fallbacksOf(pathTemplate, sourceText, themeText, langPart)) {
            if (assetExists(path)) {
                found = path;
                break;
            }
        }
    }
    cache_.insert(key, found);
    return found;
}

namespace {

// Resolver and template are taken by value, so the coroutine's frame keeps both alive across the
// suspension.
QCoro::Task<std::optional<QString>> pendingPathOf(std::shared_ptr<AssetResolver> assets, QString pathTemplate)
{
    // The zero-length sleep returns to the event loop once, so the file checks do not run inside
    // the caller's own call.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return assets->resolveAssetPath(pathTemplate);
}

QCoro::Task<std::optional<QString>> pendingIconOf(std::shared_ptr<AssetResolver> assets, QString pathTemplate)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return assets->resolveIconAsset(pathTemplate);
}

}  // namespace

QCoro::Task<std::optional<QString>> AssetResolver::pendingAssetPath(QString pathTemplate)
{
    // The resolver must be owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    return pendingPathOf(shared_from_this(), std::move(pathTemplate));
}

QCoro::Task<std::optional<QString>> AssetResolver::pendingIconAsset(QString pathTemplate)
{
    return pendingIconOf(shared_from_this(), std::move(pathTemplate));
}

QString AssetResolver::assetFilePath(const QString& path) const
{
    const QString root = sources_.root.value_or(QCoreApplication::applicationDirPath() + QStringLiteral("/Resources"));
    return root + QLatin1Char('/') + path;
}

QString AssetResolver::resolveThemedAsset(const QString& pathTemplate)
{
    const auto cached = cache_.constFind(currentKeyOf(pathTemplate));
    // A cached miss gives the default icon and schedules no further search.
    if (cached != cache_.constEnd())
        return cached->value_or(QString::fromLatin1(defaultIconAsset));
    // The weak pointer lets the resolver go before the timer fires. The search only fills the
    // cache, so its result shows at the next request, and it uses the theme and language in force
    // when it runs.
    QTimer::singleShot(0, [assets = weak_from_this(), pathTemplate] {
        if (const auto live = assets.lock())
            live->resolveIconAsset(pathTemplate);
    });
    return QString::fromLatin1(defaultIconAsset);
}

QString AssetResolver::resolveIconAsset(const QString& pathTemplate, const std::optional<QString>& source,
                                        const std::optional<QString>& theme, const std::optional<QString>& lang)
{
    return resolveAssetPath(pathTemplate, source, theme, lang).value_or(QString::fromLatin1(defaultIconAsset));
}

std::shared_ptr<AssetResolver> assetsOf(const std::shared_ptr<NavigationContext>& context)
{
    std::shared_ptr<AssetResolver> assets = context ? context->assets() : nullptr;
    // Without a resolver in the context each call makes a new one, whose cache starts empty and
    // lasts only as long as the caller keeps it.
    return assets ? assets : std::make_shared<AssetResolver>();
}

}  // namespace app
