/*
 * Turns the theme's colours and a caller's overrides into CSS text for HTML content. The colours
 * come from the theme first, then the table is built from them, then the table is written out as a
 * sheet. Order matters throughout: between rules of equal weight CSS lets the later one win, so
 * the table is a list rather than a map and new overrides go behind the built-in entries. The
 * functions keep no state, so a theme change needs the table and sheet built again.
 */
#include "backend/html_styles.h"

#include "foundation/theme.h"

namespace app {

namespace {

using Declaration = QPair<QString, QString>;

// Goes through fromRgba because the QColor constructor that takes a QRgb ignores the alpha byte.
// The top byte of the value is alpha, so 0xFF... is opaque.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// Sets only the three colour declarations. Padding and margins come from the ".alert" rule when an
// element carries both classes, and these rules must stay after ".alert" in the table for their
// colours to win.
HtmlStyle alertKind(quint32 border, quint32 background, quint32 text)
{
    return {{QStringLiteral("border"), QStringLiteral("1px solid ") + cssColour(argb(border))},
            {QStringLiteral("background-color"), cssColour(argb(background))},
            {QStringLiteral("color"), cssColour(argb(text))}};
}

HtmlStyle textColour(const QColor& colour)
{
    return {{QStringLiteral("color"), cssColour(colour)}};
}

HtmlStyle fontSize(const char* size)
{
    return {{QStringLiteral("font-size"), QString::fromLatin1(size)}};
}

HtmlStyle textAlign(const char* align)
{
    return {{QStringLiteral("text-align"), QString::fromLatin1(align)}};
}

}  // namespace

HtmlThemeColours HtmlThemeColours::of(const ThemeBase& theme)
{
    const ThemeColours colours = theme.colours();
    HtmlThemeColours out;
    // The text colour depends on the app, not on the theme's palette: black for the built-in one,
    // white otherwise. The alert text below takes the same colour.
    out.text = theme.isBrask() ? QColor(Qt::black) : QColor(Qt::white);
    out.primary = colours.primary;
    out.alertText = out.text;
    out.alertBackground = colours.card;
    return out;
}

QString cssColour(const QColor& colour)
{
    if (colour.alpha() == 255)
        return colour.name(QColor::HexRgb);
    // CSS wants alpha as a fraction, so it is written with three significant digits: 0x80FF0000
    // has alpha 128, 128/255 is 0.50196, and the result is "rgba(255, 0, 0, 0.502)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'g', 3));
}

// Works on its own copy of `style`. A replaced property keeps its position and a new one goes to
// the end: {color: red, margin: 0} with {color: blue, padding: 1px} over it gives color: blue,
// margin: 0, padding: 1px.
HtmlStyle mergedStyle(HtmlStyle style, const HtmlStyle& over)
{
    for (const Declaration& declaration : over) {
        auto found = std::find_if(style.begin(), style.end(),
                                  [&](const Declaration& own) { return own.first == declaration.first; });
        if (found != style.end())
            found->second = declaration.second;
        else
            style.append(declaration);
    }
    return style;
}

HtmlStyleTable htmlStyleTable(const HtmlThemeColours& colours, const HtmlStyleTable& overrides)
{
    HtmlStyle body = {{QStringLiteral("line-height"), QStringLiteral("1.38")},
                      {QStringLiteral("color"), cssColour(colours.text)},
                      {QStringLiteral("margin-left"), QStringLiteral("0")},
                      {QStringLiteral("margin-right"), QStringLiteral("0")},
                      {QStringLiteral("margin-top"), QStringLiteral("0")},
                      {QStringLiteral("margin-bottom"), QStringLiteral("0")}};
    // Several "body" overrides add up in list order, the later one winning for a property both
    // set.
    for (const auto& [selector, style] : overrides)
        if (selector == QLatin1String("body"))
            body = mergedStyle(body, style);

    HtmlStyleTable table = {
        {QStringLiteral("a"), textColour(colours.primary)},
        // The list markers sit on the left in this left-to-right layout.
        {QStringLiteral("ul, ol"), {{QStringLiteral("padding-left"), QStringLiteral("15px")}}},
        {QStringLiteral("li"),
         {{QStringLiteral("margin-left"), QStringLiteral("0")},
          {QStringLiteral("margin-right"), QStringLiteral("0")},
          {QStringLiteral("margin-top"), QStringLiteral("0")},
          {QStringLiteral("margin-bottom"), QStringLiteral("5px")}}},
        {QStringLiteral(".d-none"), {{QStringLiteral("display"), QStringLiteral("none")}}},
        {QStringLiteral(".row>*"), {{QStringLiteral("padding-bottom"), QStringLiteral("30px")}}},
        {QStringLiteral(".h1, h1"), fontSize("1.375em")},
        {QStringLiteral(".h2, h2"), fontSize("1.325em")},
        {QStringLiteral(".h3, h3"), fontSize("1.3em")},
        {QStringLiteral(".h4, h4"), fontSize("1.275em")},
        {QStringLiteral(".h5, h5"), fontSize("1.25em")},
        {QStringLiteral(".h6, h6"), fontSize("1em")},
        {QStringLiteral(".text-align-center"), textAlign("center")},
        {QStringLiteral(".text-align-right"), textAlign("right")},
        {QStringLiteral(".text-align-left"), textAlign("left")},
        {QStringLiteral(".alert"),
         {{QStringLiteral("border"), QStringLiteral("1px solid ") + cssColour(colours.primary)},
          {QStringLiteral("background-color"), cssColour(colours.alertBackground)},
          {QStringLiteral("color"), cssColour(colours.alertText)},
          {QStringLiteral("padding"), QStringLiteral("16px")},
          {QStringLiteral("margin-left"), QStringLiteral("0")},
          {QStringLiteral("margin-right"), QStringLiteral("0")},
          {QStringLiteral("margin-top"), QStringLiteral("0")},
          {QStringLiteral("margin-bottom"), QStringLiteral("16px")}}},
        {QStringLiteral(".alert-success"), alertKind(0xFFB3DCB3, 0xFFCCE8CC, 0xFF005300)},
        {QStringLiteral(".alert-info"), alertKind(0xFFB6EFFB, 0xFFCFF4FC, 0xFF055160)},
        {QStringLiteral(".alert-warning"), alertKind(0xFFFFECB5, 0xFFFFF3CD, 0xFF664D03)},
        {QStringLiteral(".alert-danger"), alertKind(0xFFF5C2C7, 0xFFF8D7DA, 0xFF842029)},
        {QStringLiteral(".text-primary"), textColour(colours.primary)},
        {QStringLiteral(".text-success"), textColour(argb(0xFF198754))},
        {QStringLiteral(".text-info"), textColour(argb(0xFF0DCAF0))},
        {QStringLiteral(".text-warning"), textColour(argb(0xFFFFC107))},
        {QStringLiteral(".text-danger"), textColour(argb(0xFFDC3545))},
    };
    // Outside "body" an override replaces the whole style: one for ".alert" that sets only a
    // colour also drops the border, padding and margins. Selectors are compared as complete text,
    // so "h1" does not match ".h1, h1"; it becomes a rule of its own at the end and wins for plain
    // h1 elements by its position.
    for (const auto& [selector, style] : overrides) {
        // Already merged into `body` above; handling it here too would put a second "body" rule in
        // the table.
        if (selector == QLatin1String("body"))
            continue;
        auto found =
            std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == selector; });
        if (found != table.end())
            found->second = style;
        else
            table.append({selector, style});
    }
    table.append({QStringLiteral("body"), body});
    return table;
}

// Writes one line per rule, such as "li { margin-left: 0; margin-right: 0; }". Selectors and
// values are inserted unescaped, so they must already be valid CSS.
QString htmlStyleSheet(const HtmlStyleTable& table)
{
    QString sheet;
    for (const auto& [selector, style] : table) {
        sheet += selector + QStringLiteral(" {");
        for (const auto& [property, value] : style)
            sheet += QLatin1Char(' ') + property + QStringLiteral(": ") + value + QLatin1Char(';');
        sheet += QStringLiteral(" }\n");
    }
    return sheet;
}

}  // namespace app
