/*
 * Pins the names, colours and radii of the two theme variants and checks that themeStyleSheet
 * writes a theme's values into the sheet text. It also checks which theme and font families the
 * built-in app gets.
 */
#include "foundation/theme.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ThemeTest, BothVariantsCarryTheirColoursRadiiAndNames)
{
    const BraskTheme brask;
    const DefaultTheme other;
    EXPECT_EQ(brask.name(), QStringLiteral("brask"));
    EXPECT_EQ(other.name(), QStringLiteral("kivrun"));
    EXPECT_EQ(brask.colours().primary.rgba(), 0xFFF8B500u);
    EXPECT_EQ(other.colours().primary.rgba(), 0xFF0EBA6Cu);
    // Values are alpha, red, green, blue: this is black at alpha 0x12, or 18 of 255.
    EXPECT_EQ(brask.colours().overlay.rgba(), 0x12000000u);
    EXPECT_EQ(other.colours().unfocusedButton.rgba(), 0xFF000000u);
    EXPECT_EQ(brask.buttonRadius(), 8);
    EXPECT_EQ(other.buttonRadius(), std::nullopt);

    const QString sheet = themeStyleSheet(brask);
    EXPECT_TRUE(sheet.contains(QStringLiteral("border-radius: 8px"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("border-radius: 12px")));
    // The primary colour 0xFFF8B500 split into decimal parts: F8 is 248, B5 is 181, 00 is 0 and
    // the alpha FF is 255.
    EXPECT_TRUE(sheet.contains(QStringLiteral("rgba(248, 181, 0, 255)")));
    EXPECT_FALSE(sheet.contains(QLatin1Char('@')));
    EXPECT_TRUE(themeStyleSheet(other).contains(QStringLiteral("border-radius: 25px")));
}

TEST(ThemeTest, TheBuiltInAppGetsTheBrandTheme)
{
    EXPECT_TRUE(selectBrandTheme()->isBrask());
    EXPECT_EQ(textFontFamilies().front(), QStringLiteral("Century Gothic"));
    EXPECT_TRUE(textFontFamilies().contains(QStringLiteral("WenQuanYi Micro Hei")));
}

}  // namespace
}  // namespace app
