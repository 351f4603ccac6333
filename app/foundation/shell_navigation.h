#pragma once

#include "foundation/json.h"
#include "foundation/menu_item.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace app {

class AssetResolver;

// One item of the shell's navigation bar: its route and its bar item.
struct NavigationItem {
    QString route;
    // The resolved image of the item's "asset" template, when it has one.
    std::optional<QString> asset;
    std::optional<MenuIcon> icon;
    QString label;
    bool operator==(const NavigationItem&) const = default;
};

// The navigation bar groups flattened into bar items, their "asset"
// templates resolved by `assets` (left out without one).
QList<NavigationItem> navigationItems(const Json& groups, const std::shared_ptr<AssetResolver>& assets);

// Whether `route` is the one the location `path` shows: "home" for "/" and
// "/home"; any other route for "/" + its name and every path under it.
bool navigationRouteMatches(const QString& route, const QString& path);

// The index of the first item whose route matches `path`, else `previous`.
int selectedNavigationIndex(const QList<NavigationItem>& items, const QString& path, int previous);

// The shell starts on "home", the third item of the built-in bar.
inline constexpr int initialNavigationIndex = 2;

}  // namespace app
