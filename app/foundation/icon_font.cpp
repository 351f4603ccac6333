/*
 * Turns the app's icon numbers into text for the installed icon font in two lookups: a fixed table
 * gives the icon's name, and a list read from the font package gives that name's code point in the
 * font. Both tables are built on first use and kept for the life of the process. A miss in either
 * lookup travels on as an empty optional and ends as an empty text, so callers need no error
 * handling of their own.
 */
#include "foundation/icon_font.h"

#include "foundation/logging.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <map>

namespace app {

namespace {

// The name of each icon the app draws, by the toolkit's code point. Menu
// routes, dialogs, the page frame and the crash page use these; a code point
// the remote configuration sends that is missing here draws nothing.
const std::map<int, const char*>& appIconNames()
{
    // The map sorts by code point, so entries may be written in any order and `appIconCodePoints`
    // still returns them ascending. Each code point may stand here once: of two entries with the
    // same key only one would be kept. Several code points may share a name.
    static const std::map<int, const char*> names = {
        {0xE038, "access_alarm"},
        {0xE042, "account_box"},
        {0xE043, "account_circle"},
        {0xE047, "add"},
        {0xE080, "alt_route"},
        {0xE08F, "apps"},
        {0xE092, "arrow_back"},
        {0xE093, "arrow_back_ios"},
        {0xE09F, "arrow_forward"},
        {0xE0A0, "arrow_upward"},
        {0xE0A5, "assignment"},
        {0xE115, "bug_report"},
        {0xE11C, "business_center"},
        {0xE13E, "card_giftcard"},
        {0xE143, "casino"},
        {0xE156, "check"},
        {0xE158, "check_box_outline_blank"},
        {0xE159, "check_circle"},
        {0xE15A, "check_circle_outline"},
        {0xE15F, "chevron_right"},
        {0xE16A, "close"},
        {0xE190, "content_copy"},
        {0xE172, "cloud_download"},
        {0xE1A1, "credit_score"},
        {0xE1B9, "delete"},
        {0xE21A, "edit"},
        {0xE237, "error"},
        {0xE238, "error_outline"},
        {0xE245, "expand_less"},
        {0xE246, "expand_more"},
        {0xE2F2, "handyman"},
        {0xE30B, "help_outline"},
        {0xE318, "home"},
        {0xE325, "hourglass_empty"},
        {0xE33C, "info"},
        {0xE33D, "info_outline"},
        {0xE366, "language"},
        {0xE37B, "lightbulb"},
        {0xE389, "local_activity"},
        {0xE39C, "local_offer"},
        {0xE3AC, "location_pin"},
        {0xE3DC, "menu"},
        {0xE3E0, "message"},
        {0xE450, "notifications_active"},
        {0xE45C, "open_in_new"},
        {0xE491, "person"},
        {0xE496, "person_off"},
        {0xE4A3, "phone_android"},
        {0xE4A9, "phone_in_talk"},
        {0xE4E3, "power_settings_new"},
        {0xE4F0, "public"},
        {0xE514, "refresh"},
        {0xE516, "remove"},
        {0xE51B, "remove_moderator"},
        {0xE567, "search"},
        {0xE57F, "settings"},
        {0xE581, "settings_applications"},
        {0xE593, "share"},
        {0xE59C, "shopping_cart"},
        {0xE5B5, "signal_wifi_statusbar_connected_no_internet_4"},
        {0xE5C6, "smartphone"},
        {0xE5F9, "star"},
        {0xE60C, "storefront"},
        {0xE620, "support"},
        {0xE621, "support_agent"},
        {0xE660, "timelapse"},
        {0xE662, "timer"},
        {0xE669, "toc"},
        {0xE670, "touch_app"},
        {0xE694, "upgrade"},
        {0xE6DD, "web"},
        {0xEAAB, "login_sharp"},
        {0xEAAC, "logout_sharp"},
        {0xEE2D, "access_time_outlined"},
        {0xEE3F, "add_circle_outline_outlined"},
        {0xEF2D, "card_giftcard_outlined"},
        {0xEF46, "check_box_outlined"},
        {0xEF5A, "close_outlined"},
        {0xEF7A, "contact_page_outlined"},
        {0xEF7F, "content_copy_outlined"},
        {0xEFF2, "download_outlined"},
        {0xF00D, "edit_outlined"},
        {0xF018, "email_outlined"},
        {0xF0B0, "forum_outlined"},
        {0xF378, "share_outlined"},
        {0xF37D, "shopping_bag_outlined"},
        {0xF3A9, "smartphone_outlined"},
        {0xF691, "data_usage_rounded"},
        {0xF6A8, "devices_rounded"},
        {0xF6DF, "download_rounded"},
        {0xF85A, "link_rounded"},
        {0xF88A, "login_rounded"},
        {0xF88B, "logout_rounded"},
        {0xF00CF, "question_answer_rounded"},
        {0xF037E, "shopping_cart_checkout_rounded"},
        {0xF052F, "keyboard_double_arrow_down"},
        {0xF0532, "keyboard_double_arrow_up"},
        {0xF0586, "telegram"},
        {0xF05BD, "arrow_circle_right_outlined"},
        // The account-management entry's code point belongs to a batch of
        // icons newer than the installed font, none of which names an
        // account page; the installed "manage_accounts" glyph stands in.
        {0xF085E, "manage_accounts"},
    };
    return names;
}

// Where the icon font package lists its icons as `"name": hex,` lines.
constexpr const char* installedIconList = "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss";

// An unreadable file is logged and gives an empty table. As `installedIcons` keeps the first
// result, the file is not tried again in this process, and every icon then draws as empty text.
QHash<QString, char32_t> readInstalledIconList()
{
    QFile file(QString::fromLatin1(installedIconList));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        appLog(QStringLiteral("icon font: cannot read %1: %2").arg(file.fileName(), file.errorString()));
        return {};
    }
    // Captures the quoted name and the hexadecimal digits after the colon: a line `"home": e88a,`
    // gives "home" and "e88a", stored as 0xE88A. Names with capitals or hyphens do not match and
    // are passed over.
    static const QRegularExpression entry(QStringLiteral("\"([a-z0-9_]+)\"\\s*:\\s*([0-9a-fA-F]+)"));
    QHash<QString, char32_t> codePoints;
    const QString text = QString::fromUtf8(file.readAll());
    for (auto match = entry.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        // The digits carry no prefix, so base 16 is given explicitly. If a name occurs twice, the
        // later entry replaces the earlier one.
        codePoints.insert(found.captured(1), char32_t(found.captured(2).toUInt(nullptr, 16)));
    }
    return codePoints;
}

// Read once, on first use, by whichever thread draws first; the static's
// initialisation is thread-safe and the table is never changed afterwards.
const QHash<QString, char32_t>& installedIcons()
{
    static const QHash<QString, char32_t> icons = readInstalledIconList();
    return icons;
}

// Removes one style ending and nothing else: "close_outlined" becomes "close", and
// "add_circle_outline_outlined" becomes "add_circle_outline". "info_outline" stays whole, because
// "_outline" is part of the icon's name and not one of the three endings. The work is done on a
// copy, since `remove` changes the string in place.
QString regularStyleOf(const QString& name)
{
    static const QRegularExpression style(QStringLiteral("_(outlined|rounded|sharp)$"));
    return QString(name).remove(style);
}

}  // namespace

std::optional<QString> appIconName(int codePoint)
{
    const auto found = appIconNames().find(codePoint);
    if (found == appIconNames().end())
        return std::nullopt;
    return QString::fromLatin1(found->second);
}

QList<int> appIconCodePoints()
{
    QList<int> codePoints;
    for (const auto& [codePoint, name] : appIconNames())
        codePoints.append(codePoint);
    return codePoints;
}

std::optional<char32_t> installedIconCodePoint(const QString& name)
{
    const QHash<QString, char32_t>& icons = installedIcons();
    // The exact name is tried first, so a styled icon that the font does list wins over its
    // regular form. For a name without a style ending both candidates are equal, and the second
    // lookup merely repeats the first.
    for (const QString& candidate : {name, regularStyleOf(name)})
        if (const auto found = icons.constFind(candidate); found != icons.constEnd())
            return *found;
    return std::nullopt;
}

QString iconGlyphText(int codePoint)
{
    // For example, 0xE318 gives "home", which gives 0xE88A in the installed font.
    const std::optional<QString> name = appIconName(codePoint);
    const std::optional<char32_t> glyph = name ? installedIconCodePoint(*name) : std::nullopt;
    // Converting from UCS-4 also covers code points above 0xFFFF, which take two QChars; a single
    // QChar could not hold them.
    return glyph ? QString::fromUcs4(&*glyph, 1) : QString();
}

}  // namespace app
