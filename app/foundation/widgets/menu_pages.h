#pragma once

#include "foundation/api_host_status.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/menu_lists.h"
#include "foundation/navigation_context.h"

#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;

namespace app {

// A page made afresh from the menu lists, the configuration and the user by
// `makeFrame` whenever the language changes or `changes` tells of a new
// configuration; it keeps its scroll position when the frame's scroll area
// is `menuScrollArea`.
QWidget* makeMenuListPage(std::function<QWidget*()> makeFrame, std::shared_ptr<ConfigChanges> changes);
// The scroll area of such a frame (objectName "menu_scroll"), over `content`.
QScrollArea* menuScrollArea(QWidget* content);

// The pages below show the lists of `menus` as they are whenever the page is
// made afresh, as `changes` tells of a new configuration (none: only on a
// new language), sized by the menu sizes of `configValue` (empty: the
// built-in sizes).

// The side menu (route "menu"): the brand image as title, the side menu
// groups with a gap of menu_region_margin between them, and the sign-in or
// sign-out row "route_action" at the bottom. Rows are keyed "menu_" + route
// and open their routes on `context`, as do the rows and tiles below.
// Each of these pages hands `hostActions` to its frame.
QWidget* makeSideMenuPage(ContextPointer context, std::shared_ptr<MenuLists> menus, ApiHostActions hostActions = {},
                          std::shared_ptr<ConfigChanges> changes = nullptr, ConfigValueSource configValue = {});

// The account menu (route "accountMenu"): the badge of the user's plan and
// the greeting, then one section per non-empty group of the account menu;
// "deleteAccount" only while the switch "acc_deletion_status" of
// `featureEnabled` is on, asked whenever the page is made afresh. The user's
// status is refreshed when its last load is older than a minute by `clock`.
QWidget* makeAccountMenuPage(FeatureSwitches featureEnabled, ContextPointer context, std::shared_ptr<MenuLists> menus,
                             ApiHostActions hostActions = {}, std::shared_ptr<ConfigChanges> changes = nullptr,
                             ConfigValueSource configValue = {}, const Clock& clock = systemClock());

// The contact page (route "contact"): the contact menu as a wrap of tiles
// "contact_" + title key, each opening its route.
QWidget* makeContactPage(ContextPointer context, std::shared_ptr<MenuLists> menus, ApiHostActions hostActions = {},
                         std::shared_ptr<ConfigChanges> changes = nullptr, ConfigValueSource configValue = {});

}  // namespace app
