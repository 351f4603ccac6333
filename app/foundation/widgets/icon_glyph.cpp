/*
 * Turns colours, sizes and code points into style sheet text and labels, with the label built from
 * the same helpers that other widgets can use.
 */
#include "foundation/widgets/icon_glyph.h"

#include "foundation/icon_font.h"
#include "foundation/theme.h"

namespace app {

QString colourCss(const QColor& colour)
{
    // HexArgb keeps the transparency: opaque red becomes "#ffff0000".
    return colour.name(QColor::HexArgb);
}

QString iconFontCss(int size, const QColor& colour)
{
    return QStringLiteral("font-family: \"%1\"; font-size: %2px; color: %3;")
        .arg(iconFontFamily())
        .arg(size)
        .arg(colourCss(colour));
}

QLabel* iconGlyph(int codePoint, int size, const QColor& colour, const QString& name)
{
    auto* label = new QLabel(iconGlyphText(codePoint));
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(iconFontCss(size, colour));
    return label;
}

}  // namespace app
