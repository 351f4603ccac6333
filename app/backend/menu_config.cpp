/*
 * Turns the menus of the remote configuration into checked lists and stores them, falling back to
 * built-in or empty ones. Each remote item is normalised and then has its link checked; the checks
 * of a list run side by side and are collected in list order. Grouped lists and flat lists take
 * separate paths with different fallbacks, and both meet again in setMenus. A counter for each
 * list makes sure that a slow check cannot overwrite the result of a setter that started later.
 */
#include "backend/menu_config.h"

#include "foundation/route_opener.h"

#include <vector>

namespace app {

namespace {

// Ends the work on a menu that cannot be used; parseMenuGroups and setMenus catch it as a
// std::exception and choose the fallback.
struct UnusableMenu : std::runtime_error {
    explicit UnusableMenu(const char* why) : std::runtime_error(why) {}
};

bool isFalse(const Json& item, const char* key)
{
    const auto found = item.find(key);
    // Only the boolean false counts; a missing value, null, 0 or the text "false" does not.
    return found != item.end() && found->is_boolean() && !found->get<bool>();
}

QString routeOf(const MenuItem& item)
{
    return item.contains("route") ? textOf(item["route"]) : QString();
}

// Steps after normalising: the link check of external items, and of items
// without an icon glyph, which then get the default glyph when they open.
QCoro::Task<MenuItem> checkLinks(MenuItem item, ContextPointer context)
{
    const QString route = routeOf(item);
    if (item.contains("external") && !isFalse(item, "external")) {
        QCoro::Task<bool> asking = canOpenLink(route, context);
        const bool opens = co_await std::move(asking);
        item["valid_route"] = opens;
    }
    // An icon that is not an integer is treated like a missing one. An item with the icon "home"
    // whose route opens gets the default glyph; if the route does not open, it is left without an
    // icon.
    if (!item.contains("icon") || !item["icon"].is_number_integer()) {
        item.erase("icon");
        // The answer of the external check above is reused, so the link is not asked about twice.
        if (!item.contains("valid_route")) {
            QCoro::Task<bool> asking = canOpenLink(route, context);
            const bool opens = co_await std::move(asking);
            item["valid_route"] = opens;
        } else if (!item["valid_route"].is_boolean()) {
            throw UnusableMenu("valid_route is not a boolean");
        }
        if (item["valid_route"].get<bool>())
            item["icon"] = defaultMenuIconCodePoint;
    }
    co_return item;
}

// Awaits tasks that already run side by side (a task starts when it is made).
QCoro::Task<std::vector<MenuItem>> allOf(std::vector<QCoro::Task<MenuItem>> tasks)
{
    std::vector<MenuItem> items;
    std::exception_ptr failure;
    for (auto& task : tasks) {
        try {
            MenuItem item = co_await std::move(task);
            items.push_back(std::move(item));
        } catch (...) {
            // The loop goes on after a failure, so the remaining tasks are awaited too before the
            // exception leaves. Of several failures the last one is rethrown.
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return items;
}

Json decodedValue(const Json& value)
{
    // The value may be the menu itself or a text that holds it as JSON; both give the same result.
    if (!value.is_string())
        return value;
    try {
        return Json::parse(value.get<std::string>());
    } catch (const Json::exception&) {
        throw UnusableMenu("not JSON");
    }
}

Json kept(const std::vector<MenuItem>& items, bool dropInvalid)
{
    Json list = Json::array();
    // Excluded items go in either case. Items whose link does not open go only when dropInvalid is
    // set, which the flat lists do and the groups do not.
    for (const MenuItem& item : items)
        if (!isMenuItemExcluded(item) && !(dropInvalid && isFalse(item, "valid_route")))
            list.push_back(item);
    return list;
}

}  // namespace

QCoro::Task<MenuItem> MenuConfig::validateItem(MenuItem raw)
{
    // Normalising edits the item in place and has to come first, because checkLinks reads the
    // result.
    normaliseMenuItem(raw, lists_->targeting(), lists_->configValue());
    QCoro::Task<MenuItem> checking = checkLinks(std::move(raw), context_ ? context_() : nullptr);
    MenuItem item = co_await std::move(checking);
    co_return item;
}

QCoro::Task<Json> MenuConfig::validateFlatList(Json value)
{
    const Json list = decodedValue(value);
    if (!list.is_array())
        throw UnusableMenu("not a list");
    std::vector<QCoro::Task<MenuItem>> checks;
    for (const Json& element : list) {
        // One element of the wrong kind rejects the whole list, not just itself.
        if (!element.is_object())
            throw UnusableMenu("an item is not an object");
        checks.push_back(validateItem(element));
    }
    const std::vector<MenuItem> items = co_await allOf(std::move(checks));
    co_return kept(items, true);
}

QCoro::Task<Json> MenuConfig::parseMenuGroups(std::optional<Json> value, Json builtIn)
{
    if (!value)
        co_return builtIn;
    try {
        Json list = decodedValue(*value);
        if (!list.is_array())
            throw UnusableMenu("not a list");
        // The first element decides the shape: a flat list [a, b] becomes the single group [[a,
        // b]]. An empty list stays empty and is returned as such, not replaced by the built-in
        // menus.
        if (!list.empty() && !list[0].is_array())
            list = Json::array({list});
        // Every item of every group is checked at once; the groups are cut
        // apart again by their sizes.
        std::vector<QCoro::Task<MenuItem>> checks;
        std::vector<size_t> sizes;
        for (const Json& group : list) {
            // A group that is not a list counts as size 0, which keeps the sizes in step with the
            // groups.
            sizes.push_back(group.is_array() ? group.size() : 0);
            if (!group.is_array())
                continue;
            for (const Json& element : group) {
                if (!element.is_object())
                    throw UnusableMenu("an item is not an object");
                checks.push_back(validateItem(element));
            }
        }
        const std::vector<MenuItem> items = co_await allOf(std::move(checks));
        Json groups = Json::array();
        auto next = items.begin();
        // With the sizes 2, 0 and 3 the groups take the items 0 to 1, none, and 2 to 4; groups
        // left empty are dropped.
        for (const size_t size : sizes) {
            const Json group = kept(std::vector<MenuItem>(next, next + static_cast<std::ptrdiff_t>(size)), false);
            // Advances by the original size, since kept may have removed items from the group.
            next += static_cast<std::ptrdiff_t>(size);
            if (!group.empty())
                groups.push_back(group);
        }
        co_return groups;
    } catch (const std::exception&) {}
    // Reached after any exception above: one unusable item replaces the whole remote menu by the
    // built-in one.
    co_return builtIn;
}

QCoro::Task<Json> MenuConfig::builtInContactMenus()
{
    std::vector<QCoro::Task<MenuItem>> checks;
    // Built-in items go straight to the link check, without the normalising that remote items get.
    for (const Json& item : defaultContactMenus(lists_->targeting(), lists_->configValue()))
        checks.push_back(checkLinks(item, context_ ? context_() : nullptr));
    Json menu = Json::array();
    try {
        const std::vector<MenuItem> items = co_await allOf(std::move(checks));
        // If a check throws, the menu stays the empty list from above.
        menu = kept(items, true);
    } catch (const std::exception&) {}
    co_return menu;
}

QCoro::Task<> MenuConfig::setMenus(MenuList list, std::optional<Json> remote)
{
    // If two calls for a list get the numbers 1 and 2 and the first finishes last, it finds 2 in
    // the counter and gives up its value.
    const quint64 generation = ++generations_[list];
    Json value;
    if (isGroupedMenuList(list)) {
        Json groups =
            co_await parseMenuGroups(std::move(remote), defaultMenus(list, lists_->targeting(), lists_->configValue()));
        value = std::move(groups);
    } else {
        bool usable = false;
        if (remote) {
            try {
                Json items = co_await validateFlatList(std::move(*remote));
                value = std::move(items);
                // Set only after the check succeeded. A valid list that ends up empty counts as
                // usable, so it does not bring back the built-in contact menu.
                usable = true;
            } catch (const std::exception&) {}
        }
        if (!usable && list == MenuList::Contact) {
            Json builtIn = co_await builtInContactMenus();
            value = std::move(builtIn);
        } else if (!usable) {
            value = Json::array();
        }
    }
    // A later setter of this list began meanwhile: its value is the newer one.
    if (generations_[list] != generation)
        co_return;
    lists_->set(list, std::move(value));
}

}  // namespace app
