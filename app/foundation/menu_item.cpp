/*
 * Turns menu entries, built in or delivered as JSON, into a uniform shape that pages can show:
 * route, icons, title key, link, colour, font size and a hidden mark. Lookups go through static
 * tables keyed by the normalised route name, and the icon also depends on the current theme.
 * Normalising stores the title untranslated, and menuTitleText translates it when it is shown,
 * using the language tables of AppModels. Targeting is decided last, after the title is known, and
 * only marks an entry as excluded without removing it.
 */
#include "foundation/menu_item.h"

#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/route_names.h"
#include "foundation/targeting.h"
#include "foundation/theme.h"
#include "foundation/version.h"

#include <QHash>

#include <vector>

namespace app {

namespace {

// One row of the icon table: the brask theme's icon, and the default theme's
// where it differs.
struct IconRow {
    int brask;
    int other;
    bool mirrored;
};

// Built once, on first use, by spreading each row over all its names. "store" and "storeVip" share
// a row, so both give 0xF37D under the brask theme and 0xE59C under another.
const QHash<QString, IconRow>& iconTable()
{
    static const QHash<QString, IconRow> table = [] {
        const std::pair<std::vector<const char*>, IconRow> rows[] = {
            {{"storeFront"}, {0xE60C, 0xE60C, false}},
            {{"country", "nodes", "nodesRegular", "nodesVip"}, {0xE3AC, 0xE3AC, false}},
            {{"menu"}, {0xE669, 0xE3DC, true}},
            {{"account", "accountMenu"}, {0xE042, 0xE043, false}},
            {{"home"}, {0xE318, 0xE318, false}},
            {{"accountManage"}, {0xF085E, 0xF085E, false}},
            {{"planUpgrade"}, {0xE694, 0xE694, false}},
            {{"myPlans"}, {0xE0A5, 0xE0A5, true}},
            {{"store", "storeVip"}, {0xF37D, 0xE59C, false}},
            {{"couponCenter", "redeem", "giftCode"}, {0xE13E, 0xE13E, false}},
            {{"share"}, {0xE45C, 0xE593, true}},
            {{"shareHistory"}, {0xEF7A, 0xEF7A, false}},
            {{"sharePoster"}, {0xE593, 0xE593, false}},
            {{"agentPage"}, {0xE11C, 0xE11C, false}},
            {{"luckySpin"}, {0xE143, 0xE143, false}},
            {{"refer"}, {0xE5C6, 0xE4A3, false}},
            {{"contact", "liveChat"}, {0xE4A9, 0xE621, false}},
            {{"faq"}, {0xF0B0, 0xF00CF, false}},
            {{"topSites"}, {0xE08F, 0xE08F, false}},
            {{"setting"}, {0xE581, 0xE57F, false}},
            {{"routingMode"}, {0xE080, 0xE080, false}},
            {{"languages"}, {0xE366, 0xE366, false}},
            {{"unbind"}, {0xF6A8, 0xF6A8, false}},
            {{"about"}, {0xE33D, 0xE33C, false}},
            {{"logout"}, {0xF88B, 0xEAAC, false}},
            {{"login"}, {0xF88A, 0xEAAB, false}},
            {{"repairNetwork"}, {0xE2F2, 0xE2F2, false}},
            {{"notice"}, {0xE450, 0xE450, false}},
            {{"toursReset"}, {0xE670, 0xE670, false}},
            {{"telegram", "telegramGroup"}, {0xF0586, 0xF0586, false}},
            {{"website"}, {0xE6DD, 0xE6DD, false}},
            {{"backupDomain"}, {0xF6DF, 0xE172, false}},
            {{"featureRequest"}, {0xE37B, 0xE37B, false}},
            {{"bugReport"}, {0xE115, 0xE115, false}},
            {{"helpMenu"}, {0xE620, 0xE620, false}},
            {{"deleteAccount"}, {0xE1B9, 0xE1B9, false}},
            {{"inAppMessage"}, {0xE3E0, 0xE3E0, false}},
        };
        QHash<QString, IconRow> built;
        // A name listed in two rows would take the later one, because insert replaces an existing
        // value.
        for (const auto& [names, row] : rows)
            for (const char* name : names)
                built.insert(QLatin1String(name), row);
        return built;
    }();
    return table;
}

// Names without a row, such as "login" and "logout", serve as their own title key. "refer" has no
// row because menuTitleKeyOf chooses its key at run time.
const QHash<QString, QString>& titleTable()
{
    static const QHash<QString, QString> table = [] {
        const std::pair<std::vector<const char*>, const char*> rows[] = {
            {{"nodes", "nodesRegular", "nodesVip"}, "menu_nodes"},
            {{"menu"}, "menu_menu"},
            {{"account", "accountMenu"}, "menu_account"},
            {{"home"}, "menu_home"},
            {{"helpMenu"}, "menu_help"},
            {{"deleteAccount"}, "menu_delete_account"},
            {{"accountManage"}, "menu_account_manage"},
            {{"planUpgrade"}, "menu_plan_upgrade"},
            {{"myPlans"}, "menu_my_plans"},
            {{"store", "storeVip"}, "menu_plan"},
            {{"couponCenter"}, "menu_coupon_center"},
            {{"redeem"}, "menu_redeem"},
            {{"share"}, "menu_share"},
            {{"shareHistory"}, "menu_history"},
            {{"sharePoster"}, "menu_share_poster"},
            {{"giftCode"}, "menu_gift_code"},
            {{"agentPage"}, "menu_agent"},
            {{"luckySpin"}, "menu_lucky_spin"},
            {{"contact"}, "menu_contact"},
            {{"faq"}, "menu_faq"},
            {{"topSites"}, "menu_top_sites"},
            {{"setting"}, "menu_settings"},
            {{"routingMode"}, "menu_routing_mode"},
            {{"languages"}, "menu_language"},
            {{"country"}, "menu_country"},
            {{"unbind"}, "menu_device_unbind"},
            {{"about"}, "menu_about"},
            {{"notice"}, "notice_contact_title"},
            {{"toursReset"}, "tours_reset"},
            {{"repairNetwork"}, "repair_network"},
            {{"liveChat"}, "online_support"},
            {{"telegram"}, "contact_telegram"},
            {{"telegramGroup"}, "contact_telegram_group"},
            {{"website"}, "contact_website"},
            {{"backupDomain"}, "backup_domain"},
            {{"featureRequest"}, "menu_feature_request"},
            {{"bugReport"}, "menu_bug_report"},
        };
        QHash<QString, QString> built;
        for (const auto& [names, key] : rows)
            for (const char* name : names)
                built.insert(QLatin1String(name), QLatin1String(key));
        return built;
    }();
    return table;
}

// The contact entries that stand for a link of the remote configuration.
const QHash<QString, QString>& configuredLinks()
{
    // Maps the route name to a configuration key, and the two often differ: "liveChat" reads
    // "live_chat_link".
    static const QHash<QString, QString> table = {
        {QStringLiteral("liveChat"), QStringLiteral("live_chat_link")},
        {QStringLiteral("telegram"), QStringLiteral("contact_telegram")},
        {QStringLiteral("telegramGroup"), QStringLiteral("contact_telegram_group")},
        {QStringLiteral("website"), QStringLiteral("contact_website")},
        {QStringLiteral("featureRequest"), QStringLiteral("feature_request_link")},
        {QStringLiteral("bugReport"), QStringLiteral("bug_report_link")},
    };
    return table;
}

// A whole integer in decimal or with a "0x" prefix.
std::optional<qint64> parseInteger(const QString& text)
{
    // "0x1F" loses its prefix and is read in base 16 as 31, and "31" is read in base 10. Empty
    // text, a bare "0x" or trailing letters give nothing. A negative decimal is accepted, so
    // callers that need a range check it themselves.
    const QString trimmed = text.trimmed();
    bool parsed = false;
    const bool hex = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const qint64 value = hex ? trimmed.mid(2).toLongLong(&parsed, 16) : trimmed.toLongLong(&parsed, 10);
    return parsed ? std::optional<qint64>(value) : std::nullopt;
}

// A missing key and a null value both read as empty text.
QString textAt(const MenuItem& item, const char* key)
{
    const auto found = item.find(key);
    return found == item.end() || found->is_null() ? QString() : textOf(*found);
}

bool has(const MenuItem& item, const char* key)
{
    const auto found = item.find(key);
    return found != item.end() && !found->is_null();
}

// Afterwards the key holds an integer code point or is absent, so text that could not be resolved
// does not stay behind for a reader that expects a number.
void setIcon(MenuItem& item, const char* key, const std::optional<MenuIcon>& icon)
{
    if (icon)
        item[key] = icon->codePoint;
    else
        item.erase(key);
}

// A targeting list; a single value counts as a list of one.
Json asList(const Json& value)
{
    return value.is_array() ? value : Json::array({value});
}

// An empty list matches nothing. An empty "exclude" therefore hides no one, while an empty
// "include" hides the entry from everyone.
bool anyMatches(const Json& targets, const TargetingSources& targeting)
{
    for (const Json& target : targets)
        if (matchesIncludeTarget(target, targeting))
            return true;
    return false;
}

std::optional<QString> optionalText(const MenuItem& item, const char* key)
{
    return has(item, key) ? std::optional<QString>(textAt(item, key)) : std::nullopt;
}

// Decides whether the entry is hidden and, on the way, rewrites "exclude" and "include" as lists
// in the item itself.
bool isExcluded(MenuItem& item, const QString& route, const QString& title, const TargetingSources& targeting)
{
    // An entry without a title has nothing to show, and the "menu" route is hidden whatever its
    // targeting says.
    bool excluded = title.isEmpty() || route == QLatin1String("menu");
    if (has(item, "exclude")) {
        // The list form is stored even when the entry is already excluded; only the matching is
        // skipped then.
        item["exclude"] = asList(item["exclude"]);
        excluded = excluded || anyMatches(item["exclude"], targeting);
    }
    if (has(item, "include")) {
        item["include"] = asList(item["include"]);
        // One matching target is enough to keep the entry; it is hidden when none matches.
        excluded = excluded || !anyMatches(item["include"], targeting);
    }
    // A missing or null bound is passed on as no value rather than as empty text.
    return excluded
        || isVersionOutsideRange(optionalText(item, "max_version"), optionalText(item, "min_version"),
                                 targeting.appContext->version());
}

}  // namespace

std::optional<MenuIcon> routeIconOf(const QString& name)
{
    const QString route = normaliseRouteName(name);
    const auto row = iconTable().constFind(route);
    // The theme is read at the time of the call, so an icon already stored in an item keeps the
    // old theme's code point until the item is normalised again.
    if (row != iconTable().constEnd())
        return MenuIcon{currentTheme().isBrask() ? row->brask : row->other, row->mirrored};
    // 0x10FFFF is the highest Unicode code point. "0xe5f9" passes as 58873, while a negative or
    // larger number gives no icon. Icons given by number are not mirrored.
    if (const std::optional<qint64> code = parseInteger(route); code && *code >= 0 && *code <= 0x10FFFF)
        return MenuIcon{int(*code), false};
    return std::nullopt;
}

QString menuTitleKeyOf(const QString& name)
{
    const QString route = normaliseRouteName(name);
    if (route == QLatin1String("refer")) {
        // The app's own title for "refer" is used only if the current language has a non-empty
        // text for it; otherwise the general key is used. The answer can therefore change with the
        // language.
        const LocaleModel& locale = AppModels::instance().locale();
        const bool hasTitle =
            !locale.tables().value(locale.language()).value(QStringLiteral("refer_app_title")).isEmpty();
        return hasTitle ? QStringLiteral("refer_app_title") : QStringLiteral("computer_refer_mobile");
    }
    return titleTable().value(route, route);
}

// The steps build on each other: the route supplies the fallback icon and title, and both route
// and title feed the exclusion at the end.
MenuItem& normaliseMenuItem(MenuItem& item, const TargetingSources& targeting, const ConfigValueSource& values)
{
    // Anything but a JSON object, such as a bare string, is replaced by an empty entry, because
    // the key lookups below need an object.
    if (!item.is_object())
        item = Json::object();
    // The local copy keeps the route name for the icon, title, link and exclusion steps, since
    // item["route"] may become a link further down.
    QString route = normaliseRouteName(textAt(item, "route"));
    item["route"] = route.toStdString();

    // The entry's own icon wins. If it is missing or cannot be resolved, the route's icon is used,
    // and failing that the key is erased.
    std::optional<MenuIcon> icon = has(item, "icon") ? routeIconOf(textAt(item, "icon")) : std::nullopt;
    if (!icon)
        icon = routeIconOf(route);
    setIcon(item, "icon", icon);
    // The trailing icon has no fallback to the route: without a usable value the entry has none.
    setIcon(item, "trailing_icon", routeIconOf(textAt(item, "trailing_icon")));

    // A "title" key that is present but empty still counts as given, so the route's title key does
    // not replace it.
    const QString title = *expandPlaceholders(has(item, "title") ? textAt(item, "title") : menuTitleKeyOf(route));
    item["title"] = title.toStdString();

    // The entry is marked external even when the configuration has no link for it; in that case
    // the route name stays in place.
    if (configuredLinks().contains(route)) {
        if (const std::optional<QString> link = configText(values, configuredLinks().value(route)))
            item["route"] = link->toStdString();
        item["external"] = true;
    }

    if (has(item, "color")) {
        // The value is kept as 64 bits because an opaque ARGB colour exceeds a signed 32-bit
        // integer: 0xFFFF0000 is 4294901760. Unreadable text is erased, so the entry has no colour
        // of its own.
        if (const std::optional<qint64> colour = parseInteger(textAt(item, "color")))
            item["color"] = *colour;
        else
            item.erase("color");
    }
    if (has(item, "font_size")) {
        bool parsed = false;
        const double size = textAt(item, "font_size").trimmed().toDouble(&parsed);
        if (parsed)
            item["font_size"] = size;
        else
            item.erase("font_size");
    }

    // The mark is present only when true, and a value that came with the input is overwritten or
    // erased, so the configuration cannot set it directly.
    if (isExcluded(item, route, title, targeting))
        item["is_excluded"] = true;
    else
        item.erase("is_excluded");
    return item;
}

bool isMenuItemExcluded(const MenuItem& item)
{
    const auto excluded = item.find("is_excluded");
    // Only a boolean true hides the entry; a missing key or a value of another type leaves it
    // visible.
    return excluded != item.end() && excluded->is_boolean() && excluded->get<bool>();
}

bool isMenuItemEnabled(const MenuItem& item)
{
    const auto valid = item.find("valid_route");
    // The default is the reverse of the exclusion mark: only a boolean false disables the entry.
    return valid == item.end() || !valid->is_boolean() || valid->get<bool>();
}

QString menuTitleText(const MenuItem& item)
{
    const QString title = textAt(item, "title");
    const LocaleModel& locale = AppModels::instance().locale();
    // A title that is not a key in the current language's table is shown as it is. Placeholders
    // are expanded after the lookup because the translated text may contain some of its own.
    const QString text = locale.tables().value(locale.language()).value(title, title);
    return *expandPlaceholders(text);
}

}  // namespace app
