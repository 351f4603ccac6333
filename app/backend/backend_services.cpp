/*
 * Wires the backend's services to one another through the service locator. Registration puts some
 * objects in place at once and the rest as factories with the types they depend on; the factories
 * call the make functions, which fill hook structures with lookups and callbacks. Most hooks ask
 * the locator when they are called and fall back to a neutral answer, so services that need each
 * other can still be made one after the other. Host discovery is the shared centre: it is made
 * first, goes into the client and the configuration service, and gets the client back as a raw
 * pointer.
 */
#include "backend/backend_services.h"

#include "backend/api_client.h"
#include "backend/backend_startup_data.h"
#include "backend/device_registration.h"
#include "backend/feature_switches.h"
#include "backend/discovery_recheck_source.h"
#include "backend/discovery_startup_hosts.h"
#include "backend/faq_service.h"
#include "backend/language_switch.h"
#include "backend/locale_translations.h"
#include "backend/menu_config.h"
#include "backend/network_remote_images.h"
#include "backend/session_end.h"
#include "backend/decode_semaphore.h"
#include "backend/tcp_message_transport.h"
#include "backend/tours.h"
#include "backend/web_contents.h"
#include "foundation/analytics_service.h"
#include "foundation/api_host_status.h"
#include "foundation/app_context.h"
#include "foundation/app_lifecycle.h"
#include "foundation/config_values.h"
#include "foundation/app_models.h"
#include "foundation/fetch_registry.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/menu_lists.h"
#include "foundation/navigation_context.h"
#include "foundation/route_opener.h"
#include "foundation/router.h"
#include "foundation/secure_settings.h"
#include "foundation/settings_store.h"
#include "foundation/service_locator.h"
#include "foundation/session_links.h"
#include "foundation/startup.h"
#include "foundation/targeting.h"
#include "foundation/theme.h"
#include "foundation/user_account.h"
#include "foundation/vpn_control.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

namespace app {

namespace {

// The address of an instance, such as `&ready<SettingsStore>`, serves as a hook. It captures
// nothing and asks the locator anew at each call, so a hook set before its service is ready finds
// it later.
template <typename T>
std::shared_ptr<T> ready()
{
    return ServiceLocator::instance().readyOrNull<T>();
}

// Request failures are told in the App's own locale model's language.
const LocaleModel* appLocale()
{
    return &AppModels::instance().locale();
}

}  // namespace

std::shared_ptr<AppContext> registeredAppContext()
{
    return ServiceLocator::instance().get<AppContext>();
}

void addRegisteredFoundation(ApiClient::Dependencies& dependencies)
{
    dependencies.settings = &ready<SettingsStore>;
    dependencies.analytics = &ready<AnalyticsService>;
    // A raw pointer: the shared one returned here ends with this statement, so the locator's
    // registration has to keep the context alive for as long as the client uses it.
    dependencies.context = registeredAppContext().get();
    dependencies.launchParams = &launchParams;
    dependencies.locale = &appLocale;
}

void addRegisteredFoundation(ApiHostDiscovery::Dependencies& dependencies)
{
    dependencies.appContext = registeredAppContext();
    dependencies.settings = &ready<SettingsStore>;
    dependencies.analytics = &ready<AnalyticsService>;
    // Fetched at once, unlike the lookups around it. `registerBackendServices` builds discovery
    // while it runs, so the secure settings and the context have to be obtainable from the locator
    // by then.
    dependencies.secure = ServiceLocator::instance().get<SecureSettings>();
    dependencies.locale = &appLocale;
}

std::optional<Json> registeredConfigValue(const QString& key)
{
    const auto config = ready<ConfigService>();
    return config ? config->configValue(key) : std::nullopt;
}

namespace {

// Without a current account this is an empty string rather than an absent value, so a caller tests
// for emptiness.
QString userToken()
{
    const UserAccount* user = currentUserAccount();
    return user ? user->token() : QString();
}

// Whether `context` gives a mounted navigation context.
std::function<bool()> navigatorCheck(std::function<ContextPointer()> context)
{
    // The source is asked at each check, so the answer follows the root as it starts and ends. An
    // empty function is tested first and counts as no navigator.
    return [context = std::move(context)] { return context && isUsable(context()); };
}

// In the foreground while the window is shown, whether or not it has the
// focus; always without a lifecycle.
std::function<bool()> foregroundCheck(std::shared_ptr<const AppLifecycle> lifecycle)
{
    return [lifecycle = std::move(lifecycle)] {
        const QString state = lifecycle ? lifecycle->state() : QStringLiteral("resumed");
        return state == QLatin1String("resumed") || state == QLatin1String("inactive");
    };
}

bool reviewMode()
{
    // An unready configuration service reads as mode off. The answer can turn true later in the
    // run, which is why the targeting is handed this function and not its result.
    const auto config = ready<ConfigService>();
    return config && config->derived().storeReviewMode;
}

std::optional<QString> statusWord()
{
    const UserAccount* user = currentUserAccount();
    // Nothing means that there is no account model; an account whose word is empty still gives a
    // value.
    return user ? std::optional<QString>(user->statusWord()) : std::nullopt;
}

}  // namespace

// The user's values only while someone is signed in; the uid is not part of
// the account model's face yet.
SessionPlaceholders registeredSessionPlaceholders()
{
    SessionPlaceholders values;
    if (const auto config = ready<ConfigService>())
        values.officialWeb = config->derived().officialWebDomain;
    // An account model can exist while nobody is signed in, so both are tested. The web domain
    // above does not depend on this and is filled for signed-out users too.
    if (const UserAccount* user = currentUserAccount(); user && user->isSignedIn()) {
        values.token = user->token();
        values.name = user->name();
    }
    return values;
}

std::unique_ptr<LocaleModel> makeAppLocaleModel(std::optional<QString> commandLineLanguage)
{
    LanguageSources sources;
    sources.commandLineLanguage = std::move(commandLineLanguage);
    // Handed over as a function, so the locale model can be created before the configuration
    // service or the account is there.
    sources.session = &registeredSessionPlaceholders;
    return LocaleModel::create(sources);
}

namespace {

DeviceRegistrationServices registeredDeviceServices()
{
    return {
        .appContext = registeredAppContext(), .settings = &ready<SettingsStore>, .analytics = &ready<AnalyticsService>};
}

// `placement` is taken by value because the coroutine may still run after its caller's string is
// gone. The shared pointer in its frame likewise keeps the contents service alive across the
// await.
QCoro::Task<> prepareRegisteredContentItem(QString placement)
{
    if (const auto contents = ready<WebContents>())
        co_await contents->prepareContentItem(placement);
}

// The retry timer's silent re-check. A plain function rather than a
// capturing lambda: the coroutine outlives the call that starts it.
QCoro::Task<> recheckSilently()
{
    if (const auto recheck = ready<HostRecheck>())
        co_await recheck->recheckApiHosts(true);
}

ApiHostDiscovery::Dependencies discoveryDependencies(BackendServiceOptions& options)
{
    ApiHostDiscovery::Dependencies dependencies;
    addRegisteredFoundation(dependencies);
    dependencies.configValue = &registeredConfigValue;
    // These moves empty three fields of the caller's options; `registerBackendServices` must not
    // read them after this call.
    dependencies.builtIn = std::move(options.builtIn);
    dependencies.applyCountry = std::move(options.applyCountry);
    dependencies.failedAdUnitIds = std::move(options.failedAdUnitIds);
    dependencies.tunneled = [] {
        const auto vpn = ready<VpnControl>();
        // Without a VPN control the connection counts as not tunneled.
        return vpn && vpn->isTunneled();
    };
    dependencies.userToken = &userToken;
    dependencies.recheckApiHosts = &recheckSilently;
    // The remote error log sends nothing in this client.
    return dependencies;
}

}  // namespace

SessionLinkHosts sessionLinkHostsOf(const ApiHostDiscovery& discovery)
{
    SessionLinkHosts hosts;
    hosts.apiHosts = discovery.hubHosts();
    // The current host goes to the front and is not removed from the rest: with hub hosts a and b
    // and b in use, the list is b, a, b.
    hosts.apiHosts.prepend(discovery.currentHost());
    if (const auto config = ready<ConfigService>())
        hosts.officialWeb = config->derived().officialWebDomain;
    return hosts;
}

namespace {

std::shared_ptr<ApiClient> makeClient(std::shared_ptr<ApiHostDiscovery> discovery, const QList<QSslCertificate>& roots)
{
    ApiClient::Dependencies dependencies;
    addRegisteredFoundation(dependencies);
    dependencies.hosts = discovery;
    dependencies.messageTransport =
        std::make_shared<TcpMessageTransport>(std::make_shared<DecodeSemaphore>(), &appLocale);
    // Fetched with `get` while the client is being made, which is why the client's registration
    // names the fetch registry as a dependency.
    dependencies.registry = ServiceLocator::instance().get<FetchRegistry>();
    // The configuration service is registered after the client, so both of
    // these look it up when they are called.
    dependencies.configValue = &registeredConfigValue;
    dependencies.refreshConfigByServerStamp = [] {
        const auto config = ready<ConfigService>();
        if (!config)
            return;
        RefreshConfigOptions options;
        options.useServerStamp = true;
        config->startRefresh(std::move(options));
    };
    auto client = std::make_shared<ApiClient>(std::move(dependencies));
    // The roots go in before discovery learns of the client, so no request that discovery sends
    // through it can run without them.
    client->addTrustedRoots(roots);
    // Discovery was copied into the dependencies above, not moved, so it is still usable here. It
    // receives only a raw pointer, which gives it no share in the client's lifetime and so adds no
    // ownership cycle between the two.
    discovery->setClient(client.get());
    return client;
}

// Works on its own copy of `hooks`: each field assigned below replaces what the caller gave, and
// the fields not named pass through unchanged.
ConfigHooks withBackendConfigHooks(ConfigHooks hooks, std::function<ContextPointer()> context,
                                   std::shared_ptr<const AppLifecycle> lifecycle)
{
    hooks.appContext = registeredAppContext();
    hooks.settings = &ready<SettingsStore>;
    hooks.secure = ServiceLocator::instance().get<SecureSettings>();
    hooks.hasNavigatorContext = navigatorCheck(std::move(context));
    hooks.isActive = foregroundCheck(std::move(lifecycle));
    hooks.userToken = &userToken;
    // The configuration passed in goes unused, because the menus are read through the registered
    // service. The hook therefore relies on that service already answering from the new
    // configuration when it is called.
    hooks.applyRemoteMenus = [](const RemoteConfig&) {
        startDetached(applyRemoteMenus(&registeredConfigValue), QStringLiteral("[config] remote menus"));
    };
    // Starts the load and returns at once, so the configuration service does not wait for the
    // texts. The advertisements below differ: their task is awaited and reports whether they
    // loaded.
    hooks.loadTranslations = [](const QString& language, std::optional<std::chrono::milliseconds> timeout) {
        if (const auto translations = ready<LocaleTranslations>())
            startDetached(translations->loadTranslations(timeout, language), QStringLiteral("[config] translations"));
    };
    hooks.loadAds = [](const QString& language, std::optional<std::chrono::milliseconds> timeout) -> QCoro::Task<bool> {
        const auto contents = ready<WebContents>();
        if (!contents)
            co_return false;
        const bool loaded = co_await contents->loadAds(timeout, language);
        co_return loaded;
    };
    hooks.loadTours = [](const QString& language) {
        // The inner coroutine lambda captures nothing and takes the service and the language as
        // parameters. Parameters are copied into the coroutine's frame and last until it ends,
        // whereas captures would die with the temporary lambda object at the end of this
        // statement.
        if (const auto tours = ready<Tours>())
            startDetached(
                [](std::shared_ptr<Tours> loading, QString code) -> QCoro::Task<> {
                    co_await loading->loadTours(std::nullopt, code);
                }(tours, language),
                QStringLiteral("[config] tours"));
    };
    hooks.notifyLocaleListeners = [] { Q_EMIT AppModels::instance().locale().changed(); };
    return hooks;
}

std::shared_ptr<Tours> makeTours(std::function<ContextPointer()> context)
{
    ToursHooks hooks;
    hooks.currentLanguage = [] { return AppModels::instance().locale().language(); };
    hooks.linkBases = &ContentLinkBases::current;
    hooks.userStatus = []() -> std::optional<QString> {
        const UserAccount* user = currentUserAccount();
        return user ? std::optional<QString>(user->statusWord()) : std::nullopt;
    };
    hooks.isAdmin = [] {
        const UserAccount* user = currentUserAccount();
        return user && isAdmin(*user);
    };
    hooks.images = &registeredRemoteImages;
    hooks.adPopupCount = [] {
        const auto placements = ready<AdPlacements>();
        return placements ? placements->adPopupCount() : 0;
    };
    // The shared pointer ends with the lambda, so the raw one is valid only while the locator or
    // another owner keeps the overlay. It is null while no overlay is ready.
    hooks.overlay = [] { return ready<TourOverlay>().get(); };
    hooks.locationOf = [](const QString& page) { return RouteTable::locationOf(page); };
    // Copies `context`, since `hooks.context` needs the same function below. Without a source the
    // route is opened with a null context.
    hooks.goTo = [context](const QString& page) {
        OpenRouteOptions options;
        options.reset = true;
        runGuarded(openRoute(page, context ? context() : nullptr, std::move(options)));
    };
    hooks.context = context;
    hooks.appContext = registeredAppContext();
    // Captures its own share of the app context, because `hooks` is moved into the tours on the
    // next statement.
    hooks.largeScreen = [appContext = hooks.appContext] { return appContext->isLargeScreen(); };
    return std::make_shared<Tours>(ServiceLocator::instance().get<ApiClient>(),
                                   ServiceLocator::instance().get<SettingsStore>(), std::move(hooks));
}

std::shared_ptr<WebContents> makeWebContents(std::shared_ptr<DelayTimer> timer, std::function<ContextPointer()> context)
{
    WebContentsHooks hooks;
    hooks.appContext = registeredAppContext();
    hooks.context = std::move(context);
    hooks.currentLanguage = [] { return AppModels::instance().locale().language(); };
    hooks.linkBases = &ContentLinkBases::current;
    hooks.placements = [] { return ready<AdPlacements>().get(); };
    hooks.images = &registeredRemoteImages;
    hooks.adsCacheAttempts = [] {
        const auto config = ready<ConfigService>();
        // Until the configuration service is ready the number of attempts is 4.
        return config ? config->adsCacheAttempts() : 4;
    };
    hooks.timer = std::move(timer);
    return std::make_shared<WebContents>(ServiceLocator::instance().get<ApiClient>(), std::move(hooks));
}

std::shared_ptr<LocaleTranslations> makeTranslations(std::function<void()> refreshWindowTitleAndTray,
                                                     std::function<ContextPointer()> context)
{
    TranslationHooks hooks;
    hooks.refreshWindowTitleAndTray = std::move(refreshWindowTitleAndTray);
    hooks.hasNavigatorContext = navigatorCheck(std::move(context));
    hooks.session = &registeredSessionEnd;
    // Turns the JSON value into text but keeps a missing value as nothing, so the translations can
    // tell it from an empty text.
    hooks.configValue = [](const QString& key) -> std::optional<QString> {
        const std::optional<Json> value = registeredConfigValue(key);
        return value ? std::optional<QString>(textOf(*value)) : std::nullopt;
    };
    // The translations get the model by reference, so the App's models have to outlive them.
    LocaleModel& locale = AppModels::instance().locale();
    auto translations =
        std::make_shared<LocaleTranslations>(locale, ServiceLocator::instance().get<ApiClient>(), std::move(hooks));
    // Needs the finished translations object and the configuration service, which is why the
    // registration names the latter as a dependency besides the client.
    connectLanguageReloads(locale, *ServiceLocator::instance().get<ConfigService>(), *translations);
    return translations;
}

namespace {

// The remote-image cache as the locator holds it: emptied when the
// application object ends, so that a lookup after that finds none.
struct RegisteredRemoteImages {
    // Held in a wrapper so that the cache can be destroyed while the locator still holds the
    // registered object.
    std::unique_ptr<NetworkRemoteImages> cache;
};

}  // namespace

// The remote-image cache trusts the roots the API client trusts. Its network
// manager ends with the application object, never after it.
void registerRemoteImages(ServiceLocator& locator, const QList<QSslCertificate>& roots)
{
    NetworkRemoteImages::Options options;
    options.trustedRoots = roots;
    auto registered = std::make_shared<RegisteredRemoteImages>();
    registered->cache = std::make_unique<NetworkRemoteImages>(std::move(options));
    // The connection holds the wrapper weakly and so does not prolong its life: if the locator let
    // go of it first, the lock fails and nothing is left to do. Without an application object
    // there is nothing to connect to, and the cache lives as long as the wrapper.
    if (auto* application = QCoreApplication::instance())
        QObject::connect(application, &QObject::destroyed, [held = std::weak_ptr(registered)] {
            if (const auto images = held.lock())
                images->cache.reset();
        });
    locator.registerInstance<RegisteredRemoteImages>(std::move(registered));
}

}  // namespace

ApiHostStatus apiHostStatusOf(const ApiHostDiscovery& discovery)
{
    // A snapshot that does not follow discovery afterwards. `chosen` comes from the health flag
    // while the host is filled in regardless, so a status can name a host and still not be chosen.
    return {.chosen = discovery.hostHealthy(),
            .currentHost = discovery.currentHost(),
            .official = discovery.currentIsHubHost()};
}

void recheckRegisteredApiHosts(bool reset)
{
    // The second argument is the inverse of `reset`: true calls `recheckApiHosts(false, false)`
    // and false calls `recheckApiHosts(false, true)`.
    if (const auto recheck = ready<HostRecheck>())
        runGuarded(recheck->recheckApiHosts(false, !reset));
}

ContentLinkBases ContentLinkBases::current()
{
    ContentLinkBases bases;
    // The fastest host is passed as a function, so it is worked out only if `contentApiBase` asks
    // for it. The lambda refers to the local `discovery` and is valid only during this call; it
    // must not be stored.
    if (const auto discovery = ready<ApiHostDiscovery>())
        bases.apiBase = contentApiBase(discovery->currentTransport(), discovery->currentHost(),
                                       [&discovery] { return discovery->fastestHttpHost(); });
    if (const auto config = ready<ConfigService>())
        bases.officialWebDomain = config->derived().officialWebDomain;
    bases.language = AppModels::instance().locale().language();
    return bases;
}

// `page` is copied into the lambda, which runs after this function has returned. The application
// object is the timer's context, so a call still pending when that object is destroyed is dropped.
void startTourOfPage(const QString& page)
{
    // Later, so that the page is the router's top entry and on screen when
    // the tour checks where the user is.
    QTimer::singleShot(0, QCoreApplication::instance(), [page] {
        if (const auto tours = ready<Tours>())
            runGuarded(tours->startPageTour(page));
    });
}

QList<QSslCertificate> BackendServiceOptions::certificateFileRoots()
{
    // Unset and empty are treated alike. A file that yields no certificate is logged and also
    // gives an empty list, so a wrong path does not stop the start-up.
    const QString path = qEnvironmentVariable("SSL_CERT_FILE");
    if (path.isEmpty())
        return {};
    const QList<QSslCertificate> roots = QSslCertificate::fromPath(path);
    if (roots.isEmpty())
        appLog(QStringLiteral("backend: no certificate in ") + path);
    return roots;
}

void registerBackendServices(ServiceLocator& locator, BackendServiceOptions options)
{
    // The pages read the configuration through the registered service from
    // now on; they are told so once, on the next turn.
    if (options.configChanges) {
        options.configChanges->notify();
        // Replaces a `notifyConfigChanged` the caller may have put into the hooks, and keeps its
        // own share of the changes object.
        options.configHooks.notifyConfigChanged = [changes = options.configChanges] { changes->notify(); };
    }
    // Copies the trusted roots, so it has to stay ahead of the client's registration, which moves
    // the list away. In the reverse order the image cache would be built from a moved-from list.
    registerRemoteImages(locator, options.trustedRoots);
    // Made now rather than by a factory, because the factories of the client and the configuration
    // service and the start-up hosts must all hold this same object.
    auto discovery = std::make_shared<ApiHostDiscovery>(discoveryDependencies(options));
    locator.registerInstance(discovery);
    // The dependency lists form a chain: FetchRegistry, ApiClient, ConfigService,
    // LocaleTranslations, StartupRemoteData and, from `registerHostRecheck`, HostRecheck. A new
    // `get` in a factory must not point to a type further down the chain, or the two would wait on
    // each other.
    locator.registerWithDependencies<ApiClient>(
        [discovery, roots = std::move(options.trustedRoots)] { return makeClient(discovery, roots); },
        {typeid(FetchRegistry)});
    // The lambda is not mutable, so its captured hooks are const and each run hands a copy of them
    // to the new service.
    locator.registerWithDependencies<ConfigService>(
        [discovery, hooks = std::move(options.configHooks), context = options.context, lifecycle = options.lifecycle] {
            return std::make_shared<ConfigService>(ServiceLocator::instance().get<ApiClient>(), discovery,
                                                   withBackendConfigHooks(hooks, context, lifecycle));
        },
        {typeid(ApiClient)});
    locator.registerWithDependencies<LocaleTranslations>(
        [refresh = std::move(options.refreshWindowTitleAndTray), context = options.context] {
            return makeTranslations(refresh, context);
        },
        {typeid(ApiClient), typeid(ConfigService)});
    // One MenuLists object is both registered and wrapped by MenuConfig, so a change made through
    // either is seen through the other.
    auto menus = std::make_shared<MenuLists>(registeredTargeting(), options.configChanges, &registeredConfigValue);
    locator.registerInstance(menus);
    locator.registerInstance<RemoteMenuConfig>(std::make_shared<MenuConfig>(menus, options.context));
    // The advertisement choice is the rewards subsystem's; until it registers
    // its own, no advertisement is due.
    if (!locator.isRegistered<AdPlacements>())
        locator.registerInstance<AdPlacements>(std::make_shared<NoAdPlacements>());
    locator.registerWithDependencies<WebContents>(
        [context = options.context] { return makeWebContents(std::make_shared<QtDelayTimer>(), context); },
        {typeid(ApiClient), typeid(ConfigService)});
    locator.registerWithDependencies<FaqService>(
        [] {
            FaqHooks hooks;
            // Reads the id from the context at each call instead of storing it, so a change of the
            // id there is picked up.
            hooks.appId = [appContext = registeredAppContext()] { return appContext->appId(); };
            hooks.linkBases = &ContentLinkBases::current;
            hooks.session = &registeredSessionEnd;
            return std::make_shared<FaqService>(ServiceLocator::instance().get<ApiClient>(),
                                                AppModels::instance().locale(), std::move(hooks));
        },
        {typeid(ApiClient), typeid(ConfigService)});
    locator.registerWithDependencies<Tours>([context = options.context] { return makeTours(context); },
                                            {typeid(ApiClient), typeid(SettingsStore)});
    // Discovery is passed directly, but the re-check is looked up on use, as `registerHostRecheck`
    // is a separate call that may come later. Until it is ready the lookup gives null.
    locator.registerInstance<StartupHosts>(std::make_shared<DiscoveryStartupHosts>(
        discovery, [] { return ServiceLocator::instance().readyOrNull<HostRecheck>().get(); }));
    locator.registerWithDependencies<StartupRemoteData>(
        [accesses = std::move(options.refreshAccesses), nodes = std::move(options.loadNodeList)] {
            const ServiceLocator& services = ServiceLocator::instance();
            auto data = std::make_shared<BackendStartupData>(
                services.get<ApiClient>(), services.get<ConfigService>(), services.get<LocaleTranslations>(),
                AppModels::instance().locale(),
                BackendStartupData::Services{.registration = registeredDeviceServices(),
                                             .prepareContentItem = &prepareRegisteredContentItem});
            data->setAccessLoader(accesses);
            data->setNodeListLoader(nodes);
            return data;
        },
        {typeid(ApiClient), typeid(ConfigService), typeid(LocaleTranslations)});
}

TargetingSources registeredTargeting(std::shared_ptr<const AppContext> appContext)
{
    return {.reviewMode = &reviewMode, .statusWord = &statusWord, .appContext = std::move(appContext)};
}

TargetingSources registeredTargeting()
{
    return registeredTargeting(registeredAppContext());
}

std::shared_ptr<MenuLists> registeredMenuLists()
{
    return ready<MenuLists>();
}

bool registeredFeatureEnabled(const QString& key)
{
    const auto config = ready<ConfigService>();
    // The service is tested first, so an early call answers false without fetching the context.
    return config && isFeatureEnabled(config->config(), key, BuildIdentity::of(*registeredAppContext()));
}

std::shared_ptr<SessionEnd> registeredSessionEnd()
{
    return ready<SessionEnd>();
}

std::shared_ptr<FaqService> registeredFaqService()
{
    return ready<FaqService>();
}

RemoteImages* registeredRemoteImages()
{
    const auto registered = ready<RegisteredRemoteImages>();
    // Null in two cases: nothing is registered yet, or the application object has ended and
    // emptied the wrapper. The wrapper owns the cache, so ask again at each use instead of keeping
    // the pointer.
    return registered ? registered->cache.get() : nullptr;
}

ResumeServices registeredResumeServices()
{
    // `clock` is not named here and so keeps its default, the system clock.
    return {.settings = &ready<SettingsStore>,
            .discovery = &ready<ApiHostDiscovery>,
            .recheck = &ready<HostRecheck>,
            .config = &ready<ConfigService>};
}

// An assignment here replaces what the caller put in that field, except for `rebuildTheme`, which
// is kept when given; fields not named pass through. Steps that find their service not ready end
// without effect, and those with a result answer false.
HostRecheckHooks withBackendRecheckHooks(HostRecheckHooks hooks)
{
    hooks.appContext = registeredAppContext();
    hooks.settings = &ready<SettingsStore>;
    // Switches the registered object itself, so what already holds it, such as discovery, works
    // with the new app's storage from then on.
    hooks.useSecureStorageOf = [](const QString& appId) {
        ServiceLocator::instance().get<SecureSettings>()->useOptions(SecureStorageOptions::forApp(appId));
    };
    hooks.registerDevice = []() -> QCoro::Task<> {
        // `client` stays in the coroutine's frame, so the reference given to `registerDevice` is
        // valid across the await.
        if (const auto client = ready<ApiClient>()) {
            // Named before the await: GCC 12 destroys a temporary inside a co_await twice.
            DeviceRegistrationServices services = registeredDeviceServices();
            co_await registerDevice(*client, std::move(services));
        }
    };
    // A rebuild the caller gives also tells what shows the theme.
    if (!hooks.rebuildTheme)
        hooks.rebuildTheme = &resetTheme;
    hooks.turnOffTunnel = []() -> QCoro::Task<> {
        if (const auto vpn = ready<VpnControl>())
            co_await vpn->turnOff();
    };
    hooks.clearFetchRegistry = [] {
        if (const auto client = ready<ApiClient>())
            client->registry().clear();
    };
    // Awaits the refresh instead of calling `startRefresh`, so this step ends only once the
    // refresh has.
    hooks.refreshConfig = []() -> QCoro::Task<> {
        if (const auto config = ready<ConfigService>())
            co_await config->refreshConfig();
    };
    hooks.loadTranslations = []() -> QCoro::Task<> {
        if (const auto translations = ready<LocaleTranslations>())
            co_await translations->loadTranslations();
    };
    hooks.loadStoredUser = []() -> QCoro::Task<bool> {
        UserAccount* user = currentUserAccount();
        if (!user)
            co_return false;
        // The wait has to come before the question: while the stored account is still being read,
        // a signed-in user could look signed out.
        co_await user->waitForStoredUser();
        co_return user->isSignedIn();
    };
    hooks.refreshUser = []() -> QCoro::Task<> {
        UserAccount* user = currentUserAccount();
        if (!user)
            co_return;
        // The account reports a failure as a value, but this hook's task has none to return, so
        // the failure becomes an exception for whoever awaits it. A missing account is not treated
        // as a failure.
        if (const auto failure = co_await user->refreshUser(defaultRequestTimeout))
            throw std::runtime_error("user refresh: " + failure->message.toStdString());
    };
    hooks.signOut = [](bool) -> QCoro::Task<> {
        // The account model's sign-out keeps the server's session by itself.
        if (UserAccount* user = currentUserAccount())
            co_await user->signOut();
    };
    hooks.hasPlanTimeLeft = [] {
        const UserAccount* user = currentUserAccount();
        // Zero counts as no time left: a remaining count of 1 gives true, 0 gives false, and so
        // does a missing account.
        return user && user->remainingPlanTime().count() > 0;
    };
    // Started and not awaited, so the caller goes on while the nodes load; the accesses below are
    // awaited.
    hooks.loadNodeList = [](bool withPlanTime) {
        if (const auto data = ready<StartupRemoteData>())
            runGuarded(data->loadNodeList(defaultRequestTimeout, withPlanTime));
    };
    hooks.refreshAccesses = []() -> QCoro::Task<> {
        const auto data = ready<StartupRemoteData>();
        const UserAccount* user = currentUserAccount();
        // The token is read when the step runs, so one replaced earlier in the re-check is the one
        // sent.
        if (data && user)
            co_await data->refreshAccesses(user->token(), defaultRequestTimeout);
    };
    return hooks;
}

void registerHostRecheck(ServiceLocator& locator, std::shared_ptr<HostRecheckScreens> screens, HostRecheckHooks hooks)
{
    // The hooks look their services up with `ready` and skip what is missing. Naming these four
    // types as dependencies ties the re-check to them, so its reload steps find something to work
    // on.
    locator.registerWithDependencies<HostRecheck>(
        [screens = std::move(screens), hooks = std::move(hooks)] {
            auto discovery = ServiceLocator::instance().get<ApiHostDiscovery>();
            return std::make_shared<HostRecheck>(std::make_shared<DiscoveryRecheckSource>(std::move(discovery)),
                                                 screens, withBackendRecheckHooks(hooks),
                                                 AppModels::instance().locale());
        },
        {typeid(ApiClient), typeid(ConfigService), typeid(LocaleTranslations), typeid(StartupRemoteData)});
}

}  // namespace app
