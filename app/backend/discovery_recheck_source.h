#pragma once

#include "backend/host_recheck_source.h"

#include <memory>

namespace app {

class ApiHostDiscovery;

// What a host re-check runs: a whole discovery run, which ends healthy when
// a heartbeat confirmed a host, else with the run's grouped failures. UI
// thread only.
class DiscoveryRecheckSource final : public HostRecheckSource {
public:
    explicit DiscoveryRecheckSource(std::shared_ptr<ApiHostDiscovery> discovery) : discovery_(std::move(discovery)) {}

    bool hostHealthy() const override;
    void clearHostHealthy() override;
    QCoro::Task<DiscoveryOutcome> discover() override;

private:
    std::shared_ptr<ApiHostDiscovery> discovery_;
};

}  // namespace app
