#pragma once

#include "backend/config_service.h"
#include "connection/vpn_controller.h"

#include <memory>

namespace app {

// This installation as `context` knows it.
VpnInstallation installationOf(const AppContext& context);

// The foundation's part of the controller's services: `settings` and
// `analytics` the registered ones once ready, `installation` that of the
// registered context when asked (a context as it starts before one is); the
// start-up progress, the reported attributes and the clock are the app's
// own. The channel is the caller's to set.
void addRegisteredFoundation(VpnControllerServices& services);

// The controller's services over what the service locator holds: the
// foundation's part above (no channel); `fetch` is
// the registered `ApiClient`'s `requestWrapped`, the public address's
// requests are its unsigned `get` and its `request`, `configValue` the registered
// `ConfigService`'s value and `repairHosts` the checks over the registered
// host discovery. Each looks its service up when it is called, so the
// controller may be made before the backend's services are ready; until
// then a probe fails and no configuration value is set. The rest is left to
// the caller.
VpnControllerServices registeredControllerServices();

// The configuration's hooks into `vpn`: each applied configuration hands its
// "routing_modes" to the controller before the split switches are set from
// it (a configuration without the key keeps the earlier modes), then the
// internet-test settings, which also send the rule text while split routing
// is on and the tunnel is down.
void addControllerConfigHooks(ConfigHooks& hooks, std::shared_ptr<VpnController> vpn);

}  // namespace app
