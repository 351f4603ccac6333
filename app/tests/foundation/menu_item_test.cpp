// The menu normaliser and its tables, the built-in lists with their targeting
// and review mode, and the hand-over of remote menu values.
#include "foundation/menu_item.h"

#include "foundation/config_values.h"
#include "foundation/menu_lists.h"
#include "foundation/service_locator.h"
#include "foundation/targeting.h"
#include "foundation/theme.h"

#include "harness/app_test_fixture.h"

namespace app::testing {
namespace {

// Common ground for the menu tests: a guest user, no review mode, and one configured link. Tests
// change `config_` or the targeting and then ask again.
class MenuItemTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
        // The theme is kept between calls and depends on the settings, so it is reset once they
        // are ready and again after the test; otherwise one test's theme would show up in the
        // next.
        resetTheme();
        signedOut();
    }
    void TearDown() override
    {
        AppTestFixture::TearDown();
        resetTheme();
    }

    void signedOut() { setTargeting(QStringLiteral("guest")); }
    void signedIn() { setTargeting(QStringLiteral("vip")); }
    void setTargeting(const QString& statusWord, bool review = false)
    {
        // Review mode comes first, the user's status word second. Both lambdas hold copies, so
        // they stay valid after this method returns, and sources already handed out are not
        // changed by a later call.
        targeting_ = {[review] { return review; }, [statusWord] { return std::optional<QString>(statusWord); }};
    }

    // Reduces a group to its routes, so that tests can compare which entries are there, and in
    // which order, without their icons and titles.
    static QStringList routesOf(const Json& group)
    {
        QStringList routes;
        for (const Json& item : group)
            routes.append(textOf(item["route"]));
        return routes;
    }

    std::shared_ptr<SettingsStore> settings_;
    Json config_ = {{"live_chat_link", "https://chat.example.test"}};
    // The entries of `config_` as they are when asked.
    ConfigValueSource values_ = [this](const QString& key) -> std::optional<Json> {
        const auto found = config_.find(key.toStdString());
        // A missing key gives no value, which callers can tell apart from a key that holds an
        // empty text.
        return found == config_.end() ? std::nullopt : std::optional<Json>(*found);
    };
    TargetingSources targeting_;
};

// One row of the table below: a menu item as configured and the complete item expected from it,
// with `name` becoming part of the test's name.
struct NormaliseCase {
    const char* name;
    Json item;
    Json expected;
};

class NormaliseTest : public MenuItemTest, public ::testing::WithParamInterface<NormaliseCase> {};

TEST_P(NormaliseTest, NormalisesTheItem)
{
    // The parameter is const and belongs to the test framework, so the item is copied before it is
    // handed over.
    Json item = GetParam().item;
    // The whole item is compared as text, so an extra or missing key fails, and so does a number
    // left as a string, such as "59101" for 59101.
    EXPECT_EQ(normaliseMenuItem(item, targeting_, values_).dump(), GetParam().expected.dump());
}

// Numbers given as text become numbers: "59101" is read as decimal, "0xe5f9" as hexadecimal 58873.
// An unreadable icon gives way to the route's own, and an unreadable colour or size is dropped.
// The colour 4280391411 does not fit a signed 32-bit int, hence the LL. A configured link replaces
// the route name; without one, `telegram` keeps its name but is still external. `is_excluded`
// appears on hidden items alone: a shown item has no such key instead of a false one.
INSTANTIATE_TEST_SUITE_P(
    Table, NormaliseTest,
    ::testing::Values(
        NormaliseCase{"ConfiguredLiveChatLink",
                      {{"route", "live-chat"}},
                      {{"route", "https://chat.example.test"},
                       {"icon", 0xE4A9},
                       {"title", "online_support"},
                       {"external", true}}},
        NormaliseCase{"UnconfiguredLinkKeepsTheName",
                      {{"route", "telegram"}},
                      {{"route", "telegram"}, {"icon", 0xF0586}, {"title", "contact_telegram"}, {"external", true}}},
        NormaliseCase{"DecimalIcon",
                      {{"route", "faq"}, {"icon", "59101"}},
                      {{"route", "faq"}, {"icon", 59101}, {"title", "menu_faq"}}},
        NormaliseCase{"HexIcon",
                      {{"route", "share"}, {"icon", "0xe5f9"}, {"title", "my_point"}},
                      {{"route", "share"}, {"icon", 0xE5F9}, {"title", "my_point"}}},
        NormaliseCase{"UnknownIconTakesTheRoutes",
                      {{"route", "about"}, {"icon", "foo"}},
                      {{"route", "about"}, {"icon", 0xE33D}, {"title", "menu_about"}}},
        NormaliseCase{"NoIconAnywhere", {{"route", "somewhere"}}, {{"route", "somewhere"}, {"title", "somewhere"}}},
        NormaliseCase{"TrailingIcon",
                      {{"route", "login"}, {"trailing_icon", "home"}},
                      {{"route", "login"}, {"trailing_icon", 0xE318}, {"icon", 0xF88A}, {"title", "login"}}},
        NormaliseCase{"ColourAndFontSize",
                      {{"route", "home"}, {"color", "4280391411"}, {"font_size", "18.5"}},
                      {{"route", "home"},
                       {"color", 4280391411LL},
                       {"font_size", 18.5},
                       {"icon", 0xE318},
                       {"title", "menu_home"}}},
        NormaliseCase{"UnreadableColourAndSizeAreDropped",
                      {{"route", "home"}, {"color", "red"}, {"font_size", "big"}},
                      {{"route", "home"}, {"icon", 0xE318}, {"title", "menu_home"}}},
        NormaliseCase{"TitlePlaceholders",
                      {{"route", "home"}, {"title", "{{platform}} {{nothing}}"}},
                      {{"route", "home"}, {"title", "macos {{nothing}}"}, {"icon", 0xE318}}},
        NormaliseCase{"TheMenuRouteIsNeverShown",
                      {{"route", "menu"}},
                      {{"route", "menu"}, {"icon", 0xE669}, {"title", "menu_menu"}, {"is_excluded", true}}},
        NormaliseCase{"AnEmptyTitleHides",
                      {{"route", "home"}, {"title", ""}},
                      {{"route", "home"}, {"title", ""}, {"icon", 0xE318}, {"is_excluded", true}}},
        NormaliseCase{"ASingleExcludeBecomesAList",
                      {{"route", "home"}, {"exclude", "loggedout"}},
                      {{"route", "home"},
                       {"exclude", {"loggedout"}},
                       {"icon", 0xE318},
                       {"title", "menu_home"},
                       {"is_excluded", true}}},
        NormaliseCase{"IncludeTheChannel",
                      {{"route", "home"}, {"include", {"brask"}}},
                      {{"route", "home"}, {"include", {"brask"}}, {"icon", 0xE318}, {"title", "menu_home"}}},
        NormaliseCase{"IncludeTheChannelPattern",
                      {{"route", "home"}, {"include", {"br*"}}},
                      {{"route", "home"}, {"include", {"br*"}}, {"icon", 0xE318}, {"title", "menu_home"}}},
        NormaliseCase{"IncludeAnotherChannel",
                      {{"route", "home"}, {"include", {"other"}}},
                      {{"route", "home"},
                       {"include", {"other"}},
                       {"icon", 0xE318},
                       {"title", "menu_home"},
                       {"is_excluded", true}}},
        NormaliseCase{"TooNewForThisVersion",
                      {{"route", "home"}, {"min_version", "99.0.0"}},
                      {{"route", "home"},
                       {"min_version", "99.0.0"},
                       {"icon", 0xE318},
                       {"title", "menu_home"},
                       {"is_excluded", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs one table of routes against two themes, the default one and that of another app.
TEST_F(MenuItemTest, IconsFollowTheTheme)
{
    // Route name, code point in the default theme, code point in the other. `home` has the same
    // icon in both, so a change of theme need not change each icon.
    const std::tuple<const char*, int, int> table[] = {
        {"store", 0xF37D, 0xE59C}, {"storeVip", 0xF37D, 0xE59C}, {"account", 0xE042, 0xE043},
        {"faq", 0xF0B0, 0xF00CF},  {"home", 0xE318, 0xE318},     {"backup-domain", 0xF6DF, 0xE172},
    };
    // The result is used without a check, so the table may list just those names that have an
    // icon.
    for (const auto& [name, brask, other] : table)
        EXPECT_EQ(routeIconOf(QLatin1String(name))->codePoint, brask) << name;
    EXPECT_TRUE(routeIconOf(QStringLiteral("menu"))->mirrored);

    settings_->setString(QStringLiteral("app"), QStringLiteral("kivrun"));
    // The new setting has no effect on icons until the theme is reset, because the old theme is
    // still held.
    resetTheme();
    for (const auto& [name, brask, other] : table)
        EXPECT_EQ(routeIconOf(QLatin1String(name))->codePoint, other) << name;
    // A name without an icon gives an empty result, not a default icon.
    EXPECT_FALSE(routeIconOf(QStringLiteral("not-a-number")));
}

TEST_F(MenuItemTest, TitleKeys)
{
    // The endings `Vip` and `Menu` do not count, so `nodesVip` gives `menu_nodes`, and a hyphen
    // becomes an underscore. Some names have keys of their own outside that pattern: `storeVip`
    // gives `menu_plan`, `liveChat` gives `online_support`, and `login` stays as it is.
    const std::pair<const char*, const char*> table[] = {
        {"nodesVip", "menu_nodes"},
        {"accountMenu", "menu_account"},
        {"storeVip", "menu_plan"},
        {"top-sites", "menu_top_sites"},
        {"liveChat", "online_support"},
        {"notice", "notice_contact_title"},
        {"login", "login"},
        {"logout", "logout"},
        {"helpMenu", "menu_help"},
    };
    for (const auto& [name, key] : table)
        EXPECT_EQ(menuTitleKeyOf(QLatin1String(name)), QLatin1String(key)) << name;
    // Two titles are allowed for this route, and the test does not fix which of them is used.
    EXPECT_TRUE(menuTitleKeyOf(QStringLiteral("refer")) == QLatin1String("refer_app_title")
                || menuTitleKeyOf(QStringLiteral("refer")) == QLatin1String("computer_refer_mobile"));
}

TEST_F(MenuItemTest, ReviewModeTakesTheCouponCentreOutOfTheSideMenu)
{
    // The second group of the side menu holds the store entries. The guest sees both of them as
    // long as review mode is off.
    EXPECT_EQ(routesOf(defaultSideMenus(targeting_, values_)[1]),
              (QStringList{QStringLiteral("store"), QStringLiteral("couponCenter")}));
    setTargeting(QStringLiteral("guest"), true);
    // Same guest, same group: review mode is the one thing that differs, so it alone accounts for
    // the missing entry.
    EXPECT_EQ(routesOf(defaultSideMenus(targeting_, values_)[1]), QStringList{QStringLiteral("store")});
}

// The list is built anew on each call, so after `signedIn()` the next call already follows the new
// state.
TEST_F(MenuItemTest, TheAccountMenuKeepsOnlyTheEntriesForTheUsersState)
{
    EXPECT_EQ(routesOf(defaultAccountMenus(targeting_, values_)[0]), QStringList{QStringLiteral("login")});
    signedIn();
    EXPECT_EQ(routesOf(defaultAccountMenus(targeting_, values_)[0]),
              (QStringList{QStringLiteral("accountManage"), QStringLiteral("myPlans"), QStringLiteral("share"),
                           QStringLiteral("unbind"), QStringLiteral("deleteAccount"), QStringLiteral("logout")}));
    // The third entry is `share`, which carries its own title and icon here, `my_point` and
    // 0xE5F9.
    EXPECT_EQ(textOf(defaultAccountMenus(targeting_, values_)[0][2]["title"]), QStringLiteral("my_point"));
    EXPECT_EQ(defaultAccountMenus(targeting_, values_)[0][2]["icon"], 0xE5F9);
}

TEST_F(MenuItemTest, BuiltInListsStartOnFirstUseAndAreReplacedWhole)
{
    MenuLists lists(targeting_, nullptr, values_);
    EXPECT_EQ(routesOf(lists.list(MenuList::BottomBar)[0]),
              (QStringList{QStringLiteral("topSites"), QStringLiteral("store"), QStringLiteral("home"),
                           QStringLiteral("helpMenu"), QStringLiteral("accountMenu")}));
    // The sizes are taken for a guest outside review mode. Adding or removing a built-in entry, or
    // changing whom it is shown to, changes these counts.
    EXPECT_EQ(lists.list(MenuList::Help).size(), 5u);
    EXPECT_EQ(lists.list(MenuList::Contact).size(), 11u);
    EXPECT_TRUE(lists.list(MenuList::HomeBarActions).empty());
    // Setting a list replaces it instead of adding to it: eleven entries become one.
    lists.set(MenuList::Contact, Json::array({Json{{"route", "faq"}}}));
    EXPECT_EQ(lists.list(MenuList::Contact).size(), 1u);

    // Each set of lists builds its built-in ones with its own targeting.
    setTargeting(QStringLiteral("vip"), true);
    MenuLists reviewed(targeting_, nullptr, values_);
    // The new lists follow the new targeting, in review mode and signed in, so the coupon centre
    // is gone and `logout` is there.
    EXPECT_EQ(routesOf(reviewed.list(MenuList::Side)[1]), QStringList{QStringLiteral("store")});
    EXPECT_TRUE(routesOf(reviewed.list(MenuList::Account)[0]).contains(QStringLiteral("logout")));
    // `lists` is asked for its side menu for the first time after the fixture's targeting has
    // changed, and still answers as a guest outside review mode. It works from the sources it was
    // given when it was built.
    EXPECT_EQ(routesOf(lists.list(MenuList::Side)[1]),
              (QStringList{QStringLiteral("store"), QStringLiteral("couponCenter")}));
}

// Stands in for the real receiver and keeps each call in the order it arrives, with the value as
// it was handed over.
class RecordingMenuConfig final : public RemoteMenuConfig {
public:
    QCoro::Task<> setMenus(MenuList list, std::optional<Json> remote) override
    {
        received.push_back({list, remote});
        co_return;
    }
    std::vector<std::pair<MenuList, std::optional<Json>>> received;
};

TEST_F(MenuItemTest, RemoteMenusReachTheirSettersInOrder)
{
    // The value is text that contains JSON, as a remote configuration may deliver it, and the only
    // menu configured here.
    config_["help_menus"] = R"([[{"route":"faq"}]])";
    auto setter = std::make_shared<RecordingMenuConfig>();
    // Registered under the interface type, since the hand-over finds its receiver there and is
    // given just the value source.
    registerReady<RemoteMenuConfig>(setter);

    run(applyRemoteMenus(values_));

    // A call comes for each of the six lists, whether or not it is configured.
    ASSERT_EQ(setter->received.size(), 6u);
    const MenuList order[] = {MenuList::HomeBarActions, MenuList::Side, MenuList::BottomBar,
                              MenuList::Account,        MenuList::Help, MenuList::Contact};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(setter->received[i].first, order[i]);
    // The help menu is fifth in the order. It arrives as the same unparsed text, so reading it is
    // the receiver's task.
    EXPECT_EQ(setter->received[4].second, std::optional<Json>(config_["help_menus"]));
    // A list without a configured value is announced with no value, which leaves it to the
    // receiver to decide what that means.
    EXPECT_FALSE(setter->received[5].second);
}

TEST_F(MenuItemTest, ConfigDoublesAreNeverNegative)
{
    // Text and real numbers are both read. Below zero the result is 0, not the fallback: "-2"
    // gives 0.0, while the unreadable "abc" gives the 7.0 passed in.
    const std::tuple<Json, double> table[] = {{"1.5", 1.5}, {"-2", 0.0}, {"-0", 0.0}, {"abc", 7.0}, {2.5, 2.5}};
    for (const auto& [value, expected] : table) {
        config_["menu_font_scale"] = value;
        const double read = readConfigDouble(values_, QStringLiteral("menu_font_scale"), 7.0);
        EXPECT_EQ(read, expected) << value.dump();
        // -0.0 and 0.0 compare equal, so the check above cannot see a minus sign left over from
        // "-0"; this one can.
        EXPECT_FALSE(std::signbit(read)) << value.dump();
    }
    // Nothing is configured under this key, so the fallback comes back unchanged.
    EXPECT_EQ(readConfigDouble(values_, QStringLiteral("menu_region_margin"), 16.0), 16.0);
}

TEST_F(MenuItemTest, HtmlIsAClosingTagByDefaultOrTheConfiguredPattern)
{
    EXPECT_FALSE(looksLikeHtml(values_, QStringLiteral("A plain sentence.")));
    // Angle brackets alone are not enough; the default test needs a closing tag such as `</p>`.
    EXPECT_FALSE(looksLikeHtml(values_, QStringLiteral("a < b and c > d")));
    EXPECT_FALSE(looksLikeHtml(values_, QString()));
    EXPECT_TRUE(looksLikeHtml(values_, QStringLiteral("<p>Hello</p>")));
    config_["html_check_regex"] = "<b>";
    // The configured pattern takes the place of the default and does not add to it: `<b>bold`
    // matches without a closing tag, and `<p>Hello</p>` no longer does.
    EXPECT_TRUE(looksLikeHtml(values_, QStringLiteral("<b>bold")));
    EXPECT_FALSE(looksLikeHtml(values_, QStringLiteral("<p>Hello</p>")));
    config_["html_check_regex"] = "";
    EXPECT_FALSE(looksLikeHtml(values_, QStringLiteral("<p>Hello</p>")));
    // A lone bracket is not a valid regular expression. Such a pattern matches nothing: there is
    // no error, no return to the default, and no search for the bracket as plain text.
    config_["html_check_regex"] = "(";
    EXPECT_FALSE(looksLikeHtml(values_, QStringLiteral("<p>(</p>")));
}

TEST_F(MenuItemTest, WildcardsMatchTheWholeTextAndNothingElseIsSpecial)
{
    // `*` stands for a run of characters, here `brask`, and `?` for exactly one, so `a?c` does not
    // match `ac`. The dot is an ordinary character, unlike in a regular expression: `a.c` does not
    // match `abc`. Text left over at the end, as in `com.brask.app.x`, means no match.
    const std::tuple<const char*, const char*, bool> table[] = {
        {"com.*.app", "com.brask.app", true},
        {"com.*.app", "com.brask.app.x", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a.c", "abc", false},
        {"a.c", "a.c", true},
    };
    for (const auto& [pattern, text, matches] : table)
        EXPECT_EQ(matchesWildcard(QLatin1String(pattern), QLatin1String(text)), matches) << pattern << " " << text;
}

}  // namespace
}  // namespace app::testing
