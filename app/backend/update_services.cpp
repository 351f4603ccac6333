/*
 * Builds the self-update, notification schedule and in-app message services and hands out the
 * callbacks that tie them to the configuration, the account, the notices and the pages.
 * Registration stores factories that run later, once the services they list are ready. Callbacks
 * look services up when they are called and cope with one that is not ready yet, so they can be
 * wired before start-up has finished. The factories and the push handler read
 * ServiceLocator::instance(), so the locator given to registerUpdateServices has to be that same
 * instance.
 */
#include "backend/update_services.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "backend/home_notices.h"
#include "backend/in_app_messages.h"
#include "backend/local_notification_schedule.h"
#include "backend/update_service.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/config_values.h"
#include "foundation/headless_start.h"
#include "foundation/launch_params.h"
#include "foundation/local_notifications.h"
#include "foundation/push_messaging.h"
#include "foundation/route_opener.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/service_registration.h"
#include "foundation/settings_store.h"
#include "foundation/user_account.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace app {

namespace {

template <typename T>
std::shared_ptr<T> ready()
{
    // Null until the service is ready, so callers test the result. The function's address also
    // serves as a hook, as in &ready<AnalyticsService>, which moves the lookup to each use.
    return ServiceLocator::instance().readyOrNull<T>();
}

// Takes the list by value: the configuration's value it came from is gone
// once the apply that called the hook has returned.
QCoro::Task<> scheduleRegistered(std::optional<QString> list)
{
    // The local shared pointer keeps the schedule alive while this coroutine is suspended. Without
    // a ready schedule the list is dropped.
    if (const auto schedule = ready<LocalNotificationSchedule>())
        co_await schedule->scheduleFromConfig(std::move(list));
}

void openLinkLogged(const QString& link, const QString& eventName, const ContextPointer& context)
{
    OpenLinkOptions options;
    options.eventName = eventName;
    // The lambda turns the Task<bool> into a Task<> and drops the result. It takes the task as a
    // parameter instead of capturing it: parameters live in the coroutine frame, while captures
    // would die with the temporary lambda.
    startDetached([](QCoro::Task<bool> opening) -> QCoro::Task<> { co_await std::move(opening); }(
                                                    openLink(link, context, std::move(options))),
                  QStringLiteral("[update] link"));
}

QString bundledPublicKeyFile()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/update_signing_public_key.pem");
}

// Runs as the locator's factory after ConfigService, SettingsStore and ApiClient are ready, so
// those three are fetched directly. Analytics is not awaited and is therefore looked up at each
// use.
std::shared_ptr<UpdateService> makeUpdateService(const UpdateServiceOptions& options)
{
    const ServiceLocator& services = ServiceLocator::instance();
    UpdateServiceDependencies dependencies;
    dependencies.appContext = registeredAppContext();
    dependencies.config = services.get<ConfigService>();
    dependencies.settings = services.get<SettingsStore>();
    dependencies.channel = options.updateChannel;
    dependencies.screens = options.screens;
    dependencies.timer = std::make_shared<QtDelayTimer>();
    // Holds a share of the client and reads the roots at each call, so a download sees the roots
    // the client has at that time.
    dependencies.trustedRoots = [client = services.get<ApiClient>()] { return client->trustedRoots(); };
    dependencies.publicKeyFile = options.publicKeyFile.isEmpty() ? bundledPublicKeyFile() : options.publicKeyFile;
    dependencies.downloadsFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); };
    dependencies.language = [appContext = dependencies.appContext] { return appContext->languageCode(); };
    // The navigation context is asked for when a link opens, not while the service is built;
    // without a supplier the link gets a null context.
    dependencies.openLink = [context = options.context](const QString& link, const QString& eventName) {
        openLinkLogged(link, eventName, context ? context() : nullptr);
    };
    dependencies.analytics = &ready<AnalyticsService>;
    return std::make_shared<UpdateService>(std::move(dependencies));
}

// Only SettingsStore is awaited before this factory runs, so the configuration may still be absent
// when refreshConfig is called; that call then does nothing.
std::shared_ptr<LocalNotificationSchedule> makeSchedule(std::shared_ptr<NotificationService> notifications)
{
    const ServiceLocator& services = ServiceLocator::instance();
    LocalNotificationHooks hooks;
    hooks.runningInBackground = &isHeadless;
    hooks.user = &currentUserAccount;
    hooks.analytics = &ready<AnalyticsService>;
    hooks.targeting = registeredTargeting();
    hooks.refreshConfig = [] {
        if (const auto config = ready<ConfigService>())
            config->startRefresh({});
    };
    return std::make_shared<LocalNotificationSchedule>(services.get<SettingsStore>(), std::move(notifications),
                                                       std::move(hooks));
}

// Messages received in the background mark their notification handled and
// refresh the configuration: the schedule's handler on the messaging
// service, once both are ready.
QCoro::Task<> installPushHandler()
{
    ServiceLocator& services = ServiceLocator::instance();
    co_await services.isReady<MessagingService>();
    co_await services.isReady<LocalNotificationSchedule>();
    const std::shared_ptr<LocalNotificationSchedule> schedule = services.get<LocalNotificationSchedule>();
    // The handler owns a share of the schedule, which therefore lives at least as long as the
    // messaging service keeps the handler.
    const PushMessageHandler handler = [schedule](PushMessage message) {
        return schedule->pushBackgroundHandler(std::move(message));
    };
    services.get<MessagingService>()->push().setBackgroundMessageHandler(handler);
}

}  // namespace

NoticeSources NoticeSources::registered(ContextPointer context)
{
    NoticeSources sources;
    sources.configText = [](const QString& key) {
        return app::configText(&registeredConfigValue, key).value_or(QString());
    };
    sources.popupDisplayLimit = [] {
        // The limit is 3 until the configuration is ready; after that its derived value is read at
        // each call.
        const auto config = ready<ConfigService>();
        return config ? config->derived().popupDisplayLimit : 3;
    };
    sources.canOpenLink = [context](QString link) { return app::canOpenLink(std::move(link), context); };
    sources.launchLink = [context](const QString& link, const QString& eventName) {
        OpenLinkOptions options;
        options.eventName = eventName;
        startDetached([](QCoro::Task<bool> launching) -> QCoro::Task<> { co_await std::move(launching); }(
                                                          app::launchLink(link, context, std::move(options))),
                      QStringLiteral("[notice] link"));
    };
    sources.user = &currentUserAccount;
    sources.updates = &ready<UpdateService>;
    // Fetched once while the sources are built, unlike the update service and the configuration,
    // which are looked up at each use.
    sources.secure = ServiceLocator::instance().get<SecureSettings>();
    return sources;
}

void fetchRegisteredInAppMessages()
{
    // Both services are needed. If either is not ready the request is dropped rather than queued,
    // and a later call has to start it again.
    const auto messages = ready<InAppMessages>();
    const auto user = ready<UserModel>();
    if (messages && user)
        startDetached(messages->fetch(user), QStringLiteral("[messages] fetch"));
}

UpdatePageServices registeredUpdatePageServices()
{
    // Passing function addresses leaves the lookup to the moment of use, so a page built early
    // still finds services that become ready later. The assets member is not named here and so
    // starts out null.
    return {.updates = &ready<UpdateService>,
            .analytics = &ready<AnalyticsService>,
            .panels = {},
            .user = &ready<UserModel>,
            .messages = &ready<InAppMessages>,
            .images = &registeredRemoteImages,
            .featureEnabled = &registeredFeatureEnabled,
            // The page registration hands the pages the root's.
            .hostActions = {},
            .configChanges = nullptr,
            .configValue = {},
            .appContext = registeredAppContext()};
}

// Sets only these two members; hooks already placed in the structure by other code stay as they
// are.
void addUpdateConfigHooks(ConfigHooks& hooks)
{
    hooks.scheduleNotifications = [](const std::optional<QString>& list) { return scheduleRegistered(list); };
    hooks.fetchInAppMessages = &fetchRegisteredInAppMessages;
}

void addUpdateAccountHooks(AccountHooks& hooks)
{
    hooks.fetchInAppMessages = &fetchRegisteredInAppMessages;
    hooks.recheckUpdateAfterDeletion = [] {
        if (const auto updates = ready<UpdateService>())
            updates->recheckAfterAccountDeletion();
    };
}

void registerUpdateServices(ServiceLocator& locator, UpdateServiceOptions options)
{
    // The options are captured by value because the factory can run after this function has
    // returned.
    locator.registerWithDependencies<UpdateService>([options] { return makeUpdateService(options); },
                                                    {typeid(ConfigService), typeid(SettingsStore), typeid(ApiClient)});
    locator.registerWithDependencies<LocalNotificationSchedule>(
        [notifications = options.notifications] { return makeSchedule(notifications); }, {typeid(SettingsStore)});
    // Tested once, at this point: MessagingService has to be registered before this call for push
    // messages to reach the schedule. The schedule is registered first because the installer waits
    // for it.
    if (locator.isRegistered<MessagingService>())
        startDetached(installPushHandler(), QStringLiteral("[notifications] push handler"));
    locator.registerWithDependencies<InAppMessages>(
        [] {
            const ServiceLocator& services = ServiceLocator::instance();
            return std::make_shared<InAppMessages>(services.get<ApiClient>(), services.get<SettingsStore>(),
                                                   registeredAppContext());
        },
        {typeid(ApiClient), typeid(SettingsStore)});
}

}  // namespace app
