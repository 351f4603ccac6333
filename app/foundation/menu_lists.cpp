#include "foundation/menu_lists.h"

#include "foundation/config_values.h"
#include "foundation/logging.h"
#include "foundation/service_locator.h"
#include "foundation/targeting.h"

#include <map>

namespace app {

namespace {

Json item(const char* route, Json extra = Json::object())
{
    MenuItem entry = {{"route", route}};
    entry.update(extra);
    return normaliseMenuItem(entry);
}

Json items(std::initializer_list<const char*> routes)
{
    Json list = Json::array();
    for (const char* route : routes)
        list.push_back(item(route));
    return list;
}

Json withoutExcluded(const Json& group)
{
    Json kept = Json::array();
    for (const Json& entry : group)
        if (!isMenuItemExcluded(entry))
            kept.push_back(entry);
    return kept;
}

std::map<MenuList, Json>& lists()
{
    static std::map<MenuList, Json> current;
    return current;
}

}  // namespace

bool isGroupedMenuList(MenuList list)
{
    return list != MenuList::HomeBarActions && list != MenuList::Contact;
}

bool isReviewMode()
{
    return targetingReviewMode();
}

Json defaultSideMenus()
{
    Json store = items({"store"});
    if (!isReviewMode())
        store.push_back(item("couponCenter"));
    return Json::array(
        {items({"account"}), store, items({"share", "refer"}), items({"contact", "topSites", "setting", "about"})});
}

Json defaultAccountMenus()
{
    const Json signedInOnly = {{"exclude", Json::array({"logged-out"})}};
    Json first = Json::array({
        item("accountManage", signedInOnly),
        item("myPlans", signedInOnly),
        item("share", {{"title", "my_point"}, {"icon", "0xe5f9"}, {"exclude", Json::array({"logged-out"})}}),
        item("unbind", signedInOnly),
        item("deleteAccount", signedInOnly),
        item("login", {{"include", Json::array({"logged-out"})}}),
        item("logout", signedInOnly),
    });
    return Json::array(
        {withoutExcluded(first), items({"setting", "share", "refer"}), items({"couponCenter", "about"})});
}

Json defaultContactMenus()
{
    return items({"notice", "toursReset", "repairNetwork", "faq", "liveChat", "telegram", "telegramGroup", "website",
                  "backupDomain", "featureRequest", "bugReport"});
}

Json defaultHelpMenus()
{
    return Json::array({items({"notice", "faq", "repairNetwork"}), items({"liveChat", "telegram", "telegramGroup"}),
                        items({"website", "backupDomain"}), items({"featureRequest", "bugReport"}),
                        items({"toursReset"})});
}

Json defaultBottomNavbarMenus()
{
    return Json::array({items({"topSites", "store", "home", "helpMenu", "accountMenu"})});
}

Json defaultMenus(MenuList list)
{
    switch (list) {
    case MenuList::Side:
        return defaultSideMenus();
    case MenuList::BottomBar:
        return defaultBottomNavbarMenus();
    case MenuList::Account:
        return defaultAccountMenus();
    case MenuList::Help:
        return defaultHelpMenus();
    case MenuList::Contact:
        return defaultContactMenus();
    case MenuList::HomeBarActions:
        break;
    }
    return Json::array();
}

const Json& menuList(MenuList list)
{
    auto found = lists().find(list);
    if (found == lists().end())
        found = lists().emplace(list, defaultMenus(list)).first;
    return found->second;
}

void setMenuList(MenuList list, Json value)
{
    lists()[list] = std::move(value);
    notifyConfigChanged();
}

void resetMenuLists()
{
    lists().clear();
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

QCoro::Task<> applyRemoteMenus()
{
    const auto setter = ServiceLocator::instance().readyOrNull<RemoteMenuConfig>();
    if (!setter) {
        appLog(QStringLiteral("remote menus: no menu configuration service registered"));
        co_return;
    }
    for (const RemoteMenuKey& entry : remoteMenuKeys())
        co_await setter->setMenus(entry.list, configValue(QLatin1String(entry.key)));
}

}  // namespace app
