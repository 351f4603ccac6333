/*
 * Fills the service bundles of the bookmark list and the top-sites panel from the service locator.
 * Services that are not ready come back as null and are passed on that way, or their step is
 * skipped. Both the bundle for lists and direct callers get their store through `bookmarkStore()`,
 * which creates it once and registers it for later calls.
 */
#include "connection/browser/browser_services.h"

#include "backend/api_client.h"
#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "connection/browser/bookmark_store.h"
#include "connection/browser/site_logos.h"
#include "foundation/analytics_service.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"

namespace app {
namespace {

// The header advertisement's view the app registers for the top-sites panels.
struct TopSitesAdViews {
    // The factory is wrapped in a type of its own so that the locator can find it by that type.
    AdViewFactory make;
};

Json configuredBookmarks()
{
    // Looked up when the store first loads its list, not when the store is made; without the
    // configuration the defaults are an empty array.
    const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
    return config ? config->bookmarkDefault() : Json::array();
}

// An event logged while analytics is not ready is dropped, not queued.
void logEvent(const QString& name, const Json& parameters)
{
    if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->logEvent(name, parameters);
}

}  // namespace

std::shared_ptr<SiteLogoSource> siteLogoSource()
{
    return std::make_shared<BackendSiteLogos>(ServiceLocator::instance().readyOrNull<ApiClient>(),
                                              &registeredSessionEnd);
}

std::shared_ptr<BookmarkStore> bookmarkStore()
{
    // The settings and the logo source are fixed when the store is made, so the settings store
    // should be ready before the first call; a store made without it cannot save.
    ServiceLocator& locator = ServiceLocator::instance();
    if (const auto store = locator.readyOrNull<BookmarkStore>())
        return store;
    auto store =
        std::make_shared<BookmarkStore>(locator.readyOrNull<SettingsStore>(), &configuredBookmarks, siteLogoSource());
    // Registering the new store is what makes the next call return the same one, so all lists
    // share one set of bookmarks.
    locator.registerInstance(store);
    return store;
}

BookmarkListServices appBookmarkListServices(ContextPointer context)
{
    BookmarkListServices services;
    services.store = bookmarkStore();
    services.logEvent = &logEvent;
    services.appContext = registeredAppContext();
    services.context = std::move(context);
    services.configValue = &registeredConfigValue;
    return services;
}

void registerTopSitesAdViews(ServiceLocator& locator, AdViewFactory views)
{
    locator.registerInstance(std::make_shared<TopSitesAdViews>(TopSitesAdViews{std::move(views)}));
}

TopSitesPanelServices appTopSitesPanelServices(ContextPointer context)
{
    TopSitesPanelServices services;
    services.settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    services.placements = ServiceLocator::instance().readyOrNull<AdPlacements>();
    // Without registered views `adView` keeps its default value.
    if (const auto views = ServiceLocator::instance().readyOrNull<TopSitesAdViews>())
        services.adView = views->make;
    // The client is looked up at each call, so one that becomes ready after the panel opens is
    // still found; the settings and placements above are taken once.
    services.client = [] { return ServiceLocator::instance().readyOrNull<ApiClient>(); };
    services.logEvent = &logEvent;
    services.session = &registeredSessionEnd;
    services.images = &registeredRemoteImages;
    services.timers = &makeQtUiTimer;
    services.appContext = registeredAppContext();
    services.context = std::move(context);
    services.configValue = &registeredConfigValue;
    return services;
}

}  // namespace app
