/*
 * Supplies the brand's colours, backgrounds and images, and builds the widgets' style sheet from
 * the theme. One process-wide slot holds the theme in use: currentTheme fills it on the first
 * call, and resetTheme replaces it with one chosen for the app id then in force.
 * ThemeChanges::rebuild does that reset and then signals. A reset destroys the old theme, so
 * references from currentTheme must not be kept across it.
 */
#include "foundation/theme.h"
#include "foundation/theme_changes.h"

#include "foundation/app_context.h"

namespace app {

namespace {

// The slot starts out empty, so currentTheme tests it before dereferencing.
std::unique_ptr<ThemeBase>& themeSlot()
{
    static std::unique_ptr<ThemeBase> theme;
    return theme;
}

QString cssColour(const QColor& colour)
{
    // Alpha is written as 0 to 255, like the other channels: 0xFF313F53 becomes rgba(49, 63, 83,
    // 255).
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

}  // namespace

// Brask sets only the first background and the default theme only the second, so each brand ends
// up with its one gradient.
std::optional<PageBackground> ThemeBase::pageBackground() const
{
    if (auto first = firstBackground())
        return first;
    return secondBackground();
}

QColor ThemeBase::menuRowIconColour() const
{
    // Alpha 0x8A is 138 of 255, about 54 percent, so icons look fainter than the opaque row text.
    // fromRgba keeps that alpha; QColor's constructor from a QRgb ignores it.
    return QColor::fromRgba(isBrask() ? 0x8A000000 : 0x8AFFFFFF);
}

QColor ThemeBase::menuRowTextColour() const
{
    return isBrask() ? QColor(Qt::black) : QColor(Qt::white);
}

QColor ThemeBase::sideMenuDivider() const
{
    return menuRowTextColour();
}

std::optional<QString> ThemeBase::sideMenuBackgroundImage() const
{
    if (isBrask())
        return std::nullopt;
    return QStringLiteral("assets/images/themes/kivrun/background_plain.jpg");
}

std::optional<QString> ThemeBase::backgroundImage() const
{
    if (isBrask())
        return std::nullopt;
    return QStringLiteral("assets/images/themes/kivrun/background.jpg");
}

std::optional<QColor> ThemeBase::contactTileFill() const
{
    if (isBrask())
        return std::nullopt;
    return QColor(Qt::white);
}

ThemeColours BraskTheme::colours() const
{
    // Designated initialisers must follow the member order of ThemeColours. Both button
    // foregrounds are the same here, so focus does not change a button's text colour.
    return {.primary = QColor::fromRgba(0xFFF8B500),
            .onPrimary = QColor::fromRgba(0xFF000000),
            .text = QColor::fromRgba(0xFF000000),
            .card = QColor::fromRgba(0xFFFFFFFF),
            .overlay = QColor::fromRgba(0x12000000),
            .focusedButton = QColor::fromRgba(0xFFF8B500),
            .unfocusedButton = QColor::fromRgba(0xFFF8B500),
            // The foregrounds are the primary colour, so the fill is not.
            .buttonFill = QColor::fromRgba(0xFFFFFFFF)};
}

// The brask pages stand on a light warm wash.
std::optional<PageBackground> BraskTheme::firstBackground() const
{
    return PageBackground{QColor::fromRgba(0xFFFFF8E1), QColor::fromRgba(0xFFFFFFFF)};
}

ThemeColours DefaultTheme::colours() const
{
    // Focus shows as the button text going from black to white on the green fill.
    return {.primary = QColor::fromRgba(0xFF0EBA6C),
            .onPrimary = QColor::fromRgba(0xFFFFFFFF),
            .text = QColor::fromRgba(0xFFFFFFFF),
            .card = QColor::fromRgba(0xFF313F53),
            .overlay = QColor::fromRgba(0x33FFFFFF),
            .focusedButton = QColor::fromRgba(0xFFFFFFFF),
            .unfocusedButton = QColor::fromRgba(0xFF000000),
            .buttonFill = QColor::fromRgba(0xFF0EBA6C)};
}

// The default pages stand on a dark slate gradient (its background image,
// when present, is drawn over it by the page frame).
std::optional<PageBackground> DefaultTheme::secondBackground() const
{
    return PageBackground{QColor::fromRgba(0xFF1C2533), QColor::fromRgba(0xFF2A3646)};
}

std::unique_ptr<ThemeBase> selectBrandTheme()
{
    if (AppContext::instance().appId() == QLatin1String(builtInAppId))
        return std::make_unique<BraskTheme>();
    return std::make_unique<DefaultTheme>();
}

const ThemeBase& currentTheme()
{
    if (!themeSlot())
        themeSlot() = selectBrandTheme();
    return *themeSlot();
}

void resetTheme()
{
    // The new theme is built before the assignment frees the old one.
    themeSlot() = selectBrandTheme();
}

void ThemeChanges::rebuild()
{
    // The reset comes first, so that a listener calling currentTheme from changed() gets the new
    // theme.
    resetTheme();
    Q_EMIT changed();
}

void rebuildTheme(ThemeChanges* changes)
{
    if (changes)
        changes->rebuild();
    else
        resetTheme();
}

// "Century Gothic" first, as the theme names it; where it is not installed
// the fall-backs of this machine take over (Latin, then Chinese).
QStringList textFontFamilies()
{
    return {QStringLiteral("Century Gothic"), QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")};
}

QString iconFontFamily()
{
    return QStringLiteral("Material Icons");
}

QString themeStyleSheet(const ThemeBase& theme)
{
    const ThemeColours c = theme.colours();
    // An unset radius becomes 25, half the 50px minimum height, which gives a button of that
    // height round ends; brask's 8 is used as it is.
    const QString buttonRadius = theme.buttonRadius() ? QString::number(*theme.buttonRadius()) : QStringLiteral("25");
    // The first rule sets the text colour for widgets in general, white in the default theme, so
    // labels in the white dialogs need their own black.
    QString sheet = QStringLiteral(
        "QWidget { color: @text; }\n"
        "QLabel#app_icon_glyph, QPushButton#icon_button { font-family: \"@icons\"; }\n"
        "QFrame[card=\"true\"] { background: @card; border-radius: @cardRadiuspx; }\n"
        "QFrame[dialog=\"true\"] { background: white; border-radius: @dialogRadiuspx; border: none; }\n"
        "QFrame[dialog=\"true\"] QLabel { color: black; }\n"
        "QPushButton { min-height: 50px; border-radius: @buttonRadiuspx; background: @buttonFill; color: @unfocused; "
        "border: 1px solid @primary; }\n"
        "QPushButton:focus { color: @focused; }\n"
        "QTabBar::tab { padding: 5px 10px; font-size: 16px; color: @text; }\n"
        "QTabBar::tab:selected { border-bottom: 4px solid @primary; }\n");
    const std::pair<const char*, QString> values[] = {
        {"@text", cssColour(c.text)},
        {"@icons", iconFontFamily()},
        {"@card", cssColour(c.card)},
        {"@cardRadius", QString::number(theme.cardRadius())},
        {"@dialogRadius", QString::number(theme.dialogRadius())},
        {"@buttonRadius", buttonRadius},
        {"@primary", cssColour(c.primary)},
        {"@buttonFill", cssColour(c.buttonFill)},
        {"@unfocused", cssColour(c.unfocusedButton)},
        {"@focused", cssColour(c.focusedButton)},
    };
    for (const auto& [name, value] : values)
        sheet.replace(QLatin1String(name), value);
    return sheet;
}

}  // namespace app
