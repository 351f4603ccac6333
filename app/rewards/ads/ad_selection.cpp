/*
 * Picks which advertisement a placement shows by filtering the stored items for the viewer, then
 * mapping the display count onto weighted slots. Data arrives through the callbacks in `sources_`,
 * and each pick reads it afresh, so no list or rotation position is kept between calls. Both pick
 * methods share the filter in `targetedAdsForPlacement` and the open check in
 * `hasAdsForPlacement`. A pick leaves the counts alone, so the rotation advances only when a
 * display is counted elsewhere.
 */
#include "rewards/ads/ad_selection.h"

#include "foundation/content_counters.h"

#include <algorithm>
#include <chrono>

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto failedUnitPause = 20s;

QString fieldText(const ContentItem& item, const char* key)
{
    return item.contains(key) && !item[key].is_null() ? textOf(item[key]) : QString();
}

// A missing key or a value that is not a list counts as not holding the entry, and elements that
// are not strings are skipped.
bool listHolds(const ContentItem& item, const char* key, const QString& entry)
{
    if (!item.contains(key) || !item[key].is_array())
        return false;
    const std::string wanted = entry.toStdString();
    return std::any_of(item[key].begin(), item[key].end(),
                       [&wanted](const Json& element) { return element.is_string() && element == wanted; });
}

// The result is at least 1: a missing, null, fractional or textual frequency gives 1, and so do 0
// and negative numbers. The rotation relies on this for a total it can divide by.
qint64 frequencyOf(const ContentItem& item)
{
    const Json value = item.value("field_frequency", Json(1));
    return value.is_number_integer() ? std::max<qint64>(1, value.get<qint64>()) : 1;
}

bool isAdNetworkItem(const ContentItem& item)
{
    return fieldText(item, "field_type") == QLatin1String("admob");
}

}  // namespace

bool isAdEligible(const ContentItem& item, const AdViewer& viewer, const FailedAdUnits& failed, const QDateTime& now)
{
    if (listHolds(item, "field_target", QStringLiteral("admin")) && !viewer.isAdmin)
        return false;
    if (listHolds(item, "field_target", QStringLiteral("admin_exclude")) && viewer.isAdmin)
        return false;
    if (isAdNetworkItem(item)) {
        const Json config = item.value("field_extra_config", Json::object());
        const QString unit = config.is_object() ? fieldText(config, "adUnitId") : QString();
        const auto entry = failed.constFind(unit);
        if (entry != failed.constEnd() && entry->is_object() && entry->contains("timestamp")
            && (*entry)["timestamp"].is_number()) {
            // With a failure stamped at 100000 ms, the unit is held back up to 119999 and is
            // eligible again from 120000. A record without a numeric timestamp holds nothing back.
            const qint64 failedAt = (*entry)["timestamp"].get<qint64>();
            if (now.toMSecsSinceEpoch() < failedAt + std::chrono::milliseconds(failedUnitPause).count())
                return false;
        }
    }
    // Passing the admin checks is not enough: an item listing only "admin" is still refused to an
    // admin whose status is "free", and an item without targets reaches nobody.
    return listHolds(item, "field_target", viewer.status);
}

AdSelection::AdSelection(AdSelectionSources sources) : sources_(std::move(sources)) {}

AdViewer AdSelection::viewer() const
{
    const std::optional<AdViewer> known = sources_.viewer ? sources_.viewer() : std::nullopt;
    return known.value_or(AdViewer{});
}

QList<ContentItem> AdSelection::targetedAdsForPlacement(const QString& placement) const
{
    const QHash<QString, AdPlacementStore>* byLanguage = sources_.adsByLanguage ? sources_.adsByLanguage() : nullptr;
    const QString language = sources_.currentLanguage ? sources_.currentLanguage() : QStringLiteral("en");
    if (!byLanguage || !byLanguage->contains(language))
        return {};
    const AdPlacementStore& store = *byLanguage->find(language);
    if (!store.contains(placement))
        return {};
    // Viewer and time are read once, so every item in this pass is judged against the same values.
    const AdViewer who = viewer();
    const QDateTime now = sources_.now ? sources_.now() : QDateTime::currentDateTimeUtc();
    QList<ContentItem> targeted;
    for (const ContentItem& item : *store.find(placement))
        if (isAdEligible(item, who, failedAdUnits_, now))
            targeted.append(item);
    return targeted;
}

bool AdSelection::hasAdsForPlacement(const QString& placement) const
{
    return contentCounters().openCount.value(placement, 0) > 0;
}

std::optional<ContentItem> AdSelection::pickAdForPlacement(const QString& placement, bool excludeAdmob,
                                                           bool pickWhileOpen)
{
    if (hasAdsForPlacement(placement) && !pickWhileOpen)
        return std::nullopt;
    QList<ContentItem> items = targetedAdsForPlacement(placement);
    // Filtering comes before the totals are built, so removed items take up no slots in the
    // rotation.
    if (excludeAdmob)
        items.removeIf(&isAdNetworkItem);
    if (items.isEmpty())
        return std::nullopt;
    const qint64 counter = contentCounters().shownCount.value(placement, 0);
    QList<qint64> totals;
    qint64 total = 0;
    // Running totals mark where each share ends: frequencies 2, 1 and 3 give 2, 3 and 6.
    for (const ContentItem& item : items)
        totals.append(total += frequencyOf(item));
    // An item keeps its place until the display count passes its share;
    // past the last share the rotation starts over.
    qint64 position = counter;
    if (totals.last() <= counter)
        position = ((counter % total) + total) % total;
    // The first total above the position owns the slot. With totals 2, 3 and 6, count 2 picks the
    // second item, while count 7 wraps to position 1 and picks the first.
    const auto chosen = qsizetype(std::upper_bound(totals.begin(), totals.end(), position) - totals.begin());
    // Position 1 is the last slot below total 2, so the second item follows; after the last item
    // the follow-up is the first. A lone item follows itself and is fetched once.
    const qsizetype followUp = position + 1 == totals[chosen] ? (chosen + 1) % items.size() : chosen;
    if (sources_.precache) {
        sources_.precache(items[chosen]);
        if (followUp != chosen)
            sources_.precache(items[followUp]);
    }
    return items[chosen];
}

std::optional<ContentItem> AdSelection::pickFirstAdForPlacement(const QString& placement) const
{
    if (hasAdsForPlacement(placement))
        return std::nullopt;
    // Delivery order decides here; frequency and display count play no part.
    for (const ContentItem& item : targetedAdsForPlacement(placement))
        if (isAdNetworkItem(item))
            return item;
    return std::nullopt;
}

void AdSelection::showBanner(const QString& placement, const ContentItem& item)
{
    if (sources_.showPopup)
        sources_.showPopup(placement, item);
}

int AdSelection::adPopupCount() const
{
    return openAdPopupCount();
}

Json AdSelection::failedAdUnitIds() const
{
    // Starting from an object makes an empty table come out as {} rather than null.
    Json ids = Json::object();
    for (auto unit = failedAdUnits_.cbegin(); unit != failedAdUnits_.cend(); ++unit)
        ids[unit.key().toStdString()] = unit.value();
    return ids;
}

// Returns a reference to the one process-wide count, so callers change it in place.
int& openAdPopupCount()
{
    static int count = 0;
    return count;
}

}  // namespace app
