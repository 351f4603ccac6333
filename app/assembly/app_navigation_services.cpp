/*
 * Answers what route opening asks of the running app by looking services up at the moment of the
 * call and keeping none of them, so one that is registered later is picked up by the next call.
 * Where a service is not ready, the answer falls back to an empty text, false or a default status.
 * The network repair and the account deletion go another way: they run through the hooks handed
 * over at construction.
 */
#include "assembly/app_navigation_services.h"

#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "backend/widgets/app_root_screens.h"
#include "backend/widgets/backup_domain_dialog.h"
#include "account/user_model.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/logging.h"
#include "foundation/menu_item.h"
#include "foundation/service_locator.h"
#include "foundation/startup.h"
#include "foundation/user_account.h"

namespace app {

namespace {

std::shared_ptr<ConfigService> config()
{
    return ServiceLocator::instance().readyOrNull<ConfigService>();
}

}  // namespace

QString AppNavigationServices::configText(const QString& key) const
{
    const auto service = config();
    return service ? service->config().text(key) : QString();
}

bool AppNavigationServices::nodeRegionMasking() const
{
    const auto service = config();
    return service && service->derived().nodeRegionMasking;
}

QString AppNavigationServices::anonymousStartPage() const
{
    // Before any configuration the service's own start value holds.
    const auto service = config();
    return service ? service->derived().anonymousStartPage : QString();
}

QString AppNavigationServices::menuRouteOf(const QString& name) const
{
    // The name is wrapped in a menu item with a single "route" entry, so that the route comes out
    // of the same normalisation as a menu's, with the registered targeting and configuration
    // values; the result is read back from that entry.
    MenuItem item = {{"route", name.toStdString()}};
    return textOf(normaliseMenuItem(item, registeredTargeting(), &registeredConfigValue)["route"]);
}

SessionLinkHosts AppNavigationServices::sessionLinkHosts() const
{
    const auto discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>();
    return discovery ? sessionLinkHostsOf(*discovery) : SessionLinkHosts{};
}

ApiHostStatus AppNavigationServices::apiHostStatus() const
{
    const auto discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>();
    return discovery ? apiHostStatusOf(*discovery) : ApiHostStatus{true, QString(), true};
}

void AppNavigationServices::recheckApiHosts(bool reset)
{
    recheckRegisteredApiHosts(reset);
}

bool AppNavigationServices::isSignedIn() const
{
    const UserAccount* user = currentUserAccount();
    return user && user->isSignedIn();
}

// The sign-out task goes to `runGuarded` and is not awaited here, so a caller cannot take the
// return as the end of the session.
void AppNavigationServices::signOut()
{
    const auto user = ServiceLocator::instance().readyOrNull<UserModel>();
    if (!user) {
        appLog(QStringLiteral("sign-out: the account model is not ready yet"));
        return;
    }
    // The user's own sign-out also ends the session on the server.
    runGuarded(user->signOut(false, {}));
}

void AppNavigationServices::repairNetwork(ContextPointer context)
{
    if (hooks_.repairNetwork)
        hooks_.repairNetwork(std::move(context));
}

void AppNavigationServices::requestAccountDeletion(ContextPointer context)
{
    if (hooks_.requestAccountDeletion)
        hooks_.requestAccountDeletion(std::move(context));
    else
        appLog(QStringLiteral("account deletion: no account deletion is installed yet"));
}

QCoro::Task<> AppNavigationServices::showBackupDomain(ContextPointer context)
{
    // Without a configured address the dialog shows the built-in one.
    const QString address = configText(QStringLiteral("backup_domain"));
    // Named before the await: GCC 12 destroys a lambda temporary inside a co_await twice.
    const TransientMessage show = [context](const QString& text, std::chrono::milliseconds duration) {
        // Tested at each call, not once when the lambda is made, because the context may have
        // become unusable while the dialog is open.
        if (isUsable(context))
            context->showMessage(text, duration);
    };
    BackupDomainServices services;
    // A lookup instead of a pointer: the dialog gets the analytics service that is ready when it
    // asks.
    services.analytics = [] { return ServiceLocator::instance().readyOrNull<AnalyticsService>(); };
    co_await showBackupDomainDialog(AppModels::instance().locale(), address, show, std::move(services));
}

}  // namespace app
