#pragma once

#include "foundation/json.h"

#include <qcoro/qcorotask.h>

namespace app {

// How one discovery run ended: with a usable host, or with the grouped
// failures (each a result map with "error" {"message", "raw", "error_code", ...}).
struct DiscoveryOutcome {
    bool healthy = false;
    Json failures = Json::array();
};

// What a host re-check needs of host discovery; discovery implements it and
// tests fake it. UI thread only.
class HostRecheckSource {
public:
    virtual ~HostRecheckSource() = default;
    virtual bool hostHealthy() const = 0;
    virtual void clearHostHealthy() = 0;
    // Runs discovery again; resolves once it has ended.
    virtual QCoro::Task<DiscoveryOutcome> discover() = 0;
};

}  // namespace app
