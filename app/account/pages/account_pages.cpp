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

void registerAccountPages(AppRoot& root, FeatureSwitches featureEnabled, std::function<QString()> localeRegion)
{
    root.setPageBuilder(QStringLiteral("account"),
                        [featureEnabled](const PageRequest&) { return makeAccountPage(featureEnabled); });
    root.setPageBuilder(QStringLiteral("accountMenu"), [featureEnabled, &root](const PageRequest&) {
        return makeAccountMenuPage(featureEnabled, root.context());
    });
    root.setPageBuilder(QStringLiteral("accountManage"),
                        [localeRegion](const PageRequest&) { return makeAccountManagePage(localeRegion()); });
    root.setPageBuilder(QStringLiteral("login"), [&root](const PageRequest& request) {
        const std::shared_ptr<NavigationServices> navigation = root.navigationServices();
        return makeLoginPage(request.arguments, navigation && navigation->nodeRegionMasking());
    });
    root.setPageBuilder(QStringLiteral("unbind"),
                        [](const PageRequest& request) { return makeDevicesPage(request.arguments); });
    root.setPageBuilder(QStringLiteral("code"), [localeRegion, &root](const PageRequest& request) {
        return makeRegistrationPage(request.arguments, localeRegion(), root.context());
    });
    root.setPageBuilder(QStringLiteral("register"), [localeRegion, &root](const PageRequest& request) {
        return makeVerificationPage(request.arguments, localeRegion(), root.context());
    });
    root.setPageBuilder(QStringLiteral("recoverUsername"), [](const PageRequest&) { return makeRecoveryPage(); });
}

}  // namespace app
