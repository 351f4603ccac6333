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

// Leaves `context` unset, so a caller that wants the notice of changed rules has to fill it in
// afterwards, as the "routingMode" builder does.
SplitRuleServices appSplitRuleServices(UiTimerFactory timers)
{
    SplitRuleServices services;
    services.timers = std::move(timers);
    services.config = [] { return ServiceLocator::instance().readyOrNull<ConfigService>(); };
    // Stores the function itself without calling it, so no logo source is asked for until the
    // editor needs one.
    services.logos = &siteLogoSource;
    return services;
}

// The builders keep `root` by reference, so it must outlive them. Controller and settings are
// looked up at each page build, not here, so registration may come before those services are
// ready.
void registerSettingsPages(AppRoot& root, UiTimerFactory timers)
{
    const ApiHostActions hostActions = root.hostActions();
    root.setPageBuilder(QStringLiteral("setting"), [&root, hostActions](const PageRequest&) -> QWidget* {
        return new SettingsPage(ServiceLocator::instance().readyOrNull<VpnController>(), root.context(), hostActions,
                                root.configChanges(), root.configValue());
    });
    // `timers` is copied out of the capture on each build; moving it out would leave nothing for
    // the next page.
    root.setPageBuilder(QStringLiteral("routingMode"), [&root, hostActions, timers](const PageRequest&) -> QWidget* {
        RoutingModePageServices services;
        services.vpn = ServiceLocator::instance().readyOrNull<VpnController>();
        services.settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
        services.rules = appSplitRuleServices(timers);
        services.rules.context = root.context();
        services.context = root.context();
        services.configValue = root.configValue();
        services.logEvent = [](const QString& name, const Json& parameters) {
            // Looked up per event, so a page built before analytics is ready still logs later;
            // until then its events are dropped.
            if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
                analytics->logEvent(name, parameters);
        };
        return new RoutingModePage(std::move(services), hostActions);
    });
}

}  // namespace app
