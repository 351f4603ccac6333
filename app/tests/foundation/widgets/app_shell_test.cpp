// The shell: its navigation bar follows the router's location, keeps its
// selection across pages that are not in the bar, exists only in the brask
// theme and only with two items or more.
#include "foundation/widgets/app_shell.h"

#include "foundation/locale_model.h"
#include "foundation/menu_lists.h"
#include "foundation/route_names.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/menu_pages.h"

#include "harness/fake_platform.h"
#include "widget_test_support.h"

#include <QLabel>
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

}  // namespace
}  // namespace app::testing
