// The settings pages in the running app: the builders of "setting" and
// "routingMode" over the registered controller, settings, configuration
// and analytics, and the rule editor's logos from `siteLogoSource`.
#include "connection/widgets/settings_pages.h"

#include "backend/config_service.h"
#include "connection/browser/browser_services.h"
#include "connection/vpn_controller.h"
#include "foundation/analytics_service.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/widgets/app_root.h"

namespace app {

SplitRuleServices appSplitRuleServices()
{
    SplitRuleServices services;
    services.config = [] { return ServiceLocator::instance().readyOrNull<ConfigService>(); };
    services.logos = &siteLogoSource;
    return services;
}

void registerSettingsPages(AppRoot& root)
{
    root.setPageBuilder(QStringLiteral("setting"), [&root](const PageRequest&) -> QWidget* {
        return new SettingsPage(ServiceLocator::instance().readyOrNull<VpnController>(), root.context());
    });
    root.setPageBuilder(QStringLiteral("routingMode"), [&root](const PageRequest&) -> QWidget* {
        RoutingModePageServices services;
        services.vpn = ServiceLocator::instance().readyOrNull<VpnController>();
        services.settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
        services.rules = appSplitRuleServices();
        services.rules.context = root.context();
        services.logEvent = [](const QString& name, const Json& parameters) {
            if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
                analytics->logEvent(name, parameters);
        };
        return new RoutingModePage(std::move(services));
    });
}

}  // namespace app
