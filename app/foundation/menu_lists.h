#pragma once

#include "foundation/menu_item.h"

#include <qcoro/qcorotask.h>

#include <array>
#include <optional>

namespace app {

// The menus that the remote configuration can replace. The grouped lists hold
// a JSON list of groups, each a list of items; the others a list of items.
enum class MenuList { HomeBarActions, Side, BottomBar, Account, Help, Contact };

bool isGroupedMenuList(MenuList list);

// The built-in lists, each item written as {"route": name} (plus its extra
// keys) and normalised now, so that their targeting is evaluated afresh.
Json defaultSideMenus();
Json defaultAccountMenus();
Json defaultContactMenus();
Json defaultHelpMenus();
Json defaultBottomNavbarMenus();
// The built-in value of `list`; the home app-bar actions have none of their own here.
Json defaultMenus(MenuList list);

// The process-wide menu lists: each starts as its built-in value on first use
// and is replaced as a whole by the configuration service.
const Json& menuList(MenuList list);
void setMenuList(MenuList list, Json value);
// Tests: every list back to "not yet used".
void resetMenuLists();

// The remote configuration keys of the lists, in the order they are applied.
struct RemoteMenuKey {
    MenuList list;
    const char* key;
};
const std::array<RemoteMenuKey, 6>& remoteMenuKeys();

// The configuration service's setters of the menu lists: each decodes and
// validates a remote value (or restores the built-in list for nothing) and
// replaces its list with `setMenuList`.
class RemoteMenuConfig {
public:
    virtual ~RemoteMenuConfig() = default;
    virtual QCoro::Task<> setMenus(MenuList list, std::optional<Json> remote) = 0;
};

// Hands each remote menu value to the registered setter, in the order of
// `remoteMenuKeys`; without a registered setter nothing changes.
QCoro::Task<> applyRemoteMenus();

// Whether the store is under review (the feature switch "app_review_switch").
bool isReviewMode();

}  // namespace app
