#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace app {

// An app icon code point (see foundation/icon_font.h) as a label of `size`
// pixels in `colour`, with `name` as its objectName; a code point without a
// known icon gives an empty label.
QLabel* iconGlyph(int codePoint, int size, const QColor& colour, const QString& name);

// The style sheet declarations that draw text in the icon font at `size`
// pixels in `colour`, for widgets other than a plain label.
QString iconFontCss(int size, const QColor& colour);

// The CSS form of a colour, alpha first.
QString colourCss(const QColor& colour);

}  // namespace app
