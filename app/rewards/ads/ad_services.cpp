/*
 * Connects the advertisement selection and its banners to the running app. `appSources` turns app
 * services into the callbacks that `AdSelection` reads, and `registerAdServices` publishes the
 * result under the `AdPlacements` interface. The backend hooks and the banner services find it
 * again through `registeredAdSelection`. Because the lookups happen inside the callbacks, services
 * that become ready later are picked up without rewiring.
 */
#include "rewards/ads/ad_services.h"

#include "backend/backend_services.h"
#include "backend/web_contents.h"
#include "account/user_model.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/clock.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/service_locator.h"
#include "foundation/user_account.h"
#include "rewards/ads/ad_banner.h"
#include "rewards/ads/ad_selection.h"

#include <memory>

namespace app {

namespace {

// The user as the advertisements target them; nobody while no view of
// `context` is mounted.
std::optional<AdViewer> viewerOver(const std::function<ContextPointer()>& context)
{
    // Either empty result here makes `AdSelection::viewer` fall back to its default viewer, so
    // advertisements are still chosen when nobody is known.
    if (!context || !isUsable(context()))
        return std::nullopt;
    const UserAccount* user = currentUserAccount();
    if (!user)
        return std::nullopt;
    return AdViewer{user->statusWord(), isAdmin(*user)};
}

AdSelectionSources appSources(std::function<ContextPointer()> context)
{
    AdSelectionSources sources;
    sources.adsByLanguage = []() -> const QHash<QString, AdPlacementStore>* {
        const auto contents = ServiceLocator::instance().readyOrNull<WebContents>();
        // The pointer refers into the web contents and owns nothing, so it is for immediate use
        // and not for keeping.
        return contents ? &contents->adsByLanguage() : nullptr;
    };
    sources.currentLanguage = [] { return AppModels::instance().locale().language(); };
    sources.viewer = [context = std::move(context)] { return viewerOver(context); };
    sources.precache = [](const ContentItem& item) {
        if (const auto contents = ServiceLocator::instance().readyOrNull<WebContents>())
            contents->precacheContentImage(item);
    };
    sources.now = [] { return systemClock().now(); };
    // The timer is created once, when this callback is built, and every pop-up it shows shares it.
    sources.showPopup = [timer = std::make_shared<QtDelayTimer>()](const QString& placement, const ContentItem& item) {
        showAdPopup(placement, item, registeredRemoteImages(), timer, appAdBannerServices());
    };
    return sources;
}

}  // namespace

AdSelection* registeredAdSelection()
{
    // The locator knows only the interface, so the cast recovers the concrete class; it gives null
    // when nothing is ready or another implementation is registered. The caller gets no ownership.
    return dynamic_cast<AdSelection*>(ServiceLocator::instance().readyOrNull<AdPlacements>().get());
}

AdBannerServices appAdBannerServices()
{
    AdBannerServices services;
    services.user = [] { return ServiceLocator::instance().readyOrNull<UserModel>(); };
    services.analytics = [] { return ServiceLocator::instance().readyOrNull<AnalyticsService>(); };
    services.selection = &registeredAdSelection;
    services.configValue = &registeredConfigValue;
    services.largeScreen = [] { return registeredAppContext()->isLargeScreen(); };
    return services;
}

void registerAdServices(ServiceLocator& locator, BackendServiceOptions& options)
{
    locator.registerInstance<AdPlacements>(std::make_shared<AdSelection>(appSources(options.context)));
    // Both hooks look the selection up when they run instead of capturing it, and without one the
    // report gets an empty object and the clearing does nothing.
    options.failedAdUnitIds = [] {
        const AdSelection* selection = registeredAdSelection();
        return selection ? selection->failedAdUnitIds() : Json::object();
    };
    options.configHooks.clearShownAdUnits = [] {
        if (AdSelection* selection = registeredAdSelection())
            selection->clearShownAdUnits();
    };
}

}  // namespace app
