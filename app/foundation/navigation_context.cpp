/*
 * Supplies the default behaviour of a navigation context on top of its pure virtual calls, plus
 * two free helpers. Dialog answers are derived from `showDialog`; a route name is normalised,
 * checked against the route table and then handed to one stack operation, so an unknown name never
 * reaches the stack.
 */
#include "foundation/navigation_context.h"

#include "foundation/logging.h"
#include "foundation/route_names.h"
#include "foundation/router.h"

#include <QDesktopServices>
#include <QUrl>

namespace app {

QCoro::Task<DialogAnswer> NavigationContext::showDialogAnswer(DialogRequest request)
{
    // Read before `request` is moved away, so the answer does not depend on a moved-from object.
    const bool confirming = request.kind == DialogRequest::Kind::Confirm;
    // Named before it is awaited: GCC 12 destroys a temporary argument of an awaited call twice.
    QCoro::Task<std::optional<bool>> showing = showDialog(std::move(request));
    const std::optional<bool> closed = co_await std::move(showing);
    // An empty result and an explicit false both end as no answer.
    if (!closed.value_or(false))
        co_return std::nullopt;
    co_return QString::fromLatin1(confirming ? confirmAnswer : dismissAnswer);
}

std::shared_ptr<NavigationServices> NavigationContext::navigationServices() const
{
    return nullptr;
}

std::shared_ptr<AssetResolver> NavigationContext::assets() const
{
    return nullptr;
}

void NavigationContext::openNamedRoute(const QString& name, RouteOpening opening)
{
    const QString route = normaliseRouteName(name);
    if (!RouteTable::locationOf(route)) {
        appLog(QStringLiteral("open route ") + route + QStringLiteral(": no page of that name"));
        return;
    }
    // The order decides conflicts: "home" resets the stack even when `replace` is asked for, and
    // `reset` wins when both flags are set.
    if (route == QLatin1String("home") || opening.reset)
        go(route, QVariant());
    else if (opening.replace)
        replace(route, QVariant());
    else
        push(route, QVariant());
}

void NavigationContext::openLinkQuietly(const QString& link)
{
    openWebOrMailLink(link);
}

void openWebOrMailLink(const QString& link)
{
    // A link without a scheme, such as "www/page", has an empty scheme here and is refused too.
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
        appLog(QStringLiteral("open link: refused a link that is not http, https or mailto"));
        return;
    }
    QDesktopServices::openUrl(url);
}

bool isUsable(const ContextPointer& context)
{
    return context && context->isMounted();
}

}  // namespace app
