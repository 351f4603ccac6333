#include "account/pages/account_pages.h"

#include "account/pages/account_manage_page.h"
#include "account/pages/account_page.h"
#include "account/pages/devices_page.h"
#include "account/pages/login_page.h"
#include "account/pages/recovery_page.h"
#include "account/pages/registration_page.h"
#include "account/pages/verification_page.h"
#include "foundation/navigation_services.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/menu_pages.h"

namespace app {

void registerAccountPages(AppRoot& root, FeatureSwitches featureEnabled, std::function<QString()> localeRegion,
                          UiTimerFactory timers)
{
    const ApiHostActions hostActions = root.hostActions();
    root.setPageBuilder(QStringLiteral("account"), [featureEnabled, hostActions](const PageRequest&) {
        return makeAccountPage(featureEnabled, hostActions);
    });
    root.setPageBuilder(QStringLiteral("accountMenu"),
                        [featureEnabled, menus = root.menuLists(), hostActions, &root](const PageRequest&) {
                            return makeAccountMenuPage(featureEnabled, root.context(), menus, hostActions,
                                                       root.configChanges());
                        });
    root.setPageBuilder(QStringLiteral("accountManage"), [localeRegion, hostActions](const PageRequest&) {
        return makeAccountManagePage(localeRegion(), hostActions);
    });
    root.setPageBuilder(QStringLiteral("login"), [&root, hostActions](const PageRequest& request) {
        const std::shared_ptr<NavigationServices> navigation = root.navigationServices();
        return makeLoginPage(request.arguments, navigation && navigation->nodeRegionMasking(), hostActions);
    });
    root.setPageBuilder(QStringLiteral("unbind"), [hostActions](const PageRequest& request) {
        return makeDevicesPage(request.arguments, hostActions);
    });
    root.setPageBuilder(QStringLiteral("code"), [localeRegion, &root, hostActions](const PageRequest& request) {
        return makeRegistrationPage(request.arguments, localeRegion(), root.context(), hostActions);
    });
    root.setPageBuilder(
        QStringLiteral("register"), [localeRegion, timers, &root, hostActions](const PageRequest& request) {
            return makeVerificationPage(request.arguments, localeRegion(), timers, root.context(), hostActions);
        });
    root.setPageBuilder(QStringLiteral("recoverUsername"),
                        [hostActions](const PageRequest&) { return makeRecoveryPage(hostActions); });
}

}  // namespace app
