/*
 * Completes the given services with the app root's own sources, then registers one builder for
 * each of the two pages.
 */
#include "backend/widgets/update_pages.h"

#include "backend/widgets/inbox_page.h"
#include "backend/widgets/version_page.h"
#include "foundation/widgets/app_root.h"

namespace app {

void registerUpdatePages(AppRoot& root, UpdatePageServices services)
{
    // These four are set before the lambdas below copy `services`; a value assigned after that
    // would not reach the pages.
    services.hostActions = root.hostActions();
    services.configChanges = root.configChanges();
    services.configValue = root.configValue();
    services.assets = root.assets();
    root.setPageBuilder(QStringLiteral("about"), [services](const PageRequest&) { return makeVersionPage(services); });
    root.setPageBuilder(QStringLiteral("inAppMessage"),
                        [services, &root](const PageRequest&) { return makeInboxPage(services, root.context()); });
}

}  // namespace app
