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

// Every code point a page, dialog or menu of the app draws: the menu
// routes' icons and the fixed icons of the pages of every subsystem.
const int drawnCodePoints[] = {
    0xE038, 0xE042, 0xE043, 0xE047,  0xE080,  0xE08F,  0xE093,  0xE0A0,  0xE0A5,  0xE115,  0xE11C, 0xE13E,
    0xE143, 0xE156, 0xE158, 0xE159,  0xE15A,  0xE15F,  0xE16A,  0xE172,  0xE190,  0xE1A1,  0xE1B9, 0xE21A,
    0xE237, 0xE238, 0xE2F2, 0xE30B,  0xE318,  0xE325,  0xE33C,  0xE33D,  0xE366,  0xE37B,  0xE389, 0xE39C,
    0xE3AC, 0xE3DC, 0xE3E0, 0xE450,  0xE45C,  0xE491,  0xE496,  0xE4A3,  0xE4A9,  0xE4E3,  0xE4F0, 0xE516,
    0xE51B, 0xE57F, 0xE581, 0xE593,  0xE59C,  0xE5B5,  0xE5C6,  0xE5F9,  0xE60C,  0xE620,  0xE621, 0xE660,
    0xE662, 0xE669, 0xE670, 0xE694,  0xE6DD,  0xEAAB,  0xEAAC,  0xEE2D,  0xEE3F,  0xEF2D,  0xEF46, 0xEF5A,
    0xEF7A, 0xEF7F, 0xEFF2, 0xF00D,  0xF018,  0xF0B0,  0xF378,  0xF37D,  0xF3A9,  0xF691,  0xF6A8, 0xF6DF,
    0xF85A, 0xF88A, 0xF88B, 0xF00CF, 0xF037E, 0xF052F, 0xF0532, 0xF0586, 0xF05BD, 0xF085E,
};

TEST_F(IconFontTest, EveryAppCodePointDrawsAGlyphOfTheInstalledFont)
{
    const QList<int> codePoints = appIconCodePoints();
    for (const int codePoint : drawnCodePoints)
        EXPECT_TRUE(codePoints.contains(codePoint)) << std::hex << codePoint << " has no icon name";
    for (const int codePoint : codePoints)
        expectDrawnFromTheFont(codePoint);
}

TEST_F(IconFontTest, EveryMenuRouteIconHasAGlyphUnderBothThemes)
{
    const char* routes[] = {
        "storeFront",    "country",     "nodes",         "menu",         "account",  "home",         "accountManage",
        "planUpgrade",   "myPlans",     "store",         "couponCenter", "share",    "shareHistory", "sharePoster",
        "agentPage",     "luckySpin",   "refer",         "contact",      "liveChat", "faq",          "topSites",
        "setting",       "routingMode", "languages",     "unbind",       "about",    "logout",       "login",
        "repairNetwork", "notice",      "toursReset",    "telegram",     "website",  "backupDomain", "featureRequest",
        "bugReport",     "helpMenu",    "deleteAccount", "inAppMessage",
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
        {0xE318, 0xE88A},  // home
        {0xE5F9, 0xE838},  // star
        {0xE159, 0xE86C},  // check_circle
        {0xE093, 0xE5E0},  // arrow_back_ios
        {0xE491, 0xE7FD},  // person
        {0xEF5A, 0xE5CD},  // close_outlined -> close
        {0xF88B, 0xE9BA},  // logout_rounded -> logout
        {0xEAAB, 0xEA77},  // login_sharp -> login
        {0xF0586, 0xEA6B},  // telegram
        {0xF085E, 0xF02E},  // the stand-in manage_accounts
        {0xE047, 0xE145},  // add
        {0xEE2D, 0xE192},  // access_time_outlined -> access_time
        {0xE4E3, 0xE8AC},  // power_settings_new
        {0xE389, 0xE53F},  // local_activity
        {0xE39C, 0xE54E},  // local_offer
        {0xF0532, 0xEACF},  // keyboard_double_arrow_up
        {0xF037E, 0xEB88},  // shopping_cart_checkout_rounded -> shopping_cart_checkout
        {0xF691, 0xE1AF},  // data_usage_rounded -> data_usage
        {0xF85A, 0xE157},  // link_rounded -> link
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
    normaliseMenuItem(item, {}, {});
    ASSERT_TRUE(item["icon"].is_number_integer());
    const char32_t star = 0xE838;
    EXPECT_EQ(iconGlyphText(item["icon"].get<int>()), QString::fromUcs4(&star, 1));
}

}  // namespace
}  // namespace app::testing
