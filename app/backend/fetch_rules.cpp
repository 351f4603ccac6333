/*
 * Decides when cached backend data is due for another load, and keeps the records that decision
 * needs. A caller asks needsRefresh, loads, then calls markFetched; updateServerStamps feeds in
 * the backend's modification times, which outrank a caller's minimum interval. All state lives in
 * the registry passed in, and the current time is a parameter too.
 */
#include "backend/fetch_rules.h"

#include "foundation/server_time.h"
#include "foundation/app_context.h"

#include <QRegularExpression>

#include <stdexcept>

namespace app {

namespace {

constexpr qint64 maxStampMilliseconds = 8'640'000'000'000'000;

// Only an absent group falls back to the app's language; an empty string that is given stays a
// group of its own.
QString groupOf(const std::optional<QString>& group)
{
    return group ? *group : AppContext::instance().languageCode();
}

std::optional<QDateTime> lastFetch(const FetchRegistry& registry, const QString& group, const QString& entry)
{
    const auto table = registry.fetchedByGroup.constFind(group);
    if (table == registry.fetchedByGroup.constEnd())
        return std::nullopt;
    const auto found = table->constFind(entry);
    if (found == table->constEnd() || !found->isValid())
        return std::nullopt;
    return *found;
}

// The stamp an entry value stands for: nothing when it does not parse.
std::optional<QDateTime> stampOf(const Json& value)
{
    // Numbers and texts take the same path through their text form, so 1500 and "1500" give the
    // same time.
    const QString text = textOf(value);
    bool isInteger = false;
    const qint64 milliseconds = text.toLongLong(&isInteger);
    if (!isInteger) {
        // A count too long for 64 bits is still an integer text, and out of range.
        static const QRegularExpression digits(QStringLiteral("^[+-]?\\d+$"));
        if (digits.match(text).hasMatch())
            throw std::range_error("server stamp out of range: " + text.toStdString());
        return parseServerTime(text);
    }
    if (milliseconds > maxStampMilliseconds || milliseconds < -maxStampMilliseconds)
        throw std::range_error("server stamp out of range: " + text.toStdString());
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
}

// With 100 held, 50 changes nothing and 200 replaces it. An unreadable value then stores an
// invalid time, after which even 300 is ignored. For a key not held yet, an unreadable value
// stores nothing.
void takeStamp(FetchRegistry& registry, const QString& name, const std::optional<QDateTime>& stamp)
{
    auto& stamps = registry.fetchedByKey;
    const auto held = stamps.constFind(name);
    if (held == stamps.constEnd()) {
        if (stamp)
            stamps.insert(name, *stamp);
        return;
    }
    if (!held->isValid())
        return;
    if (!stamp)
        stamps.insert(name, QDateTime());
    else if (*stamp > *held)
        stamps.insert(name, *stamp);
}

}  // namespace

bool needsRefresh(const FetchRegistry& registry, const QString& key, const QDateTime& now, const RefreshQuery& query)
{
    const QString entry = key + query.suffix;
    if (registry.loading.value(entry, false))
        return false;
    const auto last = lastFetch(registry, groupOf(query.group), entry);
    if (!last)
        return true;
    if (query.useServerStamp) {
        // The stamp is looked up without the suffix, so all suffixed variants of a key share it.
        // Equal times count as up to date.
        const auto stamp = registry.fetchedByKey.constFind(key);
        if (stamp != registry.fetchedByKey.constEnd() && stamp->isValid())
            return *last < *stamp;
        if (query.skipWithoutServerStamp)
            return false;
    }
    if (!query.minInterval)
        return true;
    // Loaded at 1000 with an interval of 500, the data is due from 1501, not at 1500.
    return last->addMSecs(query.minInterval->count()) < now;
}

void markFetched(FetchRegistry& registry, bool hostHealthy, const QString& key, const QDateTime& now, bool clearAll,
                 const QString& suffix, const std::optional<QString>& group)
{
    // This also holds for clearAll: with an unhealthy host the old records stay.
    if (!hostHealthy)
        return;
    const QString entry = key + suffix;
    if (clearAll) {
        for (auto& table : registry.fetchedByGroup)
            table.remove(entry);
        return;
    }
    registry.fetchedByGroup[groupOf(group)].insert(entry, now);
}

void updateServerStamps(FetchRegistry& registry, const Json& value, bool replaceAll)
{
    // Checked before the clearing below, so a malformed value cannot empty the table.
    if (!value.is_object())
        return;
    if (replaceAll)
        registry.fetchedByKey.clear();
    for (const auto& [name, stampValue] : value.items())
        takeStamp(registry, toQString(name), stampOf(stampValue));
}

}  // namespace app
