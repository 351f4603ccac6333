#include "account/pages/account_pages.h"

#include "account/pages/devices_page.h"
#include "account/pages/login_page.h"
#include "account/pages/recovery_page.h"
#include "foundation/widgets/app_root.h"

namespace app {

void registerAccountPages(AppRoot& root)
{
    root.setPageBuilder(QStringLiteral("login"), [](const PageRequest& request) { return makeLoginPage(request.arguments); });
    root.setPageBuilder(QStringLiteral("unbind"),
                        [](const PageRequest& request) { return makeDevicesPage(request.arguments); });
    root.setPageBuilder(QStringLiteral("recoverUsername"), [](const PageRequest&) { return makeRecoveryPage(); });
}

}  // namespace app
