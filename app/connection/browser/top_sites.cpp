/*
 * Turns the backend's "top-sites" list into a catalogue by category and keeps it on the locale
 * model under its language. `loadTopSites` runs the whole path: it checks whether a load is due,
 * fetches, groups, notifies the listeners and then precaches logos. The client's registry holds
 * the loading flag that stops overlapping loads, so it has to be cleared on success and on failure
 * alike.
 */
#include "connection/browser/top_sites.h"

#include "backend/api_client.h"
#include "backend/fallback_document.h"
#include "backend/remote_images.h"
#include "backend/session_end.h"
#include "foundation/app_context.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/targeting.h"
#include "foundation/value_helpers.h"

#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace app {
namespace {

const QString topSitesKey = QStringLiteral("top_sites");

QString memberText(const Json& item, const char* key)
{
    return item.is_object() && item.contains(key) && !item[key].is_null() ? textOf(item[key]) : QString();
}

QSet<QString> loweredSet(const Json& item, const char* key)
{
    QSet<QString> names;
    for (const QString& name : memberText(item, key).toLower().split(QLatin1Char('|')))
        names.insert(name);
    // Splitting an empty text yields one empty part. Removing it leaves an empty set, which
    // `admits` takes as no restriction.
    names.remove(QString());
    return names;
}

bool admits(const Json& item, const TopSitesAudience& audience)
{
    const QSet<QString> apps = loweredSet(item, "field_apps");
    if (!apps.isEmpty() && !apps.contains(audience.appId.toLower()))
        return false;
    for (const QString& pattern : loweredSet(item, "field_exclude_channels"))
        if (pattern == audience.channel || matchesWildcard(pattern, audience.channel))
            return false;
    return true;
}

Json storedSite(const Json& item, const ContentLinkBases& bases)
{
    Json site = item;
    site["field_logo"] =
        toJson(rewriteContentLinks(item.value("field_logo", Json("")), bases, false, false).value_or(QString()));
    if (!item.contains("field_links") || !item["field_links"].is_string()) {
        site["field_links"] = nullptr;
    } else {
        // Just the part before the first bar counts: "a|b" gives "a", while "|b" gives an empty
        // text and so null.
        const QString first = textOf(item["field_links"]).section(QLatin1Char('|'), 0, 0);
        site["field_links"] = first.isEmpty() ? Json(nullptr) : toJson(*rewriteContentLinks(toJson(first), bases));
    }
    site["title"] = toJson(htmlTextContent(memberText(item, "title")));
    if (item.contains("body"))
        site["body"] = toJson(rewriteContentLinks(item["body"], bases, true).value_or(QString()));
    return site;
}

}  // namespace

QString topSiteKey(const Json& site)
{
    return memberText(site, "title") + memberText(site, "field_links");
}

Json groupTopSites(const Json& items, const TopSitesAudience& audience, const ContentLinkBases& bases)
{
    Json catalogue = Json::object();
    if (!items.is_array())
        return catalogue;
    for (const Json& item : items) {
        if (!item.is_object() || !admits(item, audience))
            continue;
        const Json site = storedSite(item, bases);
        QStringList categories;
        if (parseFlag(item.contains("promote") ? std::optional<Json>(item["promote"]) : std::nullopt))
            categories.append(QString::fromLatin1(featuredCategory));
        for (const QString& name : htmlTextContent(memberText(item, "field_category")).split(QLatin1Char('|'))) {
            const QString trimmed = name.trimmed();
            if (!trimmed.isEmpty())
                categories.append(trimmed);
        }
        // Taken from the stored site, whose title and link are already converted, so that it
        // compares with the entries in the list.
        const QString key = topSiteKey(site);
        for (const QString& category : categories) {
            Json& list = catalogue[category.toStdString()];
            if (!list.is_array())
                list = Json::array();
            // A promoted item that also names "featured" as its category would otherwise appear
            // there twice. Other categories keep repeated sites.
            if (category == QLatin1String(featuredCategory)
                && std::any_of(list.begin(), list.end(),
                               [&key](const Json& other) { return topSiteKey(other) == key; }))
                continue;
            list.push_back(site);
        }
    }
    return catalogue;
}

void precacheTopSiteLogos(const Json& catalogue, int count, RemoteImages& images)
{
    if (count <= 0 || !catalogue.is_object())
        return;
    for (const auto& [category, sites] : catalogue.items()) {
        if (!sites.is_array())
            continue;
        // The cast to an unsigned size relies on the check above that `count` is positive.
        for (size_t i = 0; i < std::min(size_t(count), sites.size()); ++i) {
            const QString logo = memberText(sites[i], "field_logo");
            if (!logo.isEmpty())
                images.precache(QUrl(logo));
        }
    }
}

FeaturedTileLayout featuredTileLayout(double width)
{
    // A width of 400 gives 8 - 1 = 7 tiles of (400 - 48) / 7, about 50.3. A width of 200 gives 3,
    // raised to 5, each (200 - 32) / 5 = 33.6 wide.
    const int perRow = std::max(int(std::floor(width / 50)) - 1, 5);
    return {perRow, (width - 8.0 * (perRow - 1)) / perRow};
}

// `model` and `images` are not owned here and must outlive the load; the client is held by the
// coroutine.
QCoro::Task<> loadTopSites(std::shared_ptr<ApiClient> client, LocaleModel& model, SessionEndSource session,
                           RemoteImages* images, TopSitesAudience audience, ConfigValueSource values, bool force)
{
    if (!client)
        co_return;
    // Copied before the wait, so the answer is filed under the language it was requested in.
    const QString language = model.language();
    FetchRegistry& registry = client->registry();
    RefreshQuery query;
    query.group = language;
    if (registry.loading.value(topSitesKey, false) || (!force && !client->needsRefresh(topSitesKey, query)))
        co_return;
    // Set before the first wait, so a second call made meanwhile returns at the check above.
    registry.loading.insert(topSitesKey, true);
    std::exception_ptr failure;
    try {
        const Json items = co_await fetchWebContents(*client, language, QStringLiteral("top-sites"));
        client->markFetched(topSitesKey, false, QString(), language);
        // Gives the language an entry even if the grouping below throws.
        model.topSitesByLanguage()[language] = Json::object();
        model.topSitesByLanguage()[language] = groupTopSites(items, audience, ContentLinkBases::current());
        // Cleared before the listeners are told, so that a load started by one of them is not
        // turned away.
        registry.loading.insert(topSitesKey, false);
        model.notifyChanged();
        bool ok = false;
        const int count =
            configText(values, QStringLiteral("top_sites_precache_images")).value_or(QString()).toInt(&ok);
        if (ok && count > 0 && images)
            precacheTopSiteLogos(model.topSitesByLanguage()[language], count, *images);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Without this a failed fetch would leave the flag set and block later loads, forced ones
        // included.
        registry.loading.insert(topSitesKey, false);
        handleError(model, failure, {}, session);
    }
}

}  // namespace app
