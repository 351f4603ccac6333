#include "backend/backend_services.h"

#include "backend/api_client.h"
#include "backend/config_service.h"
#include "backend/host_lists.h"
#include "foundation/fetch_registry.h"
#include "foundation/service_locator.h"

namespace app {

void registerBackendServices(ServiceLocator& locator)
{
    auto hosts = std::make_shared<StaticApiHosts>();
    locator.registerWithDependencies<ApiClient>(
        [hosts] {
            ApiClient::Dependencies dependencies;
            dependencies.hosts = hosts;
            dependencies.registry = ServiceLocator::instance().get<FetchRegistry>();
            // The configuration service is registered after the client, so
            // both of these look it up when they are called.
            dependencies.configValue = [](const QString& key) -> std::optional<Json> {
                const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
                return config ? config->configValue(key) : std::nullopt;
            };
            dependencies.refreshConfigByServerStamp = [] {
                const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
                if (!config)
                    return;
                RefreshConfigOptions options;
                options.useServerStamp = true;
                config->startRefresh(std::move(options));
            };
            return std::make_shared<ApiClient>(std::move(dependencies));
        },
        {typeid(FetchRegistry)});
    locator.registerWithDependencies<ConfigService>(
        [hosts] {
            return std::make_shared<ConfigService>(ServiceLocator::instance().get<ApiClient>(),
                                                   std::make_shared<StaticHostLists>(hosts));
        },
        {typeid(ApiClient)});
}

}  // namespace app
