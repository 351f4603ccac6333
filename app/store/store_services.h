#pragma once

#include "store/store_page_services.h"

namespace app {

class ServiceLocator;

// Registers the one `StoreModel` (over the API client and the account's
// token) and installs it as the app root's store model.
void registerStoreServices(ServiceLocator& locator);

// The store pages' services over the registered ones and the run's context;
// the services are ready to be asked once the registration has run.
StorePageServices appStorePageServices();

// The sign-out's reset of the plan store; nothing before the store exists.
void resetRegisteredPlanStore();

}  // namespace app
