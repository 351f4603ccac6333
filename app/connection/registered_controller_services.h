#pragma once

#include "connection/vpn_controller.h"

namespace app {

// The controller's services over what the service locator holds: `fetch` is
// the registered `ApiClient`'s `requestWrapped`, `configValue` the registered
// `ConfigService`'s value and `repairHosts` the checks over the registered
// host discovery. Each looks its service up when it is called, so the
// controller may be made before the backend's services are ready; until
// then a probe fails and no configuration value is set. The rest is left to
// the caller.
VpnControllerServices registeredControllerServices();

}  // namespace app
