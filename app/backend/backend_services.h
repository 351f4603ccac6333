#pragma once

namespace app {

class ServiceLocator;

// Registers the backend client's long-lived services: the `ApiClient` over
// the registered fetch registry, and the `ConfigService` that feeds it
// configuration values and refreshes on newer server stamps. Host state is
// the static one until host discovery is registered in its place.
void registerBackendServices(ServiceLocator& locator);

}  // namespace app
