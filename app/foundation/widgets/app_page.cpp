/*
 * Retranslates a widget only if it is an AppPage; others and null are passed over.
 */
#include "foundation/widgets/app_page.h"

namespace app {

void retranslatePage(QWidget* page)
{
    if (auto* appPage = qobject_cast<AppPage*>(page))
        appPage->retranslate();
}

}  // namespace app
