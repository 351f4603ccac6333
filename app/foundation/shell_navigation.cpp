/*
 * Turns the grouped menu JSON into one flat list of bar items and finds the item that belongs to a
 * location. Malformed groups and entries are skipped, so an index counts the items kept, not the
 * positions in the JSON.
 */
#include "foundation/shell_navigation.h"

#include "foundation/asset_paths.h"

namespace app {

QList<NavigationItem> navigationItems(const Json& groups, const std::shared_ptr<AssetResolver>& assets)
{
    QList<NavigationItem> items;
    if (!groups.is_array())
        return items;
    for (const Json& group : groups) {
        if (!group.is_array())
            continue;
        for (const Json& entry : group) {
            if (!entry.is_object())
                continue;
            NavigationItem item;
            item.route = textOf(entry.value("route", Json("")));
            if (assets && entry.contains("asset") && entry["asset"].is_string())
                item.asset = assets->resolveThemedAsset(textOf(entry["asset"]));
            if (entry.contains("icon") && entry["icon"].is_number_integer())
                item.icon = MenuIcon{entry["icon"].get<int>(), false};
            item.label = menuTitleText(entry);
            items.append(item);
        }
    }
    return items;
}

bool navigationRouteMatches(const QString& route, const QString& path)
{
    if (route == QLatin1String("home"))
        return path == QLatin1String("/") || path == QLatin1String("/home");
    // The slash after the name keeps longer names apart: "plans" matches "/plans" and "/plans/3"
    // but not "/plans2".
    const QString own = QLatin1Char('/') + route;
    return path == own || path.startsWith(own + QLatin1Char('/'));
}

int selectedNavigationIndex(const QList<NavigationItem>& items, const QString& path, int previous)
{
    for (int i = 0; i < items.size(); ++i)
        if (navigationRouteMatches(items[i].route, path))
            return i;
    // A location outside the bar keeps the earlier selection; `previous` is returned unchecked.
    return previous;
}

}  // namespace app
