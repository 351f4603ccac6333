#include "account/pages/account_pages.h"

#include "account/pages/account_manage_page.h"
#include "account/pages/account_page.h"
#include "account/pages/devices_page.h"
#include "account/pages/login_page.h"
#include "account/pages/recovery_page.h"
#include "account/pages/registration_page.h"
#include "account/pages/verification_page.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/menu_pages.h"

namespace app {

void registerAccountPages(AppRoot& root, FeatureSwitches featureEnabled)
{
    root.setPageBuilder(QStringLiteral("account"),
                        [featureEnabled](const PageRequest&) { return makeAccountPage(featureEnabled); });
    root.setPageBuilder(QStringLiteral("accountMenu"),
                        [featureEnabled](const PageRequest&) { return makeAccountMenuPage(featureEnabled); });
    root.setPageBuilder(QStringLiteral("accountManage"), [](const PageRequest&) { return makeAccountManagePage(); });
    root.setPageBuilder(QStringLiteral("login"),
                        [](const PageRequest& request) { return makeLoginPage(request.arguments); });
    root.setPageBuilder(QStringLiteral("unbind"),
                        [](const PageRequest& request) { return makeDevicesPage(request.arguments); });
    root.setPageBuilder(QStringLiteral("code"),
                        [](const PageRequest& request) { return makeRegistrationPage(request.arguments); });
    root.setPageBuilder(QStringLiteral("register"),
                        [](const PageRequest& request) { return makeVerificationPage(request.arguments); });
    root.setPageBuilder(QStringLiteral("recoverUsername"), [](const PageRequest&) { return makeRecoveryPage(); });
}

}  // namespace app
