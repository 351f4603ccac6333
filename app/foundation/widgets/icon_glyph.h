#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace app {

// A code point of the Material Icons font (supplementary planes included)
// as a label of `size` pixels in `colour`, with `name` as its objectName.
QLabel* iconGlyph(int codePoint, int size, const QColor& colour, const QString& name);

// The CSS form of a colour, alpha first.
QString colourCss(const QColor& colour);

}  // namespace app
