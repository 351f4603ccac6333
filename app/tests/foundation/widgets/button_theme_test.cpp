// A plain button under each brand theme, drawn with the app's style sheet:
// its label has to stand out from its fill, focused or not.
#include "foundation/theme.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>

namespace app {
namespace {

// How many pixels of the button's middle band differ clearly from the fill
// (taken at the band's left end, inside the border).
int labelPixels(const ThemeBase& theme, bool focused)
{
    QPushButton button(QStringLiteral("Connect now"));
    button.setStyleSheet(themeStyleSheet(theme));
    button.resize(240, 50);
    if (focused) {
        button.show();
        button.setFocus();
    }
    button.ensurePolished();
    const QImage image = button.grab().toImage();
    const int y = image.height() / 2;
    const QColor fill = image.pixelColor(12, y);
    int differing = 0;
    for (int row = y - 8; row <= y + 8; ++row)
        for (int x = 12; x < image.width() - 12; ++x) {
            const QColor c = image.pixelColor(x, row);
            if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue())
                > 120)
                ++differing;
        }
    return differing;
}

TEST(ButtonThemeTest, APlainButtonsLabelStandsOutFromItsFillUnderBothThemes)
{
    const BraskTheme brask;
    const DefaultTheme other;
    for (const ThemeBase* theme : {static_cast<const ThemeBase*>(&brask), static_cast<const ThemeBase*>(&other)})
        for (const bool focused : {false, true})
            EXPECT_GT(labelPixels(*theme, focused), 40) << theme->name().toStdString() << " focused " << focused;
}

}  // namespace
}  // namespace app
