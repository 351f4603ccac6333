#include "foundation/asset_paths.h"

#include "foundation/app_context.h"
#include "foundation/theme.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace app {

namespace {

struct AssetState {
    AssetExists exists;
    std::optional<QString> root;
    QHash<QString, std::optional<QString>> cache;
};

AssetState& assets()
{
    static AssetState state;
    return state;
}

bool assetExists(const QString& path)
{
    if (assets().exists)
        return assets().exists(path);
    return QFileInfo::exists(assetFilePath(path));
}

QString fill(QString pathTemplate, const QString& source, const QString& theme, const QString& langPart)
{
    pathTemplate.replace(QStringLiteral("{{source}}"), source);
    pathTemplate.replace(QStringLiteral("{{lang}}"), langPart);
    pathTemplate.replace(QStringLiteral("{{theme}}"), theme);
    return pathTemplate;
}

// Every path to try after the filled template itself, in order.
QStringList fallbacksOf(const QString& pathTemplate, const QString& source, const QString& theme,
                        const QString& langPart)
{
    const bool hasLang = pathTemplate.contains(QStringLiteral("{{lang}}"));
    QStringList paths;
    if (hasLang)
        paths.append(fill(pathTemplate, source, theme, QString()));
    if (pathTemplate.contains(QStringLiteral("{{source}}"))) {
        const QString alias = QStringLiteral("assets/images/alias/");
        paths.append(alias + source + QStringLiteral("/icon.png"));
        paths.append(alias + source + QStringLiteral(".png"));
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
    const QString last = pathTemplate.section(QLatin1Char('/'), -1);
    paths.append(QStringLiteral("assets/images/") + fill(last, source, theme, langPart));
    if (hasLang)
        paths.append(QStringLiteral("assets/images/") + fill(last, source, theme, QString()));
    return paths;
}

}  // namespace

void setAssetBundle(AssetExists exists)
{
    assets().exists = std::move(exists);
    assets().cache.clear();
}

namespace {

QString currentKeyOf(const QString& pathTemplate)
{
    return fill(pathTemplate, AppContext::instance().sourceId(), currentTheme().name(),
                QLatin1Char('_') + AppContext::instance().languageCode());
}

}  // namespace

std::optional<QString> resolveAssetPath(const QString& pathTemplate, const std::optional<QString>& source,
                                        const std::optional<QString>& theme, const std::optional<QString>& lang)
{
    const QString sourceText = source.value_or(AppContext::instance().sourceId());
    const QString themeText = theme.value_or(currentTheme().name());
    const QString langPart = QLatin1Char('_') + lang.value_or(AppContext::instance().languageCode());
    const QString key = fill(pathTemplate, sourceText, themeText, langPart);
    auto cached = assets().cache.constFind(key);
    if (cached != assets().cache.constEnd())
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
    assets().cache.insert(key, found);
    return found;
}

QCoro::Task<std::optional<QString>> pendingAssetPath(QString pathTemplate)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return resolveAssetPath(pathTemplate);
}

QCoro::Task<std::optional<QString>> pendingIconAsset(QString pathTemplate)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return resolveIconAsset(pathTemplate);
}

QString assetFilePath(const QString& path)
{
    const QString root = assets().root.value_or(QCoreApplication::applicationDirPath() + QStringLiteral("/Resources"));
    return root + QLatin1Char('/') + path;
}

void setAssetRoot(std::optional<QString> root)
{
    assets().root = std::move(root);
}

QString resolveThemedAsset(const QString& pathTemplate)
{
    const auto cached = assets().cache.constFind(currentKeyOf(pathTemplate));
    if (cached != assets().cache.constEnd())
        return cached->value_or(QString::fromLatin1(defaultIconAsset));
    QTimer::singleShot(0, [pathTemplate] { resolveIconAsset(pathTemplate); });
    return QString::fromLatin1(defaultIconAsset);
}

QString resolveIconAsset(const QString& pathTemplate, const std::optional<QString>& source,
                         const std::optional<QString>& theme, const std::optional<QString>& lang)
{
    return resolveAssetPath(pathTemplate, source, theme, lang).value_or(QString::fromLatin1(defaultIconAsset));
}

}  // namespace app
