#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace app {

// A page background: a colour, or a gradient from the first to the second colour.
struct PageBackground {
    QColor from;
    std::optional<QColor> to;
};

// The colour set the toolkit theme is built from (ARGB values of the theme).
struct ThemeColours {
    QColor primary;
    QColor onPrimary;
    QColor text;
    QColor card;
    QColor overlay;
    QColor focusedButton;
    QColor unfocusedButton;
    // What a plain button is filled with: a fill its two foregrounds read on.
    QColor buttonFill;
};

// The brand theme: the brask variant for the app id "brask", the default
// variant for every other brand.
class ThemeBase {
public:
    virtual ~ThemeBase() = default;
    // "brask" or "kivrun", as asset templates name the theme.
    virtual QString name() const = 0;
    virtual bool isBrask() const = 0;
    virtual ThemeColours colours() const = 0;
    // The first and second page background values; the first set one is drawn.
    virtual std::optional<PageBackground> firstBackground() const = 0;
    virtual std::optional<PageBackground> secondBackground() const = 0;
    // Corner radius of buttons; nothing for fully rounded ends.
    virtual std::optional<int> buttonRadius() const = 0;
    int dialogRadius() const { return 12; }
    int cardRadius() const { return 12; }
    QColor navigationSelected() const { return colours().primary; }

    // The values the foundation's own views take from the theme.
    QColor menuRowIconColour() const;
    QColor menuRowTextColour() const;
    QColor sideMenuDivider() const;
    std::optional<QString> sideMenuBackgroundImage() const;
    // The page background image (cover, not repeated), when the theme has one.
    std::optional<QString> backgroundImage() const;
    int contactTileRadius() const { return isBrask() ? 12 : 50; }
    std::optional<QColor> contactTileFill() const;
    bool showsNavigationBar() const { return isBrask(); }

    // The background actually drawn behind the app, when any.
    std::optional<PageBackground> pageBackground() const;
};

class BraskTheme final : public ThemeBase {
public:
    QString name() const override { return QStringLiteral("brask"); }
    bool isBrask() const override { return true; }
    ThemeColours colours() const override;
    std::optional<PageBackground> firstBackground() const override;
    std::optional<PageBackground> secondBackground() const override { return std::nullopt; }
    std::optional<int> buttonRadius() const override { return 8; }
};

class DefaultTheme final : public ThemeBase {
public:
    QString name() const override { return QStringLiteral("kivrun"); }
    bool isBrask() const override { return false; }
    ThemeColours colours() const override;
    std::optional<PageBackground> firstBackground() const override { return std::nullopt; }
    std::optional<PageBackground> secondBackground() const override;
    std::optional<int> buttonRadius() const override { return std::nullopt; }
};

// A new theme for the current app id.
std::unique_ptr<ThemeBase> selectBrandTheme();

// The process-wide current theme, made by `selectBrandTheme` on first use.
const ThemeBase& currentTheme();
// Makes the current theme again for the app id now in force; what shows it
// restyles through `ThemeChanges` (theme_changes.h).
void resetTheme();

// The font families of the app: the text families in their order of
// preference with the fall-backs installed here, and the installed icon font,
// which draws the text `iconGlyphText` (foundation/icon_font.h) gives for an
// app icon code point.
QStringList textFontFamilies();
QString iconFontFamily();

// A style sheet for the app's widgets from the theme: text, cards, dialogs,
// buttons and tabs with their colours and radii.
QString themeStyleSheet(const ThemeBase& theme);

}  // namespace app
