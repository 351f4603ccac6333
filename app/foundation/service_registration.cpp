/*
 * Brings up the long-lived services at start-up and reports progress along the way. It fills in
 * whatever the caller left out, registers services so that each comes after those it depends on,
 * and then waits for all of them. Factories run while registration goes on, with the locator
 * holding back those whose dependencies are not ready. The function can run again in the same
 * process: the settings store is then reloaded in place, while the other services registered here
 * are replaced.
 */
#include "foundation/service_registration.h"

#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/fetch_registry.h"
#include "foundation/logging.h"
#include "foundation/package_info.h"
#include "foundation/secure_settings.h"
#include "foundation/file_secure_storage.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/startup_state.h"

namespace app {

namespace {

// Used when the store is already registered: it loads the existing object again, so holders of
// that object keep a valid one. Progress passes 4 to 6 here, where a first registration reports 3.
QCoro::Task<> reloadSettingsStore(ServiceLocator& locator, StartupProgress& progress)
{
    progress.set(4);
    co_await locator.isReady<SettingsStore>();
    co_await startupTrace(QStringLiteral("Ir:S"));
    progress.set(5);
    locator.get<SettingsStore>()->load(false);
    co_await startupTrace(QStringLiteral("Irc:S"));
    progress.set(6);
}

QCoro::Task<std::shared_ptr<AnalyticsService>> makeAnalyticsService()
{
    // `get` throws when there is no instance, so this factory must stay registered with
    // PackageInfo as a dependency.
    co_return co_await AnalyticsService::create(*ServiceLocator::instance().get<PackageInfo>());
}

QCoro::Task<std::shared_ptr<MessagingService>> makeMessagingService()
{
    // Push messaging has no token on this platform.
    co_return std::make_shared<MessagingService>(std::make_shared<NoPushMessaging>());
}

template <typename T>
QCoro::Task<> awaitAndTrace(ServiceLocator& locator, const char* code)
{
    co_await locator.isReady<T>();
    co_await startupTrace(QStringLiteral("ir ") + QLatin1String(code));
}

}  // namespace

QCoro::Task<> registerServices(ServiceRegistrations registrations)
{
    ServiceLocator& locator = ServiceLocator::instance();
    // Without this a second run would throw at the first type that is already registered.
    locator.setAllowReassignment(true);

    if (!registrations.progress)
        registrations.progress = std::make_shared<StartupProgress>();
    // The reference stays valid across suspensions because `registrations` is a by-value parameter
    // kept in the coroutine's frame.
    StartupProgress& progress = *registrations.progress;
    if (!registrations.supportDirectory)
        registrations.supportDirectory = std::make_shared<AppSupportDirectory>();
    const std::optional<QString> supportDirectory = registrations.supportDirectory->path();
    progress.set(2);
    // Aliasing an empty pointer gives a non-null shared_ptr that owns nothing, so the singleton is
    // never deleted through it.
    if (!registrations.appContext)
        registrations.appContext = std::shared_ptr<AppContext>(std::shared_ptr<AppContext>(), &AppContext::instance());
    locator.registerInstance(registrations.appContext);
    // A later run takes over the earlier object, and with it the storage and the options in force,
    // unless the caller supplies another.
    if (!registrations.secure && locator.isRegistered<SecureSettings>())
        registrations.secure = locator.get<SecureSettings>();
    if (!registrations.secure)
        registrations.secure =
            std::make_shared<SecureSettings>(std::make_shared<FileSecureStorage>(FileSecureStorage::defaultRoot()));
    locator.registerInstance(registrations.secure);

    setUpLoggers(supportDirectory);
    co_await startupTrace(QStringLiteral("SDpgc"));

    if (locator.isRegistered<SettingsStore>()) {
        co_await reloadSettingsStore(locator, progress);
    } else {
        // The final `true` means that a finished factory is not enough: the entry becomes ready
        // only once `signalReady` has also been called for SettingsStore. Everything that depends
        // on the store waits for that.
        locator.registerAsync<SettingsStore>([secure = registrations.secure] { return SettingsStore::create(secure); },
                                             {}, true);
        progress.set(3);
    }
    co_await startupTrace(QStringLiteral("RSc"));
    progress.set(7);

    locator.registerAsync<PackageInfo>(&PackageInfo::load);
    progress.set(7.1);
    locator.registerInstance(std::make_shared<FetchRegistry>());
    progress.set(7.2);
    locator.registerAsync<AnalyticsService>(&makeAnalyticsService, {typeid(PackageInfo)});
    progress.set(7.3);
    // The VPN controller joins here, after the settings store.
    if (registrations.vpnController)
        registrations.vpnController(locator);
    progress.set(8);
    // The app id is read only when the settings store is ready, not at registration. Until then
    // `secure` keeps its previous options, so a ready AppSecureAccount tells dependants that the
    // switch to the app's own account has been made.
    locator.registerWithDependencies<AppSecureAccount>(
        [context = registrations.appContext, secure = registrations.secure] {
            secure->useOptions(SecureStorageOptions::forApp(context->appId()));
            return std::make_shared<AppSecureAccount>();
        },
        {typeid(SettingsStore)});
    locator.registerAsync<MessagingService>(&makeMessagingService, {typeid(AppSecureAccount)});
    // The extra steps come after the registrations above, so they can name those services as
    // dependencies, and before the final wait, which therefore covers what they register.
    for (const ServiceRegistration& step : registrations.steps)
        step(locator);

    // The factories are already under way, so this order fixes only the order of the traces. A
    // failed service throws here and ends start-up before progress reaches 9.
    co_await awaitAndTrace<SettingsStore>(locator, "PS");
    co_await awaitAndTrace<PackageInfo>(locator, "PI");
    co_await awaitAndTrace<AnalyticsService>(locator, "A");
    co_await awaitAndTrace<AppSecureAccount>(locator, "FSS");
    co_await awaitAndTrace<MessagingService>(locator, "NRA");

    // Covers the services not awaited by name above, such as those added by the extra steps.
    co_await locator.allReady();
    co_await startupTrace(QStringLiteral("Iarc"));
    progress.set(9);
}

}  // namespace app
