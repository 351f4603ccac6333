// The side menu, account menu and contact pages built from the menu lists.
#include "foundation/widgets/menu_pages.h"

#include "foundation/config_values.h"
#include "foundation/menu_lists.h"
#include "foundation/targeting.h"
#include "foundation/widgets/menu_row.h"

#include "harness/fake_navigation.h"
#include "harness/fake_user_account.h"
#include "widget_test_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

namespace app::testing {
namespace {

// The pages run against a fake account and a fake navigation context. Opening a route changes no
// page here; it only adds a line to opened_, which the tests compare as a whole, order included.
class MenuPagesTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        readySettings();
        registerReady<UserAccount>(user_);
        // The flags are written behind the name, so an opening of "store" with reset set is
        // recorded as "store reset", and a plain one as the bare name.
        context_->routeOpener = [this](const QString& name, RouteOpening opening) {
            opened_.append(name + (opening.reset ? QStringLiteral(" reset") : QString())
                           + (opening.replace ? QStringLiteral(" replace") : QString()));
        };
    }

    static void tap(QWidget* widget)
    {
        // A failed assertion leaves only this helper, not the test that called it; the test goes
        // on and fails again at its comparison of opened_.
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5));
    }

    // Fresh lists, built in on first use with the targeting of the moment
    // and the links of `values`.
    std::shared_ptr<MenuLists> menus(ConfigValueSource values = {}) const
    {
        return std::make_shared<MenuLists>(targeting_, nullptr, std::move(values));
    }

    std::shared_ptr<FakeUserAccount> user_ = std::make_shared<FakeUserAccount>();
    bool review_ = false;
    // The context the pages open their routes on.
    std::shared_ptr<FakeNavigationContext> context_ = std::make_shared<FakeNavigationContext>();
    // Both sources are read when called, not when the fixture is built, so a test has to set
    // review_ and the account's state before the lists are first used.
    TargetingSources targeting_{[this] { return review_; },
                                [this] { return std::optional<QString>(user_->statusWord()); }};
    QStringList opened_;
};

TEST_F(MenuPagesTest, TheSideMenuShowsItsRowsAndTheSignInRow)
{
    // The page has no parent widget, so the test owns it.
    std::unique_ptr<QWidget> page(makeSideMenuPage(context_, menus()));
    for (const char* key : {"menu_account", "menu_store", "menu_couponCenter", "menu_share", "menu_refer",
                            "menu_contact", "menu_topSites", "menu_setting", "menu_about"})
        EXPECT_TRUE(page->findChild<MenuRow*>(QLatin1String(key))) << key;
    tap(page->findChild<MenuRow*>(QStringLiteral("menu_store")));
    tap(page->findChild<MenuRow*>(QStringLiteral("route_action")));
    // The user is signed out here, so the action row leads to the login; the next test signs in
    // and gets the logout from the same row.
    EXPECT_EQ(opened_, (QStringList{QStringLiteral("store reset"), QStringLiteral("login replace")}));
}

TEST_F(MenuPagesTest, ReviewModeAndDisabledEntries)
{
    // Set before the lists are made and read, because the built-in entries are chosen by the
    // targeting at that time.
    review_ = true;
    user_->signedIn = true;
    const std::shared_ptr<MenuLists> lists = menus();
    Json side = defaultSideMenus(targeting_, {});
    // The list is an array of groups of entries; the first entry of the first group is the account
    // row. Marking its route as not valid must keep the row but disable it, whereas review mode
    // leaves the coupon row out altogether.
    side[0][0]["valid_route"] = false;
    lists->set(MenuList::Side, side);
    std::unique_ptr<QWidget> page(makeSideMenuPage(context_, lists));
    EXPECT_FALSE(page->findChild<MenuRow*>(QStringLiteral("menu_couponCenter")));
    EXPECT_FALSE(page->findChild<MenuRow*>(QStringLiteral("menu_account"))->isEnabled());
    tap(page->findChild<MenuRow*>(QStringLiteral("route_action")));
    EXPECT_EQ(opened_, QStringList{QStringLiteral("logout replace")});
}

TEST_F(MenuPagesTest, TheAccountMenuShowsThePlanDevicesAndPointsBesideTheirRows)
{
    user_->signedIn = true;
    user_->userName = QStringLiteral("ann");
    user_->userPoints = QStringLiteral("42");
    user_->devices = 1;
    user_->limit = 3;
    // Captured by reference in the switch reader below, which the page calls again when its rows
    // are remade. It is declared before the page and so outlives it.
    bool deletionSwitchOn = false;
    const auto changes = std::make_shared<ConfigChanges>();
    std::unique_ptr<QWidget> page(makeAccountMenuPage(
        [&deletionSwitchOn](const QString& key) {
            return deletionSwitchOn && key == QLatin1String("acc_deletion_status");
        },
        context_, menus(), {}, changes));
    // Looks the row up afresh on each call, because a configuration change replaces the rows and
    // an old pointer would dangle. A missing row or label gives an empty string, so the comparison
    // fails instead of crashing.
    const auto subtitle = [&](const char* key) {
        auto* row = page->findChild<MenuRow*>(QLatin1String(key));
        auto* label = row ? row->findChild<QLabel*>(QStringLiteral("menu_row_subtitle")) : nullptr;
        return label ? label->text() : QString();
    };
    // No end date has been set by this point, so the plan row falls back to its placeholder; the
    // date set further down replaces it.
    EXPECT_EQ(subtitle("menu_myPlans"), QStringLiteral("not_applicable"));
    EXPECT_EQ(subtitle("menu_share"), QStringLiteral("42"));
    // One device in use out of a limit of three.
    EXPECT_EQ(subtitle("menu_unbind"), QStringLiteral("1/3"));
    // Account deletion is offered only under its feature switch.
    EXPECT_FALSE(page->findChild<MenuRow*>(QStringLiteral("menu_deleteAccount")));
    EXPECT_FALSE(page->findChild<MenuRow*>(QStringLiteral("menu_login")));
    // Building the page asks for the account's status once; the same count after the change shows
    // that remaking the rows doesn't ask again.
    EXPECT_EQ(user_->refreshes, 1);

    // A switch turned on reaches the page kept on the stack: its rows are
    // made afresh in place, without another status refresh.
    user_->endDate = QDate(2027, 3, 4);
    deletionSwitchOn = true;
    changes->notify();
    settle();
    // Deferred deletions need a flush of their own here; until then a lookup by name could still
    // find a row of the old set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(subtitle("menu_myPlans"), QStringLiteral("2027-03-04"));
    EXPECT_TRUE(page->findChild<MenuRow*>(QStringLiteral("menu_deleteAccount")));
    EXPECT_EQ(user_->refreshes, 1);
}

TEST_F(MenuPagesTest, TheContactPageOpensEachTileWithTheDefaults)
{
    const ConfigValueSource values = [](const QString& key) -> std::optional<Json> {
        // Only the website has a configured value. The other keys answer nothing, so their tiles
        // rest on the defaults.
        if (key == QLatin1String("contact_website"))
            return Json("https://www.example.test");
        return std::nullopt;
    };
    std::unique_ptr<QWidget> page(makeContactPage(context_, menus(values)));
    auto* website = page->findChild<QWidget*>(QStringLiteral("contact_contact_website"));
    ASSERT_TRUE(website);
    // Every tile names its button the same, so the search starts from the website's tile.
    website->findChild<QPushButton*>(QStringLiteral("contact_box"))->click();
    EXPECT_EQ(opened_, QStringList{QStringLiteral("https://www.example.test")});
    // All eleven tiles are there with just one value configured.
    EXPECT_EQ(page->findChildren<QPushButton*>(QStringLiteral("contact_box")).size(), 11);
}

}  // namespace
}  // namespace app::testing
