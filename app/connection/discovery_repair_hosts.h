#pragma once

#include "connection/vpn_controller.h"

#include <functional>
#include <memory>

namespace app {

class ApiHostDiscovery;

// The host checks of network repair over an `ApiHostDiscovery`. Discovery is
// asked of `discovery` at every call, so the repair works with whichever
// host state is registered when it runs. Without one, a check answers an
// error that is no connection failure (the step then counts as done, as it
// does when discovery itself cannot send a heartbeat), no host counts as
// available and a discovery resolves at once; each of these is logged.
class DiscoveryRepairHosts final : public RepairHosts {
public:
    explicit DiscoveryRepairHosts(std::function<std::shared_ptr<ApiHostDiscovery>()> discovery)
        : discovery_(std::move(discovery))
    {}

    QCoro::Task<Json> checkHost() override;
    bool hostAvailable() const override;
    QCoro::Task<> discover() override;

private:
    std::shared_ptr<ApiHostDiscovery> currentDiscovery() const { return discovery_ ? discovery_() : nullptr; }

    std::function<std::shared_ptr<ApiHostDiscovery>()> discovery_;
};

}  // namespace app
