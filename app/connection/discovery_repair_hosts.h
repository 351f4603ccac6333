#pragma once

#include "connection/vpn_controller.h"

namespace app {

// The host checks of network repair over the registered `ApiHostDiscovery`.
// Discovery is looked up at every call, so the repair works with whichever
// host state is registered when it runs. Without one, a check answers an
// error that is no connection failure (the step then counts as done, as it
// does when discovery itself cannot send a heartbeat), no host counts as
// available and a discovery resolves at once; each of these is logged.
class DiscoveryRepairHosts final : public RepairHosts {
public:
    QCoro::Task<Json> checkHost() override;
    bool hostAvailable() const override;
    QCoro::Task<> discover() override;
};

}  // namespace app
