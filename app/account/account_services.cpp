/*
 * Wires the account subsystem into the service locator and offers entry points for its neighbours.
 * Registration makes the user model out of the access model and other services, then hands both
 * models to AppModels through lookups. The remaining functions find their services at the moment
 * of use and do without those not ready yet. The reload helpers log a failed configuration refresh
 * instead of passing it on, so a sign-in can go ahead without it.
 */
#include "account/account_services.h"

#include "account/account_vpn.h"
#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "backend/web_contents.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/secure_settings.h"
#include "foundation/service_registration.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"

namespace app {

void registerAccountServices(ServiceLocator& locator, std::shared_ptr<VpnController> controller, AccountHooks hooks)
{
    locator.registerWithDependencies<AccessModel>(
        [] { return std::make_shared<AccessModel>(ServiceLocator::instance().get<ApiClient>()); }, {typeid(ApiClient)});
    locator.registerWithDependencies<UserModel>(
        [controller = std::move(controller), hooks = std::move(hooks)] {
            const ServiceLocator& services = ServiceLocator::instance();
            UserModelServices account;
            account.client = services.get<ApiClient>();
            account.settings = services.get<SettingsStore>();
            account.access = services.get<AccessModel>();
            account.secure = services.get<SecureSettings>();
            // Looked up at each call instead of once here, since analytics is not among the
            // dependencies listed below and may not be ready when the user model is made.
            account.analytics = [] { return ServiceLocator::instance().readyOrNull<AnalyticsService>(); };
            account.sessionEnd = [] { return ServiceLocator::instance().readyOrNull<SessionEnd>().get(); };
            if (controller)
                account.vpn = std::make_shared<ControllerAccountVpn>(controller);
            // Copied, not moved: the captured hooks are const in this lambda, and a further run of
            // the factory would need them again.
            account.hooks = hooks;
            account.configValue = &registeredConfigValue;
            return std::make_shared<UserModel>(std::move(account));
        },
        {typeid(ApiClient), typeid(AccessModel), typeid(SettingsStore), typeid(AppSecureAccount)});
    // UserAccount resolves to whatever the locator gives for UserModel, so asking for either type
    // leads to the same registration.
    locator.registerWithDependencies<UserAccount>([] { return ServiceLocator::instance().get<UserModel>(); },
                                                  {typeid(UserModel)});
    AppModels::instance().setUserFactory([] { return ServiceLocator::instance().readyOrNull<UserAccount>(); });
    AppModels::instance().setAccessFactory([] { return ServiceLocator::instance().readyOrNull<AccessModel>(); });
}

AccountPageServices appAccountPageServices()
{
    AccountPageServices services;
    // The lookups run when a page calls them, so one may give null now and a service later; a page
    // has to test the result at each use.
    services.user = [] { return ServiceLocator::instance().readyOrNull<UserModel>(); };
    services.analytics = [] { return ServiceLocator::instance().readyOrNull<AnalyticsService>(); };
    services.contents = [] { return ServiceLocator::instance().readyOrNull<WebContents>(); };
    services.config = [] { return ServiceLocator::instance().readyOrNull<ConfigService>(); };
    services.settings = [] { return ServiceLocator::instance().readyOrNull<SettingsStore>(); };
    services.vpn = [] { return ServiceLocator::instance().readyOrNull<VpnController>(); };
    services.client = [] { return ServiceLocator::instance().readyOrNull<ApiClient>(); };
    services.secure = [] { return ServiceLocator::instance().readyOrNull<SecureSettings>(); };
    services.configValue = &registeredConfigValue;
    services.context = &registeredAppContext;
    return services;
}

std::optional<VpnUser> currentVpnUser()
{
    const auto model = ServiceLocator::instance().readyOrNull<UserModel>();
    // A model that isn't ready and a missing user look the same to the caller. A user without a
    // name or uid still gives a record, with empty texts in their place.
    if (!model || !model->current())
        return std::nullopt;
    const User& user = *model->current();
    return VpnUser{user.token, user.name.value_or(QString()), user.uid.value_or(QString())};
}

// `what` is kept as a bare pointer across the waits, so its text must outlive the task, as a
// string literal does.
QCoro::Task<> reloadForNewSession(QString token, const char* what, std::function<void()> whileLoading)
{
    using namespace std::chrono_literals;
    auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
    const auto model = ServiceLocator::instance().readyOrNull<UserModel>();
    AccessModel* access = model ? model->accessModel() : nullptr;
    RefreshConfigOptions refresh;
    refresh.minInterval = 60s;
    std::optional<QCoro::Task<RefreshOutcome>> configured;
    // QCoro tasks start running when they are created, so both refreshes are under way before
    // `whileLoading` is called and before either is awaited.
    if (config)
        configured.emplace(config->refreshConfig(refresh));
    std::optional<QCoro::Task<>> accesses;
    if (access)
        accesses.emplace(access->refreshAccesses(token));
    if (whileLoading)
        whileLoading();
    // AccessModel deals with failed access requests itself, so this mainly catches configuration
    // errors; the task then ends normally.
    try {
        if (configured)
            co_await std::move(*configured);
        if (accesses)
            co_await std::move(*accesses);
    } catch (const std::exception& error) {
        qWarning("%s reload after sign-in: %s", what, error.what());
    }
}

QCoro::Task<> refreshConfigurationOnce(const char* what)
{
    using namespace std::chrono_literals;
    const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
    if (!config)
        co_return;
    RefreshConfigOptions refresh;
    refresh.minInterval = 60s;
    try {
        QCoro::Task<RefreshOutcome> refreshing = config->refreshConfig(refresh);
        co_await std::move(refreshing);
    } catch (const std::exception& error) {
        qWarning("%s configuration: %s", what, error.what());
    }
}

QCoro::Task<> refreshRegisteredAccesses(QString token, std::chrono::milliseconds limit)
{
    // The pointer declared in the condition lives until the wait is over and so keeps the model
    // alive. If a refresh is already running, the call returns at once without loading for
    // `token`.
    if (const auto access = ServiceLocator::instance().readyOrNull<AccessModel>())
        co_await access->refreshAccesses(std::move(token), limit);
}

}  // namespace app
