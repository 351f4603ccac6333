/*
 * Connects the store to the service locator. Registration supplies a factory for the store model
 * and gives the app models a way to find it. Pages receive a bundle of lookups that run at each
 * use, so a service that becomes ready later is still found.
 */
#include "store/store_services.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/vpn_control.h"
#include "store/model/store_model.h"

namespace app {

void registerStoreServices(ServiceLocator& locator)
{
    locator.registerWithDependencies<StoreModel>(
        [] {
            StoreModelServices services;
            // Fetched once, when the model is built, which is why `ApiClient` is declared as a
            // dependency below.
            services.client = ServiceLocator::instance().get<ApiClient>();
            services.appContext = registeredAppContext();
            services.sessionEnd = [] { return registeredSessionEnd().get(); };
            // Looked up at each call, so the model follows the current user's token; it is empty
            // while no user model is ready.
            services.token = [] {
                const auto user = ServiceLocator::instance().readyOrNull<UserModel>();
                return user ? user->token() : QString();
            };
            return std::make_shared<StoreModel>(std::move(services));
        },
        {typeid(ApiClient)});
    AppModels::instance().setStoreFactory([] { return ServiceLocator::instance().readyOrNull<StoreModel>(); });
}

StorePageServices appStorePageServices()
{
    StorePageServices services;
    // `readyOrNull` may yield null, so users of these providers must check the result.
    services.user = [] { return ServiceLocator::instance().readyOrNull<UserModel>(); };
    services.analytics = [] { return ServiceLocator::instance().readyOrNull<AnalyticsService>(); };
    services.settings = [] { return ServiceLocator::instance().readyOrNull<SettingsStore>(); };
    services.config = [] { return ServiceLocator::instance().readyOrNull<ConfigService>(); };
    services.vpn = [] { return ServiceLocator::instance().readyOrNull<VpnControl>(); };
    services.configValue = &registeredConfigValue;
    services.appContext = registeredAppContext();
    return services;
}

void resetRegisteredPlanStore()
{
    if (const auto store = ServiceLocator::instance().readyOrNull<StoreModel>())
        store->resetPlanStore();
}

}  // namespace app
