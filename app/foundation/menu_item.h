#pragma once

#include "foundation/config_values.h"
#include "foundation/json.h"
#include "foundation/targeting.h"

#include <QString>

#include <optional>

namespace app {

// A menu entry is a map with the keys "route", "icon", "trailing_icon",
// "title", "external", "color", "font_size", "exclude", "include",
// "min_version", "max_version", "is_excluded", "valid_route", "trailing" and
// "asset"; the remote configuration delivers the same shape as JSON. After
// normalising, "icon" and "trailing_icon" hold code points of the Material
// Icons font, "color" an ARGB integer.
using MenuItem = Json;

// A leading or trailing icon: a code point of the Material Icons font, and
// whether it follows the text direction.
struct MenuIcon {
    int codePoint = 0;
    bool mirrored = false;
    bool operator==(const MenuIcon&) const = default;
};

// The icon of a target name under the current theme; a name outside the
// table is read as a code point (decimal or "0x" hexadecimal); nothing when
// that fails too.
std::optional<MenuIcon> routeIconOf(const QString& name);

// The title text key of a target name; an unknown name is its own key.
QString menuTitleKeyOf(const QString& name);

// Normalises `item` in place (route alias, icons, title, the link of a
// contact entry that `values` holds, colour and font size, targeting by
// `targeting`) and returns it.
MenuItem& normaliseMenuItem(MenuItem& item, const TargetingSources& targeting, const ConfigValueSource& values);

// Whether the normaliser hid the entry ("is_excluded").
bool isMenuItemExcluded(const MenuItem& item);
// Whether the entry can be tapped: its "valid_route" is not false.
bool isMenuItemEnabled(const MenuItem& item);

// The translated title of an entry: the current table's text, else the title
// itself, with placeholders expanded.
QString menuTitleText(const MenuItem& item);

}  // namespace app
