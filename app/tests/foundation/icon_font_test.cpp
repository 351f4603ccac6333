// The app's icon code points against the installed icon font: every one the
// app draws has a glyph there, each lands on its named icon, and anything
// else draws nothing.
#include "foundation/icon_font.h"

#include "foundation/menu_item.h"
#include "foundation/theme.h"

#include "harness/app_test_fixture.h"

#include <QFont>
#include <QFontMetrics>
#include <QRawFont>

namespace app::testing {
namespace {

class IconFontTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
        resetTheme();
    }
    void TearDown() override
    {
        AppTestFixture::TearDown();
        resetTheme();
    }

    // The glyph drawn for `codePoint` is a real glyph of the loaded icon font.
    static void expectDrawnFromTheFont(int codePoint)
    {
        const QFont font(iconFontFamily());
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_EQ(raw.familyName(), iconFontFamily());
        const QString text = iconGlyphText(codePoint);
        ASSERT_EQ(text.toUcs4().size(), 1) << std::hex << codePoint;
        const char32_t glyph = text.toUcs4().front();
        EXPECT_TRUE(raw.supportsCharacter(glyph)) << std::hex << codePoint << " -> " << uint(glyph);
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(glyph)) << std::hex << codePoint << " -> " << uint(glyph);
    }

    std::shared_ptr<SettingsStore> settings_;
};

TEST_F(IconFontTest, EveryAppCodePointDrawsAGlyphOfTheInstalledFont)
{
    const QList<int> codePoints = appIconCodePoints();
    ASSERT_FALSE(codePoints.isEmpty());
    for (const int codePoint : codePoints)
        expectDrawnFromTheFont(codePoint);
}

TEST_F(IconFontTest, EveryMenuRouteIconHasAGlyphUnderBothThemes)
{
    const char* routes[] = {
        "storeFront",   "country",      "nodes",          "menu",         "account",       "home",
        "accountManage", "planUpgrade", "myPlans",        "store",        "couponCenter",  "share",
        "shareHistory", "sharePoster",  "agentPage",      "luckySpin",    "refer",         "contact",
        "liveChat",     "faq",          "topSites",       "setting",      "routingMode",   "languages",
        "unbind",       "about",        "logout",         "login",        "repairNetwork", "notice",
        "toursReset",   "telegram",     "website",        "backupDomain", "featureRequest", "bugReport",
        "helpMenu",     "deleteAccount", "inAppMessage",
    };
    for (const char* app : {"brask", "kivrun"}) {
        settings_->setString(QStringLiteral("app"), QLatin1String(app));
        resetTheme();
        for (const char* route : routes) {
            const std::optional<MenuIcon> icon = routeIconOf(QLatin1String(route));
            ASSERT_TRUE(icon) << app << " " << route;
            SCOPED_TRACE(std::string(app) + " " + route);
            expectDrawnFromTheFont(icon->codePoint);
        }
    }
}

// App code points and the installed font's code point of the icon they name,
// as the font package lists it; the styled variants land on the regular icon.
TEST_F(IconFontTest, CodePointsLandOnTheirNamedIcon)
{
    const std::pair<int, char32_t> table[] = {
        {0xE318, 0xE88A},   // home
        {0xE5F9, 0xE838},   // star
        {0xE159, 0xE86C},   // check_circle
        {0xE093, 0xE5E0},   // arrow_back_ios
        {0xE491, 0xE7FD},   // person
        {0xEF5A, 0xE5CD},   // close_outlined -> close
        {0xF88B, 0xE9BA},   // logout_rounded -> logout
        {0xEAAB, 0xEA77},   // login_sharp -> login
        {0xF0586, 0xEA6B},  // telegram
        {0xF085E, 0xF02E},  // the stand-in manage_accounts
        {0xE047, 0xE145},   // add
        {0xEE2D, 0xE192},   // access_time_outlined -> access_time
    };
    for (const auto& [codePoint, installed] : table)
        EXPECT_EQ(iconGlyphText(codePoint), QString::fromUcs4(&installed, 1)) << std::hex << codePoint;
    EXPECT_EQ(installedIconCodePoint(QStringLiteral("shopping_bag_outlined")),
              installedIconCodePoint(QStringLiteral("shopping_bag")));
    EXPECT_FALSE(installedIconCodePoint(QStringLiteral("no_such_icon")));
}

TEST_F(IconFontTest, CodePointsWithoutAKnownIconDrawNothing)
{
    // 0xE88A is the installed font's own "home": a number the app never
    // sends, so it must not pass through unmapped either.
    for (const int codePoint : {0, 0x41, 0xE000, 0xE88A, -1, 0x110000})
        EXPECT_TRUE(iconGlyphText(codePoint).isEmpty()) << std::hex << codePoint;
}

TEST_F(IconFontTest, ARemoteHexTextArrivesAtItsGlyph)
{
    MenuItem item = {{"route", "share"}, {"icon", "0xe5f9"}, {"title", "my_point"}};
    normaliseMenuItem(item);
    ASSERT_TRUE(item["icon"].is_number_integer());
    const char32_t star = 0xE838;
    EXPECT_EQ(iconGlyphText(item["icon"].get<int>()), QString::fromUcs4(&star, 1));
}

}  // namespace
}  // namespace app::testing
