/*
 * Runs discovery for a host re-check and turns the failures callback and the final health flag
 * into one DiscoveryOutcome.
 */
#include "backend/discovery_recheck_source.h"

#include "backend/api_host_discovery.h"

namespace app {

bool DiscoveryRecheckSource::hostHealthy() const
{
    return discovery_->hostHealthy();
}

void DiscoveryRecheckSource::clearHostHealthy()
{
    discovery_->setHostHealthy(false);
}

QCoro::Task<DiscoveryOutcome> DiscoveryRecheckSource::discover()
{
    DiscoveryOutcome outcome;
    // The callback may write through the reference because the coroutine frame keeps outcome alive
    // until the awaited run ends.
    co_await discovery_->discover({}, false, std::nullopt,
                                  [&outcome](const std::vector<Json>& failures) { outcome.failures = Json(failures); });
    outcome.healthy = discovery_->hostHealthy();
    co_return outcome;
}

}  // namespace app
