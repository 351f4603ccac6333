// Remote menus: each configuration value is decoded, normalised, link-checked
// and filtered, a bad value restores the built-in list, and of overlapping
// applies of one list the newer one wins whatever answers last.
#include "backend/menu_config.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_navigation.h"

#include "foundation/config_values.h"
#include "foundation/link_launcher.h"
#include "foundation/targeting.h"
#include "foundation/theme.h"

#include <qcoro/qcorosignal.h>

namespace app {
namespace {

// Takes one flat list of items; a grouped menu has to be passed one group at a time.
QStringList routesOf(const Json& items)
{
    QStringList routes;
    for (const Json& item : items)
        routes.append(textOf(item["route"]));
    return routes;
}

// The members build on one another in declaration order: context_ takes navigation_, and menus_
// takes lists_. Moving one above the member it takes would use that member before it is
// initialised.
class MenuConfigTest : public testing::AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings_ = readySettings();
        resetTheme();
        // The launcher is a plain field that can be swapped later, as the test with GatedLauncher
        // does to hold link checks back.
        navigation_->launcher = launcher_;
    }
    void TearDown() override { AppTestFixture::TearDown(); }

    // Runs the apply to its end and then reads the list back from lists_, so the result is what
    // was stored, not what was passed in. An empty `value` stands for a configuration without this
    // entry.
    Json applied(MenuList list, std::optional<Json> value)
    {
        run(menus_.setMenus(list, std::move(value)));
        return lists_->list(list);
    }

    std::shared_ptr<SettingsStore> settings_;
    Json config_ = {{"live_chat_link", "https://chat.example.test"}, {"contact_website", "https://www.example.org/"}};
    std::shared_ptr<testing::FakeLinkLauncher> launcher_ = std::make_shared<testing::FakeLinkLauncher>();
    // The context of the link checks, whose navigation services launch links with the launcher.
    std::shared_ptr<testing::FakeNavigationServices> navigation_ = std::make_shared<testing::FakeNavigationServices>();
    std::shared_ptr<testing::FakeNavigationContext> context_ =
        std::make_shared<testing::FakeNavigationContext>(navigation_);
    // The lists take their links from the entries of `config_` as they are when asked.
    std::shared_ptr<MenuLists> lists_ = std::make_shared<MenuLists>(
        TargetingSources{[] { return false; }, [] { return std::optional<QString>(QStringLiteral("guest")); }}, nullptr,
        [this](const QString& key) -> std::optional<Json> {
            // A key that config_ lacks gives nullopt, which is different from an optional holding
            // a null Json.
            const auto found = config_.find(key.toStdString());
            return found == config_.end() ? std::nullopt : std::optional<Json>(*found);
        });
    MenuConfig menus_{lists_, [this]() -> ContextPointer { return context_; }};
};

// The cases share one lists_, so what a case applies stays there until a later case sets the same
// list. Values are JSON strings holding text still to be decoded, while `expected` is built as
// real JSON.
TEST_F(MenuConfigTest, ValuesAreFilteredByListKind)
{
    const Json builtInContact = run(menus_.builtInContactMenus());
    // A piece of JSON text rather than a Json value, so that the cases can splice it into larger
    // arrays before decoding. It is used in both flat and grouped lists because they treat it
    // differently: flat ones drop it, groups keep it.
    const QString unopenable =
        QStringLiteral(R"({"route": "ftp://files.example.org/m", "external": true, "title": "Manual"})");
    const struct {
        const char* name;
        MenuList list;
        std::optional<Json> value;
        // Null stands for the built-in contact menu, so a menu expected to be empty has to be
        // written as Json::array().
        Json expected;  // routes: a list for flat lists, a list of lists for groups
    } cases[] = {
        {"contact menus as an object", MenuList::Contact, Json(R"({"route": "faq"})"), Json(nullptr)},
        {"contact menus missing", MenuList::Contact, std::nullopt, Json(nullptr)},
        {"unopenable external item left out of the contact menu", MenuList::Contact,
         Json(("[{\"route\": \"faq\"}, " + unopenable + "]").toStdString()), Json::array({"faq"})},
        {"unopenable external item left out of the title bar", MenuList::HomeBarActions,
         Json(("[" + unopenable + ", {\"route\": \"nodes\"}]").toStdString()), Json::array({"nodes"})},
        {"title bar without a value is empty", MenuList::HomeBarActions, std::nullopt, Json::array()},
        {"unopenable external item kept in a group", MenuList::Help,
         Json(("[[{\"route\": \"faq\"}, " + unopenable + "]]").toStdString()),
         Json::array({Json::array({"faq", "ftp://files.example.org/m"})})},
        {"flat list is one group", MenuList::Help,
         Json(R"([{"route": "faq"}, {"route": "notice"}, {"route": "about"}])"),
         Json::array({Json::array({"faq", "notice", "about"})})},
        {"empty list has no groups", MenuList::Help, Json("[]"), Json::array()},
        {"route menu and empty titles are dropped", MenuList::Account,
         Json(R"([[{"route": "menu"}, {"route": "about", "title": ""}, {"route": "setting"}]])"),
         Json::array({Json::array({"setting"})})},
        {"an all-excluded group disappears", MenuList::Help,
         Json(R"([[{"route": "faq"}], [{"route": "website", "exclude": ["macos"]}], [{"route": "about"}]])"),
         Json::array({Json::array({"faq"}), Json::array({"about"})})},
        {"a group that is no list counts as empty", MenuList::Side, Json(R"([[{"route": "about"}], 3])"),
         Json::array({Json::array({"about"})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json menu = applied(c.list, c.value);
        if (c.expected.is_null()) {
            EXPECT_EQ(menu, builtInContact);
        } else if (isGroupedMenuList(c.list)) {
            // Stops the test before the loop could index past the expected groups. In the
            // all-excluded case three groups go in and two must come out, so i = 1 compares
            // "about" and not the emptied "website" group.
            ASSERT_EQ(menu.size(), c.expected.size());
            for (size_t i = 0; i < menu.size(); ++i)
                EXPECT_EQ(routesOf(menu[i]), toStringList(c.expected[i]));
        } else {
            EXPECT_EQ(routesOf(menu), toStringList(c.expected));
        }
    }
    // The validated built-in contact menu keeps the configured links that open.
    EXPECT_TRUE(routesOf(builtInContact).contains(QStringLiteral("https://chat.example.test")));
    // config_ sets no telegram link, and the route must not appear without one.
    EXPECT_FALSE(routesOf(builtInContact).contains(QStringLiteral("telegram")));
}

TEST_F(MenuConfigTest, UnusableValuesRestoreTheBuiltInLists)
{
    // The values go wrong at different depths: text that is not JSON, an object in place of a
    // list, a group holding a number, and an item whose valid_route is text.
    for (const Json& value : {Json("not json"), Json(R"({"route": "faq"})"), Json(R"([[1]])"),
                              Json(R"([{"route": "somewhere", "valid_route": "yes"}])")}) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(applied(MenuList::Help, value), defaultHelpMenus(lists_->targeting(), lists_->configValue()));
        // The title bar falls back to an empty list, so the same bad value gives different results
        // for the two kinds.
        EXPECT_EQ(applied(MenuList::HomeBarActions, value), Json::array());
    }
    EXPECT_EQ(applied(MenuList::Help, std::nullopt), defaultHelpMenus(lists_->targeting(), lists_->configValue()));
}

TEST_F(MenuConfigTest, ItemsWithoutAGlyphGetTheDefaultOneWhenTheyOpen)
{
    const Json menu = applied(MenuList::Account, Json(R"([[{"route": "https://a.test/", "title": "A"},
                                                          {"route": "ftp://b.test/", "title": "B"},
                                                          {"route": "about", "valid_route": "kept"}]])"));
    ASSERT_EQ(menu.size(), 1u);
    // The ftp item is still counted: a grouped list marks a link that does not open with
    // valid_route false instead of dropping it.
    ASSERT_EQ(menu[0].size(), 3u);
    EXPECT_EQ(menu[0][0]["icon"], defaultMenuIconCodePoint);
    EXPECT_EQ(menu[0][0]["valid_route"], true);
    EXPECT_FALSE(menu[0][1].contains("icon"));
    EXPECT_EQ(menu[0][1]["valid_route"], false);
    // An item with its route's glyph is not checked at all.
    EXPECT_EQ(menu[0][2]["valid_route"], "kept");
}

// Link checks that wait until the test releases their address; a release
// is announced by renaming the notifier.
class GatedLauncher final : public LinkLauncher {
public:
    QCoro::Task<bool> canLaunch(QUrl url) override
    {
        // One release wakes every waiting check, so each looks for its own address again:
        // releasing new.test leaves a check of old.test waiting. The address must equal
        // url.toString() exactly, including the final slash.
        while (!released_.contains(url.toString()))
            co_await qCoro(&notifier_, &QObject::objectNameChanged);
        // A released address counts as openable, so the link check itself never removes an item
        // and only the order of the applies decides the result.
        co_return true;
    }
    QCoro::Task<bool> launch(QUrl) override { co_return true; }
    void release(const QString& url)
    {
        // The address is listed before the signal goes out, because a woken check looks it up in
        // released_. Qt emits objectNameChanged only when the name differs, so the same address
        // released twice in a row wakes nobody the second time.
        released_.append(url);
        notifier_.setObjectName(url);
    }

private:
    QObject notifier_;
    QStringList released_;
};

TEST_F(MenuConfigTest, AnOlderApplyThatEndsLastDoesNotReplaceTheNewerOne)
{
    auto gated = std::make_shared<GatedLauncher>();
    navigation_->launcher = gated;
    for (const MenuList list : {MenuList::Contact, MenuList::Help}) {
        SCOPED_TRACE(int(list));
        const Json older = R"([{"route": "https://old.test/", "title": "Old", "external": true}])";
        const Json newer = R"([{"route": "https://new.test/", "title": "New", "external": true}])";
        // A QCoro task starts running at the call, so the order of these two calls makes `second`
        // the newer apply, although it is run to its end first below.
        auto first = menus_.setMenus(list, older);
        auto second = menus_.setMenus(list, newer);
        gated->release(QStringLiteral("https://new.test/"));
        run(std::move(second));
        gated->release(QStringLiteral("https://old.test/"));
        run(std::move(first));
        const Json menu = lists_->list(list);
        // A flat value becomes a single group in the help menu, so its items sit one level deeper
        // there than in the contact menu.
        const Json items = isGroupedMenuList(list) ? menu.at(0) : menu;
        EXPECT_EQ(routesOf(items), QStringList({QStringLiteral("https://new.test/")}));
    }
}

}  // namespace
}  // namespace app
