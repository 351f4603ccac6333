// The node pages in the running app: the builders of "nodes" and "country"
// over the registered node store, settings, configuration, API client,
// analytics and controller.
#include "connection/widgets/node_pages.h"

#include "backend/api_client.h"
#include "backend/config_service.h"
#include "connection/node_services.h"
#include "connection/vpn_controller.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/widgets/app_root.h"

namespace app {

// Settings, configuration, client and analytics are handed over as lookups made at each use, so
// they give null until the service is ready. Only the secure settings are fetched here, so they
// must be registered before this runs. The context and config values are left for the caller to
// fill in.
NodesPageServices appNodesPageServices()
{
    NodesPageServices services;
    services.settings = [] { return ServiceLocator::instance().readyOrNull<SettingsStore>(); };
    services.config = [] { return ServiceLocator::instance().readyOrNull<ConfigService>(); };
    services.client = [] { return ServiceLocator::instance().readyOrNull<ApiClient>(); };
    services.secure = ServiceLocator::instance().get<SecureSettings>();
    services.logEvent = [](const QString& name, const Json& parameters) {
        if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
            analytics->logEvent(name, parameters);
    };
    return services;
}

// The nodes builder keeps a reference to the root, which must outlive it, while both builders hold
// their own copy of the host actions taken here once.
void registerNodePages(AppRoot& root)
{
    const ApiHostActions hostActions = root.hostActions();
    root.setPageBuilder(QStringLiteral("nodes"), [&root, hostActions](const PageRequest& request) -> QWidget* {
        const auto store = currentNodeStore();
        // Only before the services are up, when no page can be opened yet.
        if (!store)
            return new QWidget;
        NodesPageServices services = appNodesPageServices();
        services.context = root.context();
        services.configValue = root.configValue();
        // A missing or non-numeric filter argument turns into 0.
        return new NodesPage(store, AppModels::instance().country(),
                             request.arguments.value(QStringLiteral("filter")).toInt(), std::move(services),
                             hostActions);
    });
    root.setPageBuilder(QStringLiteral("country"), [hostActions](const PageRequest&) -> QWidget* {
        CountryPageServices services;
        // While no controller is ready, the page is told that it is not tunneled.
        services.tunneled = [] {
            const auto vpn = ServiceLocator::instance().readyOrNull<VpnController>();
            return vpn && vpn->isTunneled();
        };
        // The lambda captures nothing and keeps the controller in a local of the coroutine, so the
        // wait does not depend on the lambda still existing.
        services.detectCountry = []() -> QCoro::Task<> {
            if (const auto vpn = ServiceLocator::instance().readyOrNull<VpnController>())
                co_await vpn->detectCountryOnce();
        };
        return new CountryPage(AppModels::instance().country(), std::move(services), hostActions);
    });
}

}  // namespace app
