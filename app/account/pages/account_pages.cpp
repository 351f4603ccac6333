/*
 * Binds account route names to builders that make a fresh page when the route opens. What a
 * builder captures by value, such as the services, the switches and the host actions, is fixed at
 * registration; what it asks of the root or of the region function is read anew at each opening.
 * Several builders hold the root by reference, so it must outlive them.
 */
#include "account/pages/account_pages.h"

#include "account/account_services.h"
#include "account/pages/account_manage_page.h"
#include "account/pages/account_page.h"
#include "account/pages/devices_page.h"
#include "account/pages/login_page.h"
#include "account/pages/recovery_page.h"
#include "account/pages/registration_page.h"
#include "account/pages/verification_page.h"
#include "account/widgets/remaining_chip.h"
#include "foundation/navigation_services.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/menu_pages.h"

namespace app {

void registerAccountPages(AppRoot& root, AccountPageServices services, FeatureSwitches featureEnabled,
                          std::function<QString()> localeRegion, UiTimerFactory timers)
{
    const ApiHostActions hostActions = root.hostActions();
    // The assets must be set before the first builder is registered, because the lambdas copy the
    // services as they stand at that point.
    services.assets = root.assets();
    root.setPageBuilder(QStringLiteral("account"), [services, featureEnabled, hostActions](const PageRequest&) {
        return makeAccountPage(services, featureEnabled, hostActions);
    });
    // The menu lists are taken once, here, while the context and the configuration value are read
    // from the root when the menu opens.
    root.setPageBuilder(QStringLiteral("accountMenu"),
                        [featureEnabled, menus = root.menuLists(), hostActions, &root](const PageRequest&) {
                            return makeAccountMenuPage(featureEnabled, root.context(), menus, hostActions,
                                                       root.configChanges(), root.configValue());
                        });
    root.setPageBuilder(QStringLiteral("accountManage"), [services, localeRegion, hostActions](const PageRequest&) {
        return makeAccountManagePage(services, localeRegion(), hostActions);
    });
    root.setPageBuilder(QStringLiteral("login"), [services, &root, hostActions](const PageRequest& request) {
        // Asked for at each opening; without navigation services the login page is built as not
        // masked.
        const std::shared_ptr<NavigationServices> navigation = root.navigationServices();
        return makeLoginPage(services, request.arguments, navigation && navigation->nodeRegionMasking(), hostActions);
    });
    root.setPageBuilder(QStringLiteral("unbind"), [services, hostActions](const PageRequest& request) {
        return makeDevicesPage(services, request.arguments, hostActions);
    });
    // The route names don't match the page names: "code" builds the registration page and
    // "register" below builds the verification page.
    root.setPageBuilder(
        QStringLiteral("code"), [services, localeRegion, &root, hostActions](const PageRequest& request) {
            return makeRegistrationPage(services, request.arguments, localeRegion(), root.context(), hostActions);
        });
    root.setPageBuilder(QStringLiteral("register"),
                        [services, localeRegion, timers, &root, hostActions](const PageRequest& request) {
                            return makeVerificationPage(services, request.arguments, localeRegion(), timers,
                                                        root.context(), hostActions);
                        });
    root.setPageBuilder(QStringLiteral("recoverUsername"), [services, hostActions](const PageRequest&) {
        return makeRecoveryPage(services, hostActions);
    });
}

QWidget* makeRegisteredRemainingChip()
{
    return makeRemainingChip(appAccountPageServices());
}

}  // namespace app
