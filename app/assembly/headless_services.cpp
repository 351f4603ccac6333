/*
 * Runs the steps of a headless start over the registered services. `startServices` comes first,
 * since the other methods find their services through the locator it fills. A query whose service
 * is not ready answers with an empty value or false, and the re-check then does nothing.
 */
#include "assembly/headless_services.h"

#include "account/user_model.h"
#include "assembly/app_services.h"
#include "backend/api_host_discovery.h"
#include "backend/config_service.h"
#include "backend/host_recheck.h"
#include "connection/vpn_controller.h"
#include "foundation/app_context.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/service_registration.h"
#include "foundation/vpn_control.h"

namespace app {

// The coroutine reads members after its await, so this object has to outlive the task. The app
// context is set up last because it needs the settings service registered by then; an empty device
// reader gives a default `DeviceInfo`.
QCoro::Task<> RegisteredHeadlessServices::startServices()
{
    auto registering = registerServices(registrations_);
    co_await registering;
    ServiceLocator::instance().registerInstance<VpnControl>(vpn_);
    setUpAppContext(*ServiceLocator::instance().get<SecureSettings>(), deviceInfo_ ? deviceInfo_() : DeviceInfo{},
                    appConnectionFacts(*vpn_));
}

// The model is asked for only to have it made, so the result is discarded.
QCoro::Task<> RegisteredHeadlessServices::loadStoredState()
{
    // The account model restores the stored user when it is made.
    (void)ServiceLocator::instance().get<UserModel>();
    if (const auto discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>())
        co_await discovery->loadStoredHostLists();
}

QString RegisteredHeadlessServices::currentApiHost() const
{
    const auto discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>();
    return discovery ? discovery->currentHost() : QString();
}

bool RegisteredHeadlessServices::userIsAdmin() const
{
    const auto user = ServiceLocator::instance().readyOrNull<UserModel>();
    return user && user->hasRole(QStringLiteral("admin"));
}

QStringList RegisteredHeadlessServices::storedApiHosts() const
{
    const auto discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>();
    return discovery ? discovery->storedHubHosts() : QStringList();
}

QCoro::Task<bool> RegisteredHeadlessServices::refreshConfig(QString host, QString state)
{
    const auto config = ServiceLocator::instance().readyOrNull<ConfigService>();
    // A service that is not ready gives the same false as a refresh that failed.
    if (!config)
        co_return false;
    RefreshConfigOptions options;
    options.host = host;
    options.state = state;
    // A saved copy is no answer of this host: the next host is tried.
    options.useSavedCopyOnError = false;
    const RefreshOutcome outcome = co_await config->refreshConfig(options);
    co_return outcome.succeeded();
}

QCoro::Task<> RegisteredHeadlessServices::recheckApiHosts()
{
    if (const auto recheck = ServiceLocator::instance().readyOrNull<HostRecheck>())
        co_await recheck->recheckApiHosts(true);
}

}  // namespace app
