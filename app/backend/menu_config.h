#pragma once

// The menus the remote configuration may replace. After every applied
// configuration each list's value is decoded, its items normalised and
// validated (link checks ask the system, all items of a value at once), and
// items that cannot work or do not apply are dropped; any problem with a
// value restores that list's built-in form. UI thread only.

#include "foundation/menu_lists.h"
#include "foundation/navigation_context.h"

#include <map>

namespace app {

// The Material icon of a validated item that had none but can be opened.
inline constexpr int defaultMenuIconCodePoint = 0xF85A;

class MenuConfig final : public RemoteMenuConfig {
public:
    // Replaces the lists of `lists`, whose targeting the items are normalised
    // with; the link checks ask the link launcher of the context `context`
    // gives at each check (none: no link opens).
    MenuConfig(std::shared_ptr<MenuLists> lists, std::function<ContextPointer()> context)
        : lists_(std::move(lists)), context_(std::move(context))
    {}

    // Replaces `list` from its configuration value (a JSON text, or nothing
    // when the key is absent). Never fails. Each list counts its setters: one
    // that ends after a later one of its list began drops its result, so an
    // older configuration never replaces a newer one.
    QCoro::Task<> setMenus(MenuList list, std::optional<Json> remote) override;

    // One item normalised and validated; throws for a "valid_route" that is
    // not a boolean on an item that needs one.
    QCoro::Task<MenuItem> validateItem(MenuItem raw);
    // The flat list of a value: the items that can be opened and apply;
    // throws for a value that is no list of objects.
    QCoro::Task<Json> validateFlatList(Json value);
    // The groups of a value (a flat list is one group), or `builtIn` for
    // nothing and for a value that cannot be used.
    QCoro::Task<Json> parseMenuGroups(std::optional<Json> value, Json builtIn);
    // The built-in contact menu with its links checked.
    QCoro::Task<Json> builtInContactMenus();

private:
    std::shared_ptr<MenuLists> lists_;
    std::function<ContextPointer()> context_;
    std::map<MenuList, quint64> generations_;
};

}  // namespace app
