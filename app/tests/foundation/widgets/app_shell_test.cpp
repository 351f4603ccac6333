// The shell: its navigation bar follows the router's location, keeps its
// selection across pages that are not in the bar, exists only in the brask
// theme and only with two items or more, and stays as it is (a tap on it
// kept) when a change leaves what it shows alone.
#include "foundation/widgets/app_shell.h"

#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/route_names.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/menu_pages.h"

#include "harness/fake_platform.h"
#include "widget_test_support.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace app::testing {
namespace {

class AppShellTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        settings_ = readySettings();
        completeStartup();
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<FakeWindowManager> window_ = std::make_shared<FakeWindowManager>();
};

TEST_F(AppShellTest, TheBarSelectsTheItemOfTheLocationAndKeepsItForOtherPages)
{
    AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_ASSET_SOURCE_DIR "/lib/l10n"),
                                                    QStringLiteral("en"));
    AppRoot root(std::make_shared<NoStartupLoads>(), window_);
    root.resize(420, 720);
    root.show();
    root.router().go(QStringLiteral("home"));
    ASSERT_TRUE(root.shell()->tabs());
    EXPECT_EQ(root.shell()->selectedIndex(), 2);

    root.router().go(QStringLiteral("store"));
    EXPECT_EQ(root.shell()->selectedIndex(), 1);
    EXPECT_EQ(root.shell()->tabs()->selectedIndex(), 1);
    EXPECT_TRUE(root.shell()->tabs()->findChild<QToolButton*>(QStringLiteral("nav_store"))->isChecked());

    root.router().push(QStringLiteral("faq"));
    EXPECT_EQ(root.shell()->selectedIndex(), 1);
    EXPECT_EQ(root.currentPage()->objectName(), QStringLiteral("faq"));

    // A tap on an item opens its route with the stack replaced.
    root.shell()->tabs()->findChild<QToolButton*>(QStringLiteral("nav_accountMenu"))->click();
    EXPECT_EQ(root.router().stack().size(), 2);
    EXPECT_EQ(root.router().currentLocation(), QStringLiteral("/accountMenu"));
    EXPECT_EQ(root.shell()->selectedIndex(), 4);

    // The shell as the user sees it, kept in the build tree.
    root.router().go(QStringLiteral("menu"));
    settle();
    // Every item's label shows whole.
    for (const QLabel* label : root.shell()->tabs()->findChildren<QLabel*>(QStringLiteral("nav_label")))
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    const QString shot = QStringLiteral(SCREENSHOT_DIR "/app-shell-menu.png");
    EXPECT_TRUE(root.grab().save(shot)) << shot.toStdString();
}

TEST_F(AppShellTest, NoBarInTheDefaultThemeOrWithASingleItem)
{
    auto menus = std::make_shared<MenuLists>();
    menus->set(MenuList::BottomBar, Json::array({Json::array({Json{{"route", "home"}, {"title", "Home"}}})}));
    {
        Router router([] { return false; });
        AppShell shell(router, nullptr, menus, nullptr);
        ASSERT_TRUE(shell.tabs());
        EXPECT_EQ(shell.tabs()->height(), 0);
        EXPECT_TRUE(shell.tabs()->findChildren<QToolButton*>().isEmpty());
    }
    settings_->setString(QStringLiteral("app"), QStringLiteral("kivrun"));
    resetTheme();
    Router router([] { return false; });
    AppShell shell(router, nullptr, std::make_shared<MenuLists>(), nullptr);
    router.go(QStringLiteral("store"));
    EXPECT_FALSE(shell.tabs());
}

TEST_F(AppShellTest, AChangeThatLeavesTheBarAloneKeepsItsButtons)
{
    auto menus = std::make_shared<MenuLists>();
    const Json bar = Json::array(
        {Json::array({Json{{"route", "home"}, {"title", "Home"}}, Json{{"route", "store"}, {"title", "Store"}}})});
    menus->set(MenuList::BottomBar, bar);
    auto changes = std::make_shared<ConfigChanges>();
    Router router([] { return false; });
    router.go(QStringLiteral("home"));
    AppShell shell(router, nullptr, menus, changes);
    QPointer<QToolButton> store = shell.tabs()->findChild<QToolButton*>(QStringLiteral("nav_store"));
    ASSERT_TRUE(store);

    // The configuration told again with the same bar, the language made
    // again, a page pushed that is not in the bar: the very buttons stay.
    changes->notify();
    settle();
    shell.retranslate();
    router.push(QStringLiteral("faq"));
    settle();
    ASSERT_TRUE(store);
    EXPECT_EQ(shell.tabs()->findChild<QToolButton*>(QStringLiteral("nav_store")), store.data());

    // What the bar shows changes: the selection, then the items.
    const auto storeButton = [&] { return shell.tabs()->findChild<QToolButton*>(QStringLiteral("nav_store")); };
    router.go(QStringLiteral("store"));
    QToolButton* selected = storeButton();
    EXPECT_NE(selected, store.data());
    EXPECT_TRUE(selected->isChecked());
    Json renamed = bar;
    renamed[0][1]["title"] = "Shop";
    menus->set(MenuList::BottomBar, renamed);
    shell.retranslate();
    EXPECT_NE(storeButton(), selected);
    EXPECT_EQ(storeButton()->text(), QStringLiteral("Shop"));
}

}  // namespace
}  // namespace app::testing
