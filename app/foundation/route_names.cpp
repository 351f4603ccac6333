/*
 * Passes requests from menus and views to the navigation context they act on, with a fallback for
 * each when there is no context: logging, or openWebOrMailLink.
 */
#include "foundation/route_names.h"

#include "foundation/logging.h"

namespace app {

void openNamedRoute(const ContextPointer& context, const QString& name, RouteOpening opening)
{
    if (!context) {
        appLog(QStringLiteral("open route ") + name + QStringLiteral(": no context to open it on"));
        return;
    }
    context->openNamedRoute(name, opening);
}

void openLinkQuietly(const ContextPointer& context, const QString& link)
{
    if (context)
        context->openLinkQuietly(link);
    else
        openWebOrMailLink(link);
}

}  // namespace app
