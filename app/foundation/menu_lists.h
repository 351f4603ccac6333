#pragma once

#include "foundation/config_values.h"
#include "foundation/menu_item.h"

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace app {

class ConfigChanges;

// The menus that the remote configuration can replace. The grouped lists hold
// a JSON list of groups, each a list of items; the others a list of items.
enum class MenuList { HomeBarActions, Side, BottomBar, Account, Help, Contact };

bool isGroupedMenuList(MenuList list);

// The built-in lists, each item written as {"route": name} (plus its extra
// keys) and normalised now with `targeting` and the links of `values`, so
// that their targeting is evaluated afresh.
Json defaultSideMenus(const TargetingSources& targeting, const ConfigValueSource& values);
Json defaultAccountMenus(const TargetingSources& targeting, const ConfigValueSource& values);
Json defaultContactMenus(const TargetingSources& targeting, const ConfigValueSource& values);
Json defaultHelpMenus(const TargetingSources& targeting, const ConfigValueSource& values);
Json defaultBottomNavbarMenus(const TargetingSources& targeting, const ConfigValueSource& values);
// The built-in value of `list`; the home app-bar actions have none of their own here.
Json defaultMenus(MenuList list, const TargetingSources& targeting, const ConfigValueSource& values);

// The app's menu lists: each starts as its built-in value (normalised with
// the lists' targeting and configuration values) on first use and is
// replaced as a whole by the configuration service. The backend's
// registration makes the app's one; the pages that show a list read it from
// the one they are handed. UI thread only.
class MenuLists {
public:
    // A replaced list is told to `changes` (none: nobody).
    explicit MenuLists(TargetingSources targeting = {}, std::shared_ptr<ConfigChanges> changes = nullptr,
                       ConfigValueSource configValue = {})
        : targeting_(std::move(targeting)), changes_(std::move(changes)), configValue_(std::move(configValue))
    {}

    const Json& list(MenuList list);
    // Replaces `list` and tells the pages that the configuration changed.
    void set(MenuList list, Json value);
    // What the lists' items are targeted by.
    const TargetingSources& targeting() const { return targeting_; }
    // The configuration's values the lists' items take their links from.
    const ConfigValueSource& configValue() const { return configValue_; }

private:
    TargetingSources targeting_;
    std::shared_ptr<ConfigChanges> changes_;
    ConfigValueSource configValue_;
    std::map<MenuList, Json> lists_;
};
// Where a page finds the app's menu lists when it builds its rows; a page
// without them (or while they give none) shows the built-in lists of its own.
using MenuListsSource = std::function<std::shared_ptr<MenuLists>()>;
// The lists `source` gives, else new built-in lists without targeting.
std::shared_ptr<MenuLists> menuListsOr(const MenuListsSource& source);

// The remote configuration keys of the lists, in the order they are applied.
struct RemoteMenuKey {
    MenuList list;
    const char* key;
};
const std::array<RemoteMenuKey, 6>& remoteMenuKeys();

// The configuration service's setters of the menu lists: each decodes and
// validates a remote value (or restores the built-in list for nothing) and
// replaces its list in the app's `MenuLists`.
class RemoteMenuConfig {
public:
    virtual ~RemoteMenuConfig() = default;
    virtual QCoro::Task<> setMenus(MenuList list, std::optional<Json> remote) = 0;
};

// Hands each remote menu value of `values` to the registered setter, in the
// order of `remoteMenuKeys`; without a registered setter nothing changes.
QCoro::Task<> applyRemoteMenus(ConfigValueSource values);

}  // namespace app
