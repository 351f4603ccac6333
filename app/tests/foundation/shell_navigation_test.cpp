// The navigation bar's items and its selection by location path.
#include "foundation/shell_navigation.h"

#include "foundation/menu_lists.h"

#include "harness/app_test_fixture.h"

namespace app::testing {
namespace {

class ShellNavigationTest : public AppTestFixture {};

TEST_F(ShellNavigationTest, TheBuiltInBarIsItsFiveRoutesWithIconsAndLabels)
{
    const QList<NavigationItem> items = navigationItems(defaultBottomNavbarMenus({}, {}), nullptr);
    QStringList routes;
    for (const NavigationItem& item : items) {
        routes.append(item.route);
        EXPECT_TRUE(item.icon) << item.route.toStdString();
        EXPECT_FALSE(item.label.isEmpty());
    }
    EXPECT_EQ(routes,
              (QStringList{QStringLiteral("topSites"), QStringLiteral("store"), QStringLiteral("home"),
                           QStringLiteral("helpMenu"), QStringLiteral("accountMenu")}));
    // The constant has to follow the default menus: home stands at position 2, so an item added
    // before it means changing the index too.
    EXPECT_EQ(items[initialNavigationIndex].route, QStringLiteral("home"));
}

TEST_F(ShellNavigationTest, TheLocationPathSelectsByPrefix)
{
    const QList<NavigationItem> items = navigationItems(defaultBottomNavbarMenus({}, {}), nullptr);
    // Each row is path, previous index, expected index. A route matches whole path segments:
    // /store/abc selects store at 1, while /storex matches nothing and keeps the previous index, 0
    // or 3. The bare / selects home at 2, and an unknown path such as /faq leaves the selection at
    // 4.
    const std::tuple<const char*, int, int> table[] = {
        {"/store", 0, 1}, {"/store/abc", 0, 1}, {"/storex", 0, 0},        {"/storex", 3, 3}, {"/", 0, 2},
        {"/home", 4, 2},  {"/topSites", 2, 0},  {"/accountMenu/x", 2, 4}, {"/faq", 4, 4},    {"/helpMenuX", 1, 1},
    };
    for (const auto& [path, previous, selected] : table)
        EXPECT_EQ(selectedNavigationIndex(items, QLatin1String(path), previous), selected) << path;
}

TEST_F(ShellNavigationTest, GroupsAreFlattenedAndNonItemsSkipped)
{
    // The text "x" is no group and the number 3 is no item; both are passed over, so two items
    // remain, in the order of their groups.
    const Json groups = Json::array({Json::array({Json{{"route", "store"}, {"title", "A"}}}), Json("x"),
                                     Json::array({Json{{"route", "home"}, {"title", "B"}}, Json(3)})});
    const QList<NavigationItem> items = navigationItems(groups, nullptr);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].route, QStringLiteral("home"));
    EXPECT_EQ(items[1].label, QStringLiteral("B"));
}

}  // namespace
}  // namespace app::testing
