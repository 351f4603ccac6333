#pragma once

#include "foundation/json.h"

#include <QString>

#include <compare>
#include <optional>

namespace app {

struct Version {
    int major = 0;
    int minor = 0;
    int revision = 0;
    auto operator<=>(const Version&) const = default;
};

// The text form split at "."; a missing part, or one that is not a whole
// decimal number, counts as 0 ("1.2" is 1.2.0, "1.2.3+45" is 1.2.0).
Version parseVersion(const Json& value);

// True when `b` is strictly older than `a`.
bool isOlderVersion(const Json& a, const Json& b);

// True when a non-empty `min` is newer than the app version or a non-empty
// `max` is older than it.
bool isVersionOutsideRange(const std::optional<QString>& max, const std::optional<QString>& min,
                           const QString& appVersion);

}  // namespace app
