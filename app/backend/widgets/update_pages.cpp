#include "backend/widgets/update_pages.h"

#include "backend/update_services.h"
#include "backend/widgets/inbox_page.h"
#include "backend/widgets/version_page.h"
#include "foundation/widgets/app_root.h"

namespace app {

void registerUpdatePages(AppRoot& root)
{
    root.setPageBuilder(QStringLiteral("about"),
                        [](const PageRequest&) { return makeVersionPage(registeredUpdatePageServices()); });
    root.setPageBuilder(QStringLiteral("inAppMessage"),
                        [](const PageRequest&) { return makeInboxPage(registeredUpdatePageServices()); });
}

}  // namespace app
