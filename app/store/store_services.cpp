#include "store/store_services.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/backend_services.h"
#include "foundation/app_models.h"
#include "foundation/service_locator.h"
#include "store/model/store_model.h"

namespace app {

void registerStoreServices(ServiceLocator& locator)
{
    locator.registerWithDependencies<StoreModel>(
        [] {
            StoreModelServices services;
            services.client = ServiceLocator::instance().get<ApiClient>();
            services.appContext = registeredAppContext();
            services.token = [] {
                const auto user = ServiceLocator::instance().readyOrNull<UserModel>();
                return user ? user->token() : QString();
            };
            return std::make_shared<StoreModel>(std::move(services));
        },
        {typeid(ApiClient)});
    AppModels::instance().setStoreFactory([] { return ServiceLocator::instance().readyOrNull<StoreModel>(); });
}

void resetRegisteredPlanStore()
{
    if (const auto store = ServiceLocator::instance().readyOrNull<StoreModel>())
        store->resetPlanStore();
}

}  // namespace app
