#include "foundation/route_names.h"

#include "foundation/logging.h"

#include <QDesktopServices>
#include <QUrl>

#include <vector>

namespace app {

namespace {

RouteOpener& opener()
{
    static RouteOpener installed;
    return installed;
}

std::function<void(const QString&)>& linkOpener()
{
    static std::function<void(const QString&)> installed;
    return installed;
}

}  // namespace

void setRouteOpener(RouteOpener next)
{
    opener() = std::move(next);
}

void setDefaultRouteOpener(RouteOpener next)
{
    if (!opener())
        opener() = std::move(next);
}

void openNamedRoute(const QString& name, RouteOpening opening)
{
    if (!opener()) {
        appLog(QStringLiteral("open route ") + name + QStringLiteral(": no route opener installed"));
        return;
    }
    opener()(name, opening);
}

void setLinkOpener(std::function<void(const QString& link)> next)
{
    linkOpener() = std::move(next);
}

void openLinkQuietly(const QString& link)
{
    if (linkOpener()) {
        linkOpener()(link);
        return;
    }
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
        appLog(QStringLiteral("open link: refused a link that is not http, https or mailto"));
        return;
    }
    QDesktopServices::openUrl(url);
}

}  // namespace app
