#pragma once

#include <QString>

#include <functional>

namespace app {

// The canonical form of a target name: an exact, case-sensitive look-up in
// the alias table ("live-chat" is "liveChat"); other names come back unchanged.
// Defined with the route opener (route_opener.cpp), which owns the table.
QString normaliseRouteName(const QString& name);

// How menus and the navigation bar open their targets. The route opener of
// the app (aliases, shortcuts, actions, links) installs itself here; until it
// does, the app root opens page routes on its router.
struct RouteOpening {
    bool reset = false;
    bool replace = false;
};
using RouteOpener = std::function<void(const QString& name, RouteOpening opening)>;
void setRouteOpener(RouteOpener opener);
// Installs `opener` only when none is installed yet.
void setDefaultRouteOpener(RouteOpener opener);
void openNamedRoute(const QString& name, RouteOpening opening = {});

// How views open an external link without an analytics event. The app's link
// opener installs itself here; until then only http, https and mailto links
// go to the system.
void setLinkOpener(std::function<void(const QString& link)> opener);
void openLinkQuietly(const QString& link);

}  // namespace app
