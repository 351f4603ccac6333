#pragma once

// The style table that HTML from the backend is shown with: the provider's
// web-site class names and the tags that matter, in the current theme's
// colours, with a caller's overrides. The table becomes the renderer's user
// style sheet; the renderer's own defaults come from its master sheet.

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

namespace app {

class ThemeBase;

// One rule's declarations, CSS property to value, in order.
using HtmlStyle = QList<QPair<QString, QString>>;
// Selector text to style, in order.
using HtmlStyleTable = QList<QPair<QString, HtmlStyle>>;

// The theme colours the table uses.
struct HtmlThemeColours {
    QColor text;
    QColor primary;
    QColor alertText;
    QColor alertBackground;

    static HtmlThemeColours of(const ThemeBase& theme);
};

// Lays `over` on `style`: a property set in `over` wins, the others stay.
HtmlStyle mergedStyle(HtmlStyle style, const HtmlStyle& over);

// The table: the app's entries, each override added (replacing the app's
// entry of the same selector), and "body" as the default body style with a
// "body" override merged over it.
HtmlStyleTable htmlStyleTable(const HtmlThemeColours& colours, const HtmlStyleTable& overrides = {});

// The table as a style sheet.
QString htmlStyleSheet(const HtmlStyleTable& table);

// A colour as CSS: "#rrggbb", or "rgba(r, g, b, alpha)" when not opaque.
QString cssColour(const QColor& colour);

}  // namespace app
