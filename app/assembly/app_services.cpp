#include "assembly/app_services.h"

#include "assembly/app_navigation_services.h"

#include "account/account_services.h"
#include "account/widgets/account_deletion.h"
#include "account/user_model.h"

#include "backend/backend_services.h"
#include "backend/session_end.h"
#include "backend/tours.h"
#include "backend/web_contents.h"
#include "backend/widgets/coach_mark_overlay.h"
#include "backend/widgets/app_root_screens.h"
#include "backend/widgets/update_dialogs.h"
#include "connection/country_selection.h"
#include "connection/hive_arguments.h"
#include "connection/node_services.h"
#include "connection/registered_controller_services.h"
#include "connection/port_check.h"
#include "connection/vpn_controller.h"
#include "connection/widgets/admin_panels.h"
#include "connection/widgets/location_dialogs.h"
#include "connection/widgets/page_repair_view.h"
#include "foundation/analytics_service.h"
#include "foundation/logging.h"
#include "foundation/startup.h"
#include "foundation/app_models.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/startup.h"
#include "foundation/service_locator.h"
#include "foundation/theme_changes.h"
#include "foundation/startup.h"
#include "foundation/widgets/app_root.h"
#include "rewards/ads/ad_services.h"
#include "rewards/rewards_services.h"
#include "store/store_services.h"

namespace app {

namespace {

// The re-check's network wait and network repair are the controller's;
// after the host-failure dialog the repair runs to its end before the hosts
// are checked again.
HostRecheckHooks controllerRecheckHooks(const std::shared_ptr<VpnController>& vpn,
                                        const std::shared_ptr<ThemeChanges>& themeChanges)
{
    HostRecheckHooks hooks;
    hooks.rebuildTheme = [themeChanges] { rebuildTheme(themeChanges.get()); };
    hooks.waitForNetwork = [vpn] { return vpn->waitForNetwork(); };
    hooks.repairNetwork = [vpn]() -> QCoro::Task<> {
        if (AppRoot* root = AppRoot::current()) {
            auto view = std::make_shared<PageRepairView>(root);
            co_await vpn->repairNetwork(std::move(view));
        }
    };
    return hooks;
}

// The account model's reach into the content: the web contents of the
// language prepared again for a new user type, the remote menus, and the
// pages' tours.
AccountHooks contentAccountHooks()
{
    AccountHooks hooks;
    hooks.prefetchContents = [] {
        if (const auto contents = ServiceLocator::instance().readyOrNull<WebContents>())
            contents->prefetchLanguageContents();
    };
    hooks.startPageTour = &startTourOfPage;
    // The menus' targeting depends on the user's state ("logged-out" and
    // the plan types), so a new user type applies them again.
    hooks.applyRemoteMenus = [] { runGuarded(applyRemoteMenus(&registeredConfigValue)); };
    return hooks;
}

// The source switch reads the stored user again from the new app's secure
// account (the user in memory stays when that holds none, so the refresh
// that follows stores it there).
SourceSwitchHooks sourceSwitchHooks(const std::shared_ptr<ThemeChanges>& themeChanges)
{
    SourceSwitchHooks hooks = registeredSourceSwitchHooks();
    hooks.reload.rebuildTheme = [themeChanges] { rebuildTheme(themeChanges.get()); };
    hooks.reload.loadStoredUser = []() -> QCoro::Task<bool> {
        const auto user = ServiceLocator::instance().readyOrNull<UserModel>();
        if (!user)
            co_return false;
        user->loadStoredUser();
        co_return user->isSignedIn();
    };
    hooks.refreshCheckinStatus = [] {
        if (UserAccount* user = currentUserAccount())
            user->refreshCheckinStatus();
    };
    return hooks;
}

// The administrator tools of the version page, told of every change of the
// user; the diagnostics copy on the context `context` gives as they are made.
void registerAdminPanels(ServiceLocator& locator, std::shared_ptr<VpnController> vpn,
                         std::shared_ptr<ThemeChanges> themeChanges, std::function<ContextPointer()> context)
{
    auto panels = std::make_shared<AdminPanels>(
        [vpn, themeChanges, context = std::move(context)] {
            DiagnosticsServices services;
            services.discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>().get();
            services.hooks = sourceSwitchHooks(themeChanges);
            services.timer = std::make_shared<QtDelayTimer>();
            services.vpn = vpn;
            services.detectedCountry = &detectedCountry;
            services.context = context ? context() : nullptr;
            return services;
        },
        DnsTestEndpoint::configured(), std::make_shared<QtDelayTimer>(), localProxyPorts, registeredAppContext());
    runGuarded([](std::weak_ptr<AdminPanels> weak) -> QCoro::Task<> {
        co_await ServiceLocator::instance().isReady<UserModel>();
        const auto user = ServiceLocator::instance().readyOrNull<UserModel>();
        const auto panels = weak.lock();
        if (user && panels)
            QObject::connect(user.get(), &UserModel::changed, panels.get(), &VersionPagePanels::userChanged);
    }(panels));
    locator.registerInstance<VersionPagePanels>(std::move(panels));
}

// The account model's reach into the node list: reloads after a sign-in or
// a guest start, the selection's clearing and the first free region.
void addNodeAccountHooks(AccountHooks& hooks)
{
    hooks.reloadNodeList = [](bool reprobeSelection) -> QCoro::Task<> {
        if (const auto store = currentNodeStore())
            co_await store->loadNodeList(
                {.force = false, .reprobeSelection = reprobeSelection, .timeout = std::nullopt});
    };
    hooks.clearNodeSelection = []() -> QCoro::Task<> {
        if (const auto store = currentNodeStore())
            co_await store->clearSelection();
    };
    hooks.pickFirstFreeRegion = &pickFirstFreeRegion;
}

// The region test's screens over the app root, the account model's refresh
// with the node in use, the tray's refresh and the root's context.
NodeTestHooks nodeTestHooks(std::function<void()> refreshTray, std::function<ContextPointer()> context)
{
    NodeTestHooks hooks;
    hooks.context = std::move(context);
    hooks.screens = std::make_shared<AppRootRegionTestScreens>();
    hooks.refreshUserWithNode = [](std::optional<QString> node) {
        if (const auto user = ServiceLocator::instance().readyOrNull<UserModel>()) {
            RefreshUserOptions options;
            options.node = std::move(node);
            options.used = true;
            runGuarded(user->refreshUser(std::move(options)));
        }
    };
    hooks.rebuildTrayMenu = std::move(refreshTray);
    hooks.remoteLogEvent = [](const Json& event) {
        appLog(QStringLiteral("[remote log] ") + toQString(event.value("message", std::string())));
    };
    return hooks;
}

// The configuration's loads of a language reach the region names.
void addNodeConfigHooks(ConfigHooks& hooks)
{
    hooks.loadRegions = [](const QString& language) {
        if (const auto store = currentNodeStore())
            runGuarded(store->loadRegions(language));
    };
}

}  // namespace

void applyDetectedCountry(const QString& code)
{
    if (const auto country = AppModels::instance().country())
        country->setCountry(code);
}

QString detectedCountry()
{
    const auto country = AppModels::instance().country();
    return country ? country->detectedCountry() : QString();
}

ConnectionFacts appConnectionFacts(VpnController& vpn)
{
    ConnectionFacts facts;
    facts.globalMode = vpn.isGlobalMode();
    facts.country = detectedCountry();
    if (const auto discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>())
        facts.apiHostIsHub = discovery->currentIsHubHost();
    return facts;
}

QString trayRegionName(const std::optional<Json>& selectedNode)
{
    const QString region = selectedNode ? fieldText(*selectedNode, "region") : QString();
    if (region.isEmpty())
        return {};
    const QString language = AppModels::instance().locale().language();
    if (const auto store = currentNodeStore(); store && store->regionNames().value(language).contains(region))
        return store->regionNames().value(language).value(region);
    return translateFirstOf(AppModels::instance().locale(), {region, regionKeyOf(region)}, region);
}

void registerAppServices(ServiceLocator& locator, std::shared_ptr<VpnController> vpn, BackendServiceOptions options,
                         UpdateServiceOptions updates, std::function<void()> refreshTray,
                         std::shared_ptr<ThemeChanges> themeChanges, std::shared_ptr<AssetResolver> assets)
{
    const std::function<ContextPointer()> context = options.context;
    installNodeModels(vpn, nodeTestHooks(std::move(refreshTray), context), std::move(assets));
    addControllerConfigHooks(options.configHooks, vpn);
    addNodeConfigHooks(options.configHooks);
    if (!options.loadNodeList)
        options.loadNodeList = [](std::chrono::milliseconds limit, bool withPlanTime) -> QCoro::Task<> {
            if (const auto store = currentNodeStore())
                co_await store->loadNodeList({.force = false, .reprobeSelection = withPlanTime, .timeout = limit});
        };
    addUpdateConfigHooks(options.configHooks);
    if (!options.applyCountry)
        options.applyCountry = &applyDetectedCountry;
    if (!options.refreshAccesses)
        options.refreshAccesses = &refreshRegisteredAccesses;
    registerAdServices(locator, options);
    registerBackendServices(locator, std::move(options));

    AccountHooks accountHooks = contentAccountHooks();
    addNodeAccountHooks(accountHooks);
    addUpdateAccountHooks(accountHooks);
    accountHooks.resetPlanStore = &resetRegisteredPlanStore;
    accountHooks.refreshCheckinStatus = &refreshRegisteredCheckinStatus;
    registerAccountServices(locator, vpn, std::move(accountHooks));
    registerStoreServices(locator);
    locator.registerInstance<TourOverlay>(std::make_shared<AppRootTourOverlay>(&registeredRemoteImages));
    if (!updates.screens)
        updates.screens = std::make_shared<AppRootUpdateScreens>();
    updates.context = context;
    registerUpdateServices(locator, std::move(updates));
    // One session end for every "invalid token" or "invalid user" answer,
    // ending the account model's session.
    const LocaleModel& locale = AppModels::instance().locale();
    locator.registerWithDependencies<SessionEnd>(
        [&locale] {
            return std::make_shared<SessionEnd>(ServiceLocator::instance().get<UserModel>(),
                                                std::make_shared<AppRootSessionEndScreens>(locale));
        },
        {typeid(UserModel)});
    registerHostRecheck(locator, std::make_shared<AppRootHostRecheckScreens>(locale, &registeredConfigValue),
                        controllerRecheckHooks(vpn, themeChanges));
    locator.registerInstance<NavigationServices>(std::make_shared<AppNavigationServices>(
        AppNavigationHooks{.repairNetwork = networkRepair(vpn),
                           .requestAccountDeletion =
                               [](ContextPointer context) {
                                   requestAccountDeletionOverRoot(std::move(context), appAccountPageServices());
                               }},
        std::make_shared<QtLinkLauncher>(), std::make_shared<QtClipboardWriter>()));
    registerAdminPanels(locator, vpn, themeChanges, context);
}

UpdatePageServices appUpdatePageServices()
{
    UpdatePageServices services = registeredUpdatePageServices();
    services.panels = [] { return ServiceLocator::instance().readyOrNull<VersionPagePanels>(); };
    return services;
}

}  // namespace app
