#pragma once

#include "backend/remote_config.h"
#include "foundation/json.h"

#include <QString>

namespace app {

// What a feature switch or a content item's availability fields are tested
// against: the build's channel, bundle identifier, app id and version.
class AppContext;

struct BuildIdentity {
    QString channel;
    QString bundleId;
    QString appId;
    QString appVersion;

    // The identity of the app whose context `context` is.
    static BuildIdentity of(const AppContext& context);
};

// Whether the JSON switch under `key` ({"status", target keys with version
// lists}) is on for this build; every failure, and a missing key, is off.
bool isFeatureEnabled(const RemoteConfig& config, const QString& key, const BuildIdentity& build);

// Whether `object` has `target` and its version list ("all", or ">x", "<x"
// and "x" items joined by "|") matches `appVersion`. Throws
// std::invalid_argument when the app version is not dotted integers.
bool matchesVersionList(const QString& target, const Json& object, const QString& appVersion);

// Negative, 0 or positive as `a` is older than, equal to or newer than `b`;
// missing parts count 0. Throws std::invalid_argument for a non-numeric part.
int compareVersions(const QString& a, const QString& b);

// Whether an excluded-channels entry names `channel`, exactly or as a wildcard pattern.
bool isExcludedChannel(const QString& entry, const QString& channel);

// Whether a content item's "field_min_version", "field_max_version",
// "field_apps" and "field_exclude_channels" let this build show it.
bool isContentAvailable(const Json& item, const BuildIdentity& build);

}  // namespace app
