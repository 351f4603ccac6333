#include "connection/registered_controller_services.h"

#include "backend/api_client.h"
#include "backend/config_service.h"
#include "connection/discovery_repair_hosts.h"
#include "foundation/service_locator.h"

#include <stdexcept>

namespace app {

namespace {

QCoro::Task<Json> fetchThroughClient(QString url, bool viaLocalProxy)
{
    const auto client = ServiceLocator::instance().readyOrNull<ApiClient>();
    if (!client)
        throw std::runtime_error("internet test: the API client is not ready");
    QCoro::Task<Json> request = client->requestWrapped(std::move(url), viaLocalProxy);
    co_return co_await std::move(request);
}

std::optional<Json> configurationValue(const QString& key)
{
    const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
    return config ? config->configValue(key) : std::nullopt;
}

}  // namespace

VpnControllerServices registeredControllerServices()
{
    VpnControllerServices services;
    services.fetch = fetchThroughClient;
    services.configValue = configurationValue;
    services.repairHosts = std::make_shared<DiscoveryRepairHosts>();
    return services;
}

void addControllerConfigHooks(ConfigHooks& hooks, std::shared_ptr<VpnController> vpn)
{
    hooks.applySplitModeConfig = [vpn](const RemoteConfig& config) {
        if (const std::optional<QString> modes = config.value(QStringLiteral("routing_modes")))
            vpn->setRoutingModesConfig(Json(modes->toStdString()));
        vpn->applySplitModeConfig();
    };
    hooks.applyInternetTestConfig = [vpn](const RemoteConfig&) { vpn->applyInternetTestConfig(); };
}

}  // namespace app
