/*
 * Decides from JSON whether a feature switch or a content item applies to the running build. The
 * switch path parses a configuration text and tries the build's target keys against version lists;
 * the content path checks a version range, an app list and a channel list in turn. Version lists
 * rest on compareVersions, which throws on malformed parts: isFeatureEnabled turns that into off,
 * while a direct caller of matchesVersionList has to handle it.
 */
#include "backend/feature_switches.h"

#include "foundation/app_context.h"
#include "foundation/targeting.h"
#include "foundation/value_helpers.h"
#include "foundation/version.h"

#include <QRegularExpression>

#include <stdexcept>

namespace app {

namespace {

// An empty part, as in "1..2", a suffix as in "7-beta" and a number beyond the int range all fail
// the conversion and throw.
int versionPart(const QString& part)
{
    bool ok = false;
    const int value = part.toInt(&ok);
    if (!ok)
        throw std::invalid_argument("version part is not a number: " + part.toStdString());
    return value;
}

// A missing key, a null and an empty text all give no value, so callers treat them alike as no
// restriction.
std::optional<QString> itemText(const Json& item, const char* key)
{
    if (!item.is_object() || !item.contains(key) || item[key].is_null())
        return std::nullopt;
    const QString text = textOf(item[key]);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QStringList lowerParts(const QString& text)
{
    return text.toLower().split(QLatin1Char('|'));
}

}  // namespace

BuildIdentity BuildIdentity::of(const AppContext& context)
{
    return {.channel = context.channel(),
            .bundleId = context.bundleId(),
            .appId = context.appId(),
            .appVersion = context.version()};
}

int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // The first differing part decides, compared as a number: "1.10" against "1.9" gives 1 because
    // 10 > 9, and "1.2" equals "1.2.0". Parts after that difference are not parsed, so they cannot
    // throw.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int x = i < left.size() ? versionPart(left[i]) : 0;
        const int y = i < right.size() ? versionPart(right[i]) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool matchesVersionList(const QString& target, const Json& object, const QString& appVersion)
{
    const std::string key = target.toStdString();
    if (!object.is_object() || !object.contains(key))
        return false;
    const QString list = textOf(object[key]).trimmed();
    if (list.isEmpty())
        return false;
    // "all" counts only as the whole list; within "all|1.2" it fails the pattern below and is
    // skipped.
    if (list.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return true;
    static const QRegularExpression dotted(QStringLiteral("^\\d+(\\.\\d+)*$"));
    for (QString item : list.split(QLatin1Char('|'))) {
        item = item.trimmed();
        const QChar sign = item.isEmpty() ? QChar() : item.front();
        const bool newer = sign == QLatin1Char('>');
        const bool older = sign == QLatin1Char('<');
        if (newer || older)
            item = item.mid(1);
        if (!dotted.match(item).hasMatch())
            continue;
        // For app version "2.1", the item ">2.0" gives order 1 and matches, while "<2.0" and "2.0"
        // do not.
        const int order = compareVersions(appVersion, item);
        if ((newer && order > 0) || (older && order < 0) || (!newer && !older && order == 0))
            return true;
    }
    return false;
}

bool isFeatureEnabled(const RemoteConfig& config, const QString& key, const BuildIdentity& build)
{
    try {
        const Json object = Json::parse(config.text(key, QStringLiteral("{}")).toStdString());
        if (!object.is_object() || !parseFlag(object.value("status", Json())))
            return false;
        // One matching key is enough, and a key that does not match vetoes nothing.
        const QStringList targets = {build.channel, build.bundleId,
                                     build.channel + QStringLiteral("::") + build.bundleId, QStringLiteral("macos"),
                                     QStringLiteral("macos::") + build.bundleId};
        for (const QString& target : targets)
            if (matchesVersionList(target, object, build.appVersion))
                return true;
    } catch (const std::exception&) {
        // A switch that cannot be read is off.
    }
    return false;
}

bool isExcludedChannel(const QString& entry, const QString& channel)
{
    return entry == channel || matchesWildcard(entry, channel);
}

bool isContentAvailable(const Json& item, const BuildIdentity& build)
{
    if (isVersionOutsideRange(itemText(item, "field_max_version"), itemText(item, "field_min_version"),
                              build.appVersion))
        return false;
    if (const auto apps = itemText(item, "field_apps")) {
        QStringList entries = lowerParts(*apps);
        // Empty entries go first, so a text of separators only, such as "|", restricts nothing.
        entries.removeAll(QString());
        if (!entries.isEmpty() && !entries.contains(build.appId.toLower()))
            return false;
    }
    if (const auto channels = itemText(item, "field_exclude_channels")) {
        for (const QString& entry : lowerParts(*channels))
            if (isExcludedChannel(entry, build.channel))
                return false;
    }
    return true;
}

}  // namespace app
