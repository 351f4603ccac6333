#include "backend/widgets/update_pages.h"

#include "backend/widgets/inbox_page.h"
#include "backend/widgets/version_page.h"
#include "foundation/widgets/app_root.h"

namespace app {

void registerUpdatePages(AppRoot& root)
{
    root.setPageBuilder(QStringLiteral("about"), [](const PageRequest&) { return makeVersionPage(); });
    root.setPageBuilder(QStringLiteral("inAppMessage"), [](const PageRequest&) { return makeInboxPage(); });
}

}  // namespace app
