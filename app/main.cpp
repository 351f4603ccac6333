// The entry of the client library: the embedding view of Brask loads
// libApp.so and calls BraskAppMain on the UI thread, before its event loop
// runs. The entry starts the app's work on that loop and returns at once.

#include "account/account_services.h"
#include "account/pages/account_pages.h"
#include "account/widgets/remaining_chip.h"
#include "account/widgets/sign_in_prompt.h"
#include "assembly/app_services.h"
#include "assembly/headless_services.h"
#include "backend/app_resume.h"
#include "backend/backend_services.h"
#include "backend/update_service.h"
#include "backend/widgets/content_pages.h"
#include "backend/widgets/update_pages.h"
#include "foundation/app_lifecycle.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "connection/browser/browser_services.h"
#include "connection/browser/browser_widgets.h"
#include "connection/browser/top_sites_panel.h"
#include "connection/browser/web_page.h"
#include "connection/browser/web_view.h"
#include "connection/network_reachability.h"
#include "connection/node_services.h"
#include "connection/registered_controller_services.h"
#include "connection/vpn_controller.h"
#include "connection/widgets/home_screen.h"
#include "connection/widgets/node_pages.h"
#include "connection/widgets/settings_pages.h"
#include "foundation/app_models.h"
#include "foundation/clock.h"
#include "foundation/command_line.h"
#include "foundation/config_values.h"
#include "foundation/deep_link_router.h"
#include "foundation/embedding_host_channel.h"
#include "foundation/file_secure_storage.h"
#include "foundation/headless_start.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_services.h"
#include "foundation/router.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/service_registration.h"
#include "foundation/settings_store.h"
#include "foundation/share_sheet.h"
#include "foundation/startup.h"
#include "foundation/startup_loads.h"
#include "foundation/startup_page_services.h"
#include "foundation/startup_state.h"
#include "foundation/theme_changes.h"
#include "foundation/tray_menu.h"
#include "foundation/ui_timer.h"
#include "foundation/user_account.h"
#include "foundation/vpn_channel.h"
#include "foundation/vpn_control.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/crash_page.h"
#include "foundation/widgets/qt_tray.h"
#include "foundation/widgets/qt_window_manager.h"
#include "rewards/ads/ad_banner.h"
#include "rewards/ads/ad_selection.h"
#include "rewards/ads/ad_services.h"
#include "rewards/model/rewards_model.h"
#include "rewards/pages/rewards_pages.h"
#include "rewards/posters/poster_pages.h"
#include "rewards/pages/share_home_card.h"
#include "rewards/rewards_services.h"
#include "foundation/widgets/root_navigation_context.h"
#include "foundation/widgets/startup_page.h"
#include "foundation/widgets/ui_probe.h"
#include "store/pages/store_pages.h"
#include "store/store_services.h"

#ifdef BRASK_HAVE_SCHEDULE
#include "foundation/logging.h"
#include "schedule/fetch_timer.h"
#endif

#ifdef BRASK_HAVE_NOTIFICATIONS
#include "foundation/platform_local_notifications.h"
#include "notifications/dbus_user_notification_center.h"
#include "notifications/timer_notification_scheduler.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cstdlib>
#include <dlfcn.h>

#ifndef BRASK_HAVE_EMBEDDING
namespace app {

// Without the embedding layer in this build there is no channel to the host;
// the entry then refuses to start.
std::shared_ptr<HostChannel> makeEmbeddingHostChannel(embedding::BinaryMessenger*, const QString&)
{
    return nullptr;
}

}  // namespace app
#endif

namespace {

// The native driver helper exists only on another platform; every failure to
// find or call it is ignored, as the process ends right after.
void uninstallDriver(const char* program)
{
    const QString directory = QFileInfo(QString::fromLocal8Bit(program)).absolutePath() + QLatin1Char('/');
    void* library = dlopen((directory + QStringLiteral("app-op.dll")).toLocal8Bit().constData(), RTLD_NOW);
    if (!library)
        return;
    if (auto* uninstall = reinterpret_cast<int (*)()>(dlsym(library, "op_uninstall_driver")))
        uninstall();
    dlclose(library);
}

// The asset of a bundle path such as "assets/images/icon.png", read from
// Resources/ beside the running program; empty when it cannot be read.
QByteArray loadBundleAsset(const QString& path)
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/") + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The views start-up mounts replace whatever the container shows.
void mountInto(QWidget* container, QWidget* view)
{
    auto* layout = container->layout();
    if (!layout) {
        layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(view);
}

// The deep-link router of the mounted app root, kept where the root, its
// start-up page and the first screen's opening find it; empty before the
// root has started and after it is gone.
using RootDeepLinks = std::shared_ptr<std::shared_ptr<app::DeepLinkRouter>>;

// The app root once its start has run, where the services that need its
// navigation context find it; empty before that and once the root is gone.
using StartedRoot = std::shared_ptr<QPointer<app::AppRoot>>;

// The navigation context of the started root; none without one.
std::function<app::ContextPointer()> contextOf(StartedRoot started)
{
    return
        [started = std::move(started)]() -> app::ContextPointer { return *started ? (*started)->context() : nullptr; };
}

// The app root's start: it becomes the started root whose context the
// services ask for, starts deep-link handling over the program's plug-in (its
// router goes into `links`), has `lifecycle` follow the application, answers
// headless runs on its port and holds host discovery's retry timer. What it
// starts ends with it.
void startRoot(app::AppRoot* root, std::shared_ptr<app::HostChannel> deepLinks, std::shared_ptr<app::DelayTimer> timer,
               RootDeepLinks links, std::shared_ptr<const app::ConfigUpdateInterval> configInterval,
               const StartedRoot& started, const std::shared_ptr<app::AppLifecycle>& lifecycle)
{
    *started = root;
    std::shared_ptr<app::DeepLinkSource> source;
    if (deepLinks)
        source = std::make_shared<app::ChannelDeepLinkSource>(std::move(deepLinks));
    const auto settings = [] { return app::ServiceLocator::instance().readyOrNull<app::SettingsStore>(); };
    *links = app::runAppRootStartHook(std::move(source), timer, contextOf(started), *lifecycle, settings);
    new app::UiPortResponder(app::AppContext::instance().bundleId(), lifecycle, settings, std::move(configInterval), {},
                             root);
    auto retry = std::make_shared<app::HostRetryTimer>(*timer);
    if (const auto discovery = app::ServiceLocator::instance().readyOrNull<app::ApiHostDiscovery>())
        discovery->startRetryTimer(*retry);
    app::followAppResumes(root, *lifecycle, retry, app::registeredResumeServices());
    app::followCheckinRefetch(root, *lifecycle, &app::registeredCheckinRefetchTime,
                              &app::refreshRegisteredCheckinStatus, app::systemClock());
    // The connection keeps the retry timer, and the timer it sleeps on, as long as the root; the router goes with it.
    QObject::connect(root, &QObject::destroyed, [retry, timer, links] { links->reset(); });
}

// The routing-mode side of the VPN controller; the stored choice is the
// setting the controller reads, nothing until one was written.
class ControllerRoutingMode final : public app::RoutingModeControl {
public:
    explicit ControllerRoutingMode(std::shared_ptr<app::VpnController> vpn) : vpn_(std::move(vpn)) {}

    std::optional<bool> storedGlobalMode() const override
    {
        const auto settings = app::ServiceLocator::instance().readyOrNull<app::SettingsStore>();
        return settings ? settings->getBool(QStringLiteral("globalMode")) : std::nullopt;
    }
    void setGlobalMode(bool global) override { vpn_->setGlobalMode(global); }
    QCoro::Task<> applyGlobalModeLocked() override { return vpn_->applyGlobalModeLocked(); }

private:
    std::shared_ptr<app::VpnController> vpn_;
};

// The link the app was opened with, once the deep-link router has asked the
// platform for it; "/" without a router.
QCoro::Task<QString> initialLinkOnceKnown(RootDeepLinks links)
{
    const std::shared_ptr<app::DeepLinkRouter> router = *links;
    if (!router)
        co_return QStringLiteral("/");
    co_await router->whenInitialised();
    co_return router->initialLink().toString();
}

// The first screen: the link goes through the deep-link router as the
// start-up's own, or straight to the root's router when there is none.
void openFirstScreen(const RootDeepLinks& links, const QString& link)
{
    if (const std::shared_ptr<app::DeepLinkRouter> router = *links) {
        app::runGuarded(router->handleDeepLink(QUrl(link), true));
        return;
    }
    if (app::AppRoot* root = app::AppRoot::current())
        root->router().goLocation(link, app::startupPass());
}

// What the start-up page reaches: made when the page is built, once every
// service is registered and ready.
app::StartupPageServices startupPageServices(const std::shared_ptr<app::VpnController>& vpn,
                                             std::shared_ptr<app::LocalNotifications> notifications,
                                             std::shared_ptr<app::DelayTimer> timer, RootDeepLinks links,
                                             std::shared_ptr<app::AppSupportDirectory> supportDirectory)
{
    const app::ServiceLocator& locator = app::ServiceLocator::instance();
    app::StartupPageServices services;
    services.hosts = locator.get<app::StartupHosts>();
    services.data = locator.get<app::StartupRemoteData>();
    services.routing = std::make_shared<ControllerRoutingMode>(vpn);
    services.user = locator.get<app::UserAccount>();
    services.vpn = vpn;
    services.notifications = std::move(notifications);
    services.timer = std::move(timer);
    services.secure = locator.get<app::SecureSettings>();
    services.openFirstRoute = [links](const QString& link) { openFirstScreen(links, link); };
    services.waitForInitialRoute = [links] { return initialLinkOnceKnown(links); };
    services.supportDirectory = std::move(supportDirectory);
    services.configValue = &app::registeredConfigValue;
    return services;
}

// The local notifications over the desktop's notification service, with
// scheduled ones kept on timers of this process (and in a file of the
// app's folder for the next start), whose clicks open on the context
// `context` gives; none in a build without the stand-in.
std::shared_ptr<app::NotificationService> makeNotifications(std::function<app::ContextPointer()> context)
{
#ifdef BRASK_HAVE_NOTIFICATIONS
    auto center = std::make_shared<notifications::DBusUserNotificationCenter>("Brask");
    const QString pending = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/scheduled_notifications.json");
    auto scheduler = std::make_shared<notifications::TimerNotificationScheduler>(center, pending.toStdString());
    return std::make_shared<app::NotificationService>(
        std::make_shared<app::PlatformNotificationFacility>(center, scheduler), std::move(context));
#else
    (void)context;
    return nullptr;
#endif
}

// The VPN controller over the program's channel `channel`; the helper back
// end when the bundle carries no packet-tunnel extension.
std::shared_ptr<app::VpnController> makeVpnController(std::shared_ptr<app::HostChannel> channel,
                                                      std::shared_ptr<app::StartupProgress> progress)
{
    app::VpnControllerServices services = app::registeredControllerServices();
    services.channel = std::move(channel);
    if (progress)
        services.startupProgress = [progress](double step) { progress->set(step); };
    services.currentUser = &app::currentVpnUser;
    services.selectedNode = []() -> std::optional<app::Json> {
        const auto store = app::currentNodeStore();
        return store ? store->selectedNode() : std::nullopt;
    };
    services.rootViewExists = [] { return app::AppRoot::current() != nullptr; };
    services.timer = std::make_shared<app::QtDelayTimer>();
    services.networkAvailable = app::networkAvailableFrom(std::make_shared<app::QtNetworkReachability>());
    services.publicAddress.setCountry = &app::applyDetectedCountry;
    services.showRulesUpdateNotice = &app::showRoutingRulesUpdateNotice;
    return std::make_shared<app::VpnController>(
        app::ChannelVpnControl::bundleUsesHelper(
            (QCoreApplication::applicationDirPath() + QStringLiteral("/PlugIns")).toStdString()),
        std::move(services));
}

// The run's secure settings, over the keychain in the user's data directory.
std::shared_ptr<app::SecureSettings> runSecureSettings()
{
    return std::make_shared<app::SecureSettings>(
        std::make_shared<app::FileSecureStorage>(app::FileSecureStorage::defaultRoot()));
}

// Redraws the icon and the menu of `tray` once it is made.
std::function<void()> trayRefresh(std::shared_ptr<std::shared_ptr<app::TrayMenu>> tray)
{
    return [tray = std::move(tray)] {
        if (const auto shown = *tray) {
            shown->refreshTrayIcon();
            shown->rebuildTrayMenu();
        }
    };
}

// The app's services as the next of `registrations`' steps; `tray`, once
// made, is rebuilt when fetched translations arrive and refreshed by the
// region test; a new app id's theme is told to `themeChanges`, the
// configuration's update interval to `interval` and a change of the
// configuration in force to `configChanges`; the configuration asks
// `lifecycle` whether the app is in the foreground (always, without one).
void addAppServiceRegistration(app::ServiceRegistrations& registrations, std::shared_ptr<app::VpnController> vpn,
                               std::shared_ptr<std::shared_ptr<app::TrayMenu>> tray,
                               std::shared_ptr<app::NotificationService> notifications,
                               std::shared_ptr<app::HostChannel> updateChannel,
                               std::shared_ptr<app::ThemeChanges> themeChanges,
                               std::shared_ptr<app::ConfigUpdateInterval> interval, StartedRoot started,
                               std::shared_ptr<const app::AppLifecycle> lifecycle,
                               std::shared_ptr<app::ConfigChanges> configChanges)
{
    registrations.steps.push_back([vpn, tray, notifications, updateChannel, themeChanges, interval, started, lifecycle,
                                   configChanges](app::ServiceLocator& locator) {
        app::BackendServiceOptions options;
        options.configHooks.setUpdateInterval = [interval](int minutes) { interval->set(minutes); };
        options.configChanges = configChanges;
        options.context = contextOf(started);
        options.lifecycle = lifecycle;
        options.refreshWindowTitleAndTray = [tray] {
            if (*tray)
                (*tray)->rebuildTrayMenu();
        };
        app::UpdateServiceOptions updates;
        updates.notifications = notifications;
        updates.updateChannel = updateChannel;
        app::registerAppServices(locator, vpn, std::move(options), std::move(updates), trayRefresh(tray), themeChanges);
    });
}

app::StartupEnvironment platformEnvironment(QWidget* container, embedding::BinaryMessenger* messenger,
                                            std::shared_ptr<app::HostChannel> vpnChannel,
                                            std::shared_ptr<app::ConfigUpdateInterval> configInterval,
                                            std::shared_ptr<app::AppLifecycle> lifecycle)
{
    auto window = std::make_shared<app::QtWindowManager>(container->window());
    // How far the start-up came, for the error screen.
    const auto progress = std::make_shared<app::StartupProgress>();
    std::shared_ptr<app::VpnController> vpn = makeVpnController(vpnChannel, progress);
    app::ServiceRegistrations registrations;
    registrations.vpnController = [vpn](app::ServiceLocator& locator) {
        locator.registerInstance(vpn);
        vpn->listenToHost();
    };
    // The tray is made later in the start-up; fetched translations rebuild it once it exists.
    auto tray = std::make_shared<std::shared_ptr<app::TrayMenu>>();
    // Looked up by the registration as logging starts, read again by the start-up page.
    const auto supportDirectory = std::make_shared<app::AppSupportDirectory>();
    registrations.supportDirectory = supportDirectory;
    registrations.secure = runSecureSettings();
    const StartedRoot started = std::make_shared<QPointer<app::AppRoot>>();
    const std::shared_ptr<app::NotificationService> notifications = makeNotifications(contextOf(started));
    // What shows the theme restyles when a new app id brings its own.
    const auto themeChanges = std::make_shared<app::ThemeChanges>();
    // What reads the configuration refreshes when another is in force.
    const auto configChanges = std::make_shared<app::ConfigChanges>();
    addAppServiceRegistration(
        registrations, vpn, tray, notifications,
        app::makeEmbeddingHostChannel(messenger, QString::fromLatin1(app::inAppUpdateChannelName)), themeChanges,
        configInterval, started, lifecycle, configChanges);
    app::StartupEnvironment environment;
    environment.registrations = std::move(registrations);
    environment.clipboard = std::make_shared<app::QtClipboardReader>();
    environment.timer = std::make_shared<app::QtDelayTimer>();
    environment.vpn = vpn;
    environment.vpnChannel = std::move(vpnChannel);
    environment.progress = progress;
    environment.connectionFacts = [vpn] { return app::appConnectionFacts(*vpn); };
    environment.deviceInfo = [] { return app::DeviceInfo::read(); };
    environment.window = window;
    environment.notifications = notifications;
    environment.makeTray = [window, vpn, tray] {
        app::TraySources sources;
        sources.tray = std::make_shared<app::QtTray>();
        sources.window = window;
        sources.locale = [] { return &app::AppModels::instance().locale(); };
        sources.vpn = [vpn] { return vpn.get(); };
        sources.regionName = [vpn] { return app::trayRegionName(vpn->selectedNode()); };
        sources.loadAsset = loadBundleAsset;
        sources.hasNavigator = [] { return app::AppRoot::current() != nullptr; };
        sources.exitProcess = [](int code) { std::exit(code); };
        *tray = std::make_shared<app::TrayMenu>(std::move(sources));
        return *tray;
    };
    // The browser's parts of the home screen: the brask theme's header and the panel after a connect.
    app::HomeScreenParts homeParts;
    homeParts.themeHeader = [context = contextOf(started)] {
        return app::searchAndBookmarksSection(context(), &app::registeredConfigValue);
    };
    homeParts.openTopSites = [context = contextOf(started)](QWidget* home) {
        app::openTopSitesDialog(home, app::appTopSitesPanelServices(context()));
    };
    // The store's status card and plans section on the account page.
    app::fillAccountPageSections(&app::appStorePageServices, app::registeredTargeting(), contextOf(started));
    // The advertisements of the home footer and the top sites header.
    homeParts.footerAdView = app::adBannerViews(&app::registeredRemoteImages, environment.timer, contextOf(started),
                                                app::appAdBannerServices());
    homeParts.failedAdUnits = [] {
        const app::AdSelection* selection = app::registeredAdSelection();
        return selection && !selection->failedAdUnits().isEmpty();
    };
    environment.registrations.steps.push_back([timer = environment.timer, started](app::ServiceLocator& locator) {
        app::registerTopSitesAdViews(
            locator,
            app::adBannerViews(&app::registeredRemoteImages, timer, contextOf(started), app::appAdBannerServices()));
    });
    // The account's remaining-time chip, and the check-in and share cards beside it.
    homeParts.remainingChip = &app::makeRegisteredRemainingChip;
    homeParts.statusCards =
        [cards = app::HomeStatusCardServices{app::appAccountPageServices(), &app::makeRegisteredRemainingChip}](
            bool brask, const app::ContextPointer& context) { return app::homeStatusCards(cards, brask, context); };
    // The root's deep-link router, once its start made one.
    const RootDeepLinks links = std::make_shared<std::shared_ptr<app::DeepLinkRouter>>();
    app::AppRootServices rootServices;
    rootServices.deepLinks = [links] { return *links; };
    rootServices.navigation = [] { return app::ServiceLocator::instance().readyOrNull<app::NavigationServices>(); };
    rootServices.menus = &app::registeredMenuLists;
    rootServices.analytics = [] { return app::ServiceLocator::instance().readyOrNull<app::AnalyticsService>(); };
    rootServices.startupPage = [vpn, notifications = environment.notifications, timer = environment.timer, links,
                                supportDirectory, themeChanges] {
        app::StartupPageServices services = startupPageServices(vpn, notifications, timer, links, supportDirectory);
        services.themeChanges = themeChanges;
        return services;
    };
    rootServices.themeChanges = themeChanges;
    rootServices.configChanges = configChanges;
    rootServices.configValue = &app::registeredConfigValue;
    environment.mountRoot = [container, window, messenger, tray, timer = environment.timer, homeParts, rootServices,
                             links, themeChanges, configInterval, started, lifecycle] {
        auto* root = new app::AppRoot(std::make_shared<app::NoStartupLoads>(), window, rootServices);
        app::registerContentPages(*root);
        app::registerUpdatePages(*root, app::appUpdatePageServices());
        app::registerAccountPages(*root, app::appAccountPageServices(), &app::registeredFeatureEnabled,
                                  &app::systemLocaleRegion, &app::makeQtUiTimer);
        app::registerSignInPromptPages(*root);
        app::registerHomeScreen(*root, trayRefresh(tray), homeParts, themeChanges, lifecycle);
        app::registerStorePages(*root, app::appStorePageServices(), &app::registeredRemoteImages,
                                app::registeredTargeting());
        app::registerRewardsPages(*root, &app::registeredRemoteImages, app::appAccountPageServices());
        app::registerPosterPages(*root, &app::registeredRemoteImages, std::make_shared<app::ClipboardShareSheet>(),
                                 &app::makeQtUiTimer, app::appAccountPageServices());
        app::registerNodePages(*root);
        app::registerSettingsPages(*root, &app::makeQtUiTimer);
        app::registerWebPage(*root, std::make_shared<app::NoWebViewFacility>());
        app::registerTopSitesPage(*root);
        mountInto(container, root);
        startRoot(root, app::makeEmbeddingHostChannel(messenger, QString::fromLatin1(app::deepLinksChannelName)), timer,
                  links, configInterval, started, lifecycle);
    };
    environment.mountCrashPage = [container, progress](const QString& crashText) {
        mountInto(container,
                  new app::CrashPage(crashText, app::LanguageSources::systemLocaleNameOf(QLocale::system()),
                                     progress->value()));
    };
    return environment;
}

// The run's configuration update interval, each value of which becomes the
// user's background-fetch timer's (where a user systemd runs, the timer is
// enabled then too).
std::shared_ptr<app::ConfigUpdateInterval> followedConfigUpdateInterval()
{
#ifdef BRASK_HAVE_SCHEDULE
    return std::make_shared<app::ConfigUpdateInterval>([](int minutes) {
        if (const auto failure = schedule::setFetchInterval(schedule::FetchTimer::forThisUser(), minutes))
            app::appLog(QStringLiteral("[BackgroundFetch] The schedule stays as it was: ")
                        + QString::fromStdString(*failure));
    });
#else
    return std::make_shared<app::ConfigUpdateInterval>();
#endif
}

// The program's report that the background task has ended (see the
// program's app_entry.h).
using FetchFinished = void (*)(const char* taskId);

// The platform's background-fetch facility as the program gives it: its
// report that the task has ended.
class ProgramBackgroundFetch final : public app::BackgroundFetch {
public:
    explicit ProgramBackgroundFetch(FetchFinished finished) : finished_(finished) {}
    void finish(const QString& taskId) override
    {
        if (finished_)
            finished_(taskId.toUtf8().constData());
    }

private:
    FetchFinished finished_;
};

// The task to its end, then the program's report.
QCoro::Task<> runBackgroundFetch(QString taskId, app::HeadlessEnvironment environment, FetchFinished finished)
{
    ProgramBackgroundFetch fetch(finished);
    auto running = app::handleBackgroundFetch(std::move(taskId), false, std::move(environment), fetch);
    co_await running;
}

// The arguments of the library's entries as one list, the program's path left out.
app::CommandLine parseCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return app::CommandLine::parse(arguments);
}

}  // namespace

// The background-fetch entry: a headless run without any view, over the
// same services as a windowed start (the VPN controller only answers; it
// never turns anything on here).
extern "C" __attribute__((visibility("default"))) int BraskAppBackgroundFetch(embedding::BinaryMessenger* messenger,
                                                                              const char* taskId, int argc, char** argv,
                                                                              FetchFinished finished)
{
    // Before anything translates: the App's locale model fills the session's placeholders.
    app::AppModels::instance().setLocaleFactory(
        [language = parseCommandLine(argc, argv).language] { return app::makeAppLocaleModel(language); });
    const std::shared_ptr<app::ConfigUpdateInterval> configInterval = followedConfigUpdateInterval();
    auto channel = app::makeEmbeddingHostChannel(messenger, QString::fromLatin1(app::vpnChannelName));
    if (!channel)
        return 1;
    std::shared_ptr<app::VpnController> vpn = makeVpnController(std::move(channel), nullptr);
    app::ServiceRegistrations registrations;
    registrations.vpnController = [vpn](app::ServiceLocator& locator) { locator.registerInstance(vpn); };
    registrations.secure = runSecureSettings();
    const std::shared_ptr<app::NotificationService> notifications = makeNotifications({});
    // No root is ever started here, so no service sees a navigation context,
    // and without a window the run counts as in the foreground.
    addAppServiceRegistration(registrations, vpn, std::make_shared<std::shared_ptr<app::TrayMenu>>(), notifications,
                              nullptr, nullptr, configInterval, std::make_shared<QPointer<app::AppRoot>>(), nullptr,
                              nullptr);

    app::HeadlessEnvironment environment;
    environment.services = std::make_shared<app::RegisteredHeadlessServices>(vpn, std::move(registrations),
                                                                             [] { return app::DeviceInfo::read(); });
    environment.notifications = notifications;
    environment.timer = std::make_shared<app::QtDelayTimer>();
    environment.configInterval = configInterval;
    runBackgroundFetch(QString::fromUtf8(taskId ? taskId : ""), std::move(environment), finished);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int BraskAppMain(embedding::BinaryMessenger* messenger,
                                                                   QWidget* container, int argc, char** argv)
{
    const app::CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.uninstallDriver) {
        uninstallDriver(argc > 0 ? argv[0] : "");
        std::exit(0);
    }
    // Before anything translates: the App's locale model fills the session's placeholders.
    app::AppModels::instance().setLocaleFactory(
        [language = commandLine.language] { return app::makeAppLocaleModel(language); });
    std::shared_ptr<app::ConfigUpdateInterval> configInterval = followedConfigUpdateInterval();

    auto channel = app::makeEmbeddingHostChannel(messenger, QString::fromLatin1(app::vpnChannelName));
    if (!channel)
        return 1;
    if (!container)
        return 1;
    // The window's lifecycle, followed once the root has started.
    const auto lifecycle = std::make_shared<app::AppLifecycle>();
    app::startUiProbeFromEnvironment(lifecycle);
    app::runGuarded(app::runStartup(
        platformEnvironment(container, messenger, std::move(channel), std::move(configInterval), lifecycle)));
    return 0;
}
