/*
 * Connects the VPN controller to the services held by the service locator. Each bridge asks the
 * locator at the moment of the call, and a missing service shows in two ways: requests fail with
 * an exception, while lookups of settings, analytics, locale and configuration values come back
 * empty. The opposite direction is at the end, where hooks carry applied remote configuration into
 * the controller.
 */
#include "connection/registered_controller_services.h"

#include "backend/api_client.h"
#include "backend/api_host_discovery.h"
#include "backend/config_service.h"
#include "connection/discovery_repair_hosts.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/clock.h"
#include "foundation/locale_model.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/startup_state.h"

#include <stdexcept>

namespace app {

namespace {

QCoro::Task<Json> fetchThroughClient(QString url, bool viaLocalProxy)
{
    // The shared pointer sits in the coroutine frame, so the client stays alive until the awaited
    // request ends. A throw here reaches the caller when it awaits the task.
    const auto client = ServiceLocator::instance().readyOrNull<ApiClient>();
    if (!client)
        throw std::runtime_error("internet test: the API client is not ready");
    QCoro::Task<Json> request = client->requestWrapped(std::move(url), viaLocalProxy);
    co_return co_await std::move(request);
}

// Turns a missing client into an exception whose text starts with `purpose`, so callers can use
// the result without a null check.
std::shared_ptr<ApiClient> readyClient(const char* purpose)
{
    const auto client = ServiceLocator::instance().readyOrNull<ApiClient>();
    if (!client)
        throw std::runtime_error(std::string(purpose) + ": the API client is not ready");
    return client;
}

// A public service's address, fetched as it stands: no signature, no common fields.
QCoro::Task<ApiResult> getPublicAddress(QString url, std::optional<std::chrono::milliseconds> timeout)
{
    const auto client = readyClient("public address");
    GetOptions options;
    options.absoluteUrl = true;
    options.sign = false;
    options.commonFields = false;
    // Without a timeout from the caller the default of `GetOptions` stays in force.
    if (timeout)
        options.timeout = *timeout;
    QCoro::Task<ApiResult> request = client->get(std::move(url), std::move(options));
    co_return co_await std::move(request);
}

QCoro::Task<ApiResult> requestBackend(QString path, Json params)
{
    const auto client = readyClient("public address");
    RequestOptions options;
    options.params = std::move(params);
    QCoro::Task<ApiResult> request = client->request(std::move(path), std::move(options));
    co_return co_await std::move(request);
}

// The registered client's locale model, asked when a text is told.
const LocaleModel* clientLocale()
{
    const auto client = ServiceLocator::instance().readyOrNull<ApiClient>();
    // Either the client or its locale callback may be missing, and both cases give null.
    if (!client || !client->requestLocale())
        return nullptr;
    return client->requestLocale()();
}

std::optional<Json> configurationValue(const QString& key)
{
    const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
    return config ? config->configValue(key) : std::nullopt;
}

}  // namespace

VpnInstallation appContextInstallation()
{
    const AppContext& context = AppContext::instance();
    return VpnInstallation{.appId = context.appId(), .deviceId = context.deviceId(), .version = context.version()};
}

void addRegisteredFoundation(VpnControllerServices& services)
{
    // Lambdas, not the services themselves: a null answer before readiness becomes a real one
    // later without setting these fields again.
    services.settings = [] { return ServiceLocator::instance().readyOrNull<SettingsStore>(); };
    services.analytics = [] { return ServiceLocator::instance().readyOrNull<AnalyticsService>(); };
    services.installation = appContextInstallation;
    services.reportedAttributes = &reportedAttributes;
    services.mergeReportedAttributes = &mergeConfigDefaults;
    services.now = [] { return systemClock().now(); };
}

VpnControllerServices registeredControllerServices()
{
    VpnControllerServices services;
    addRegisteredFoundation(services);
    services.fetch = fetchThroughClient;
    services.configValue = configurationValue;
    // The checker is made now, but it gets a lookup and not the discovery service, which may not
    // be ready yet.
    services.repairHosts = std::make_shared<DiscoveryRepairHosts>(
        [] { return ServiceLocator::instance().readyOrNull<ApiHostDiscovery>(); });
    services.publicAddress.getPublic = getPublicAddress;
    services.publicAddress.request = requestBackend;
    services.publicAddress.locale = clientLocale;
    return services;
}

void addControllerConfigHooks(ConfigHooks& hooks, std::shared_ptr<VpnController> vpn)
{
    // Both hooks hold the controller by shared pointer, so it lives at least as long as they do.
    hooks.applySplitModeConfig = [vpn](const RemoteConfig& config) {
        if (const std::optional<QString> modes = config.value(QStringLiteral("routing_modes")))
            vpn->setRoutingModesConfig(Json(modes->toStdString()));
        vpn->applySplitModeConfig();
    };
    hooks.applyInternetTestConfig = [vpn](const RemoteConfig&) { vpn->applyInternetTestConfig(); };
}

}  // namespace app
