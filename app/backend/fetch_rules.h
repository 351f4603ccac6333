#pragma once

#include "foundation/fetch_registry.h"
#include "foundation/json.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace app {

// The questions of `needsRefresh`; `group` defaults to the current language.
struct RefreshQuery {
    bool useServerStamp = true;
    QString suffix;
    std::optional<std::chrono::milliseconds> minInterval;
    bool skipWithoutServerStamp = true;
    std::optional<QString> group;
};

// The rules over the fetch registry's three tables: the last load of each key
// per group ("fetchedByGroup"), the backend's last-modified stamps by key
// ("fetchedByKey"; an invalid time there is a stored none) and the keys
// loading now ("loading"). All of it runs on the UI thread.

// Whether the data of `key` is due at `now`: not while it loads; yes when
// never loaded for the group; then by the server stamp; then by `minInterval`.
bool needsRefresh(const FetchRegistry& registry, const QString& key, const QDateTime& now,
                  const RefreshQuery& query = {});

// Records a load of `key` at `now`, or with `clearAll` forgets it in every
// group. Nothing is recorded while the current host is not confirmed usable.
void markFetched(FetchRegistry& registry, bool hostHealthy, const QString& key, const QDateTime& now,
                 bool clearAll = false, const QString& suffix = QString(),
                 const std::optional<QString>& group = std::nullopt);

// Takes the stamps of a "last_modified" map (key to milliseconds or ISO 8601
// text); anything but a map is ignored. A stored none blocks the key until
// `replaceAll` empties the table. Throws std::range_error for a count of
// milliseconds outside the representable range, leaving later entries untaken.
void updateServerStamps(FetchRegistry& registry, const Json& value, bool replaceAll = false);

}  // namespace app
