/*
 * Builds the default menus, keeps the app's current ones and feeds remote replacements to the
 * registered configuration service. Each default item passes through normaliseMenuItem, so its
 * icon, title, link and targeting reflect the moment it is built. MenuLists builds a default when
 * it is first asked for and keeps it until set replaces it and notifies the listening pages.
 * applyRemoteMenus does not touch MenuLists itself; it hands the values to RemoteMenuConfig.
 */
#include "foundation/menu_lists.h"

#include "foundation/config_values.h"
#include "foundation/logging.h"
#include "foundation/service_locator.h"
#include "foundation/targeting.h"

namespace app {

namespace {

// Makes the built-in items of one targeting.
class BuiltIn {
public:
    // Both arguments are held by reference, so a BuiltIn must not outlive them; the functions
    // below use it only within their own call.
    BuiltIn(const TargetingSources& targeting, const ConfigValueSource& values) : targeting_(targeting), values_(values)
    {}

    Json item(const char* route, Json extra = Json::object()) const
    {
        MenuItem entry = {{"route", route}};
        // Extra keys are merged before normalising and win over those already there, so a given
        // "title" or "icon" takes the place of the route's default.
        entry.update(extra);
        return normaliseMenuItem(entry, targeting_, values_);
    }

    // Excluded items stay in the list with their mark, so whoever shows it has to check
    // isMenuItemExcluded.
    Json items(std::initializer_list<const char*> routes) const
    {
        Json list = Json::array();
        for (const char* route : routes)
            list.push_back(item(route));
        return list;
    }

private:
    const TargetingSources& targeting_;
    const ConfigValueSource& values_;
};

Json withoutExcluded(const Json& group)
{
    Json kept = Json::array();
    for (const Json& entry : group)
        if (!isMenuItemExcluded(entry))
            kept.push_back(entry);
    return kept;
}

}  // namespace

bool isGroupedMenuList(MenuList list)
{
    // Readers and writers must agree on this shape: a grouped list is nested one level deeper than
    // the home bar actions and the contact list.
    return list != MenuList::HomeBarActions && list != MenuList::Contact;
}

Json defaultSideMenus(const TargetingSources& targeting, const ConfigValueSource& values)
{
    const BuiltIn menus(targeting, values);
    Json store = menus.items({"store"});
    // The coupon centre is left out altogether in review mode, not just marked as excluded.
    if (!targeting.inReviewMode())
        store.push_back(menus.item("couponCenter"));
    return Json::array({menus.items({"account"}), store, menus.items({"share", "refer"}),
                        menus.items({"contact", "topSites", "setting", "about"})});
}

Json defaultAccountMenus(const TargetingSources& targeting, const ConfigValueSource& values)
{
    const BuiltIn menus(targeting, values);
    // "login" includes the same target that the other six items exclude. When "logged-out"
    // matches, those six are hidden; when it does not, "login" is.
    const Json signedInOnly = {{"exclude", Json::array({"logged-out"})}};
    Json first = Json::array({
        menus.item("accountManage", signedInOnly),
        menus.item("myPlans", signedInOnly),
        menus.item("share", {{"title", "my_point"}, {"icon", "0xe5f9"}, {"exclude", Json::array({"logged-out"})}}),
        menus.item("unbind", signedInOnly),
        menus.item("deleteAccount", signedInOnly),
        menus.item("login", {{"include", Json::array({"logged-out"})}}),
        menus.item("logout", signedInOnly),
    });
    // Only the first group is filtered here; the other two keep their excluded items with the
    // mark.
    return Json::array(
        {withoutExcluded(first), menus.items({"setting", "share", "refer"}), menus.items({"couponCenter", "about"})});
}

Json defaultContactMenus(const TargetingSources& targeting, const ConfigValueSource& values)
{
    // This is a flat list of items without groups, as isGroupedMenuList says for Contact.
    return BuiltIn(targeting, values)
        .items({"notice", "toursReset", "repairNetwork", "faq", "liveChat", "telegram", "telegramGroup", "website",
                "backupDomain", "featureRequest", "bugReport"});
}

Json defaultHelpMenus(const TargetingSources& targeting, const ConfigValueSource& values)
{
    const BuiltIn menus(targeting, values);
    return Json::array({menus.items({"notice", "faq", "repairNetwork"}),
                        menus.items({"liveChat", "telegram", "telegramGroup"}),
                        menus.items({"website", "backupDomain"}), menus.items({"featureRequest", "bugReport"}),
                        menus.items({"toursReset"})});
}

Json defaultBottomNavbarMenus(const TargetingSources& targeting, const ConfigValueSource& values)
{
    // The single group is wrapped in an outer list to keep the grouped shape.
    return Json::array({BuiltIn(targeting, values).items({"topSites", "store", "home", "helpMenu", "accountMenu"})});
}

Json defaultMenus(MenuList list, const TargetingSources& targeting, const ConfigValueSource& values)
{
    switch (list) {
    case MenuList::Side:
        return defaultSideMenus(targeting, values);
    case MenuList::BottomBar:
        return defaultBottomNavbarMenus(targeting, values);
    case MenuList::Account:
        return defaultAccountMenus(targeting, values);
    case MenuList::Help:
        return defaultHelpMenus(targeting, values);
    case MenuList::Contact:
        return defaultContactMenus(targeting, values);
    // These actions have no built-in items, so they leave the switch and get the empty list below.
    case MenuList::HomeBarActions:
        break;
    }
    return Json::array();
}

const Json& MenuLists::list(MenuList list)
{
    // Targeting is evaluated on this first request and the result is kept, so a later change such
    // as signing in does not alter a stored list. The returned reference stays valid while other
    // lists are added, but set changes the list behind it.
    auto found = lists_.find(list);
    if (found == lists_.end())
        found = lists_.emplace(list, defaultMenus(list, targeting_, configValue_)).first;
    return found->second;
}

void MenuLists::set(MenuList list, Json value)
{
    // The value is stored before the notification so that a page reading the list in response gets
    // the new one. This also works for a list that was never read, whose default is then not
    // built.
    lists_[list] = std::move(value);
    if (changes_)
        changes_->notify();
}

std::shared_ptr<MenuLists> menuListsOr(const MenuListsSource& source)
{
    // Both an empty source and one that returns null lead to the fallback. Each such call makes a
    // separate object, so a change to one is not seen through another.
    std::shared_ptr<MenuLists> lists = source ? source() : nullptr;
    return lists ? lists : std::make_shared<MenuLists>();
}

const std::array<RemoteMenuKey, 6>& remoteMenuKeys()
{
    static const std::array<RemoteMenuKey, 6> keys = {{
        {MenuList::HomeBarActions, "home_appbar_action_menus"},
        {MenuList::Side, "menu_regions"},
        {MenuList::BottomBar, "bottom_navbar_menus"},
        {MenuList::Account, "account_menus"},
        {MenuList::Help, "help_menus"},
        {MenuList::Contact, "contact_menus"},
    }};
    return keys;
}

// The values are taken by value so that they stay alive in the coroutine while it waits for the
// setter.
QCoro::Task<> applyRemoteMenus(ConfigValueSource values)
{
    const auto setter = ServiceLocator::instance().readyOrNull<RemoteMenuConfig>();
    if (!setter) {
        appLog(QStringLiteral("remote menus: no menu configuration service registered"));
        co_return;
    }
    // Each list is awaited before the next begins, so they are applied one at a time. A key
    // without a value is passed on too, which lets the setter restore the built-in list.
    for (const RemoteMenuKey& entry : remoteMenuKeys())
        co_await setter->setMenus(entry.list, configValue(values, QLatin1String(entry.key)));
}

}  // namespace app
