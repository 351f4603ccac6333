#include "foundation/widgets/icon_glyph.h"

#include "foundation/theme.h"

namespace app {

QString colourCss(const QColor& colour) { return colour.name(QColor::HexArgb); }

QLabel* iconGlyph(int codePoint, int size, const QColor& colour, const QString& name)
{
    const char32_t code = char32_t(codePoint);
    auto* label = new QLabel(QString::fromUcs4(&code, 1));
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: %2px; color: %3;")
                             .arg(iconFontFamily())
                             .arg(size)
                             .arg(colourCss(colour)));
    return label;
}

}  // namespace app
