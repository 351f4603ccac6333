#pragma once

#include "foundation/navigation_context.h"

#include <QString>

namespace app {

// The canonical form of a target name: an exact, case-sensitive look-up in
// the alias table ("live-chat" is "liveChat"); other names come back unchanged.
// Defined with the route opener (route_opener.cpp), which owns the table.
QString normaliseRouteName(const QString& name);

// How menus, the navigation bar and views open their targets: on the
// context they act on (see NavigationContext::openNamedRoute); without one
// the name is logged and nothing opens.
void openNamedRoute(const ContextPointer& context, const QString& name, RouteOpening opening = {});

// How views open an external link without an analytics event: on the
// context they act on; without one only http, https and mailto links go to
// the system.
void openLinkQuietly(const ContextPointer& context, const QString& link);

}  // namespace app
