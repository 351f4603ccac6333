/*
 * Runs a whole AppRoot over fake services and checks which page it shows, by the page's object
 * name, as start-up ends, a link opens, routes change and the language changes. A test that has to
 * wait for a page turns Qt's event loop through spinUntil, while changes the router makes at once
 * are checked directly. Start-up completion and the AppModels instance outlive a single test, so
 * the fixture resets both before and after each one. Tests that are not about start-up mark it
 * complete before they make the root.
 */
#include "foundation/widgets/app_root.h"

#include "foundation/app_models.h"
#include "foundation/deep_link_router.h"
#include "foundation/locale_model.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/root_navigation_context.h"
#include "foundation/widgets/startup_page.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_navigation.h"
#include "harness/fake_platform.h"
#include "harness/fake_startup_services.h"
#include "harness/fake_user_account.h"

#include <QCoreApplication>
#include <QPushButton>

namespace app::testing {
namespace {

class AppRootTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        resetStartupCompletion();
        AppModels::instance().reset();
    }
    void TearDown() override
    {
        // Undone before the base class tears down, the reverse of SetUp, so the base fixture is
        // still up while the models are dropped.
        resetStartupCompletion();
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    // Turns the event loop until done() holds, for at most 1000 turns, and tells whether it holds.
    // The limit counts turns, not time, so a page that never comes fails the test instead of
    // hanging it. done() must have no side effects, as it is asked before each turn and once more
    // at the end.
    template <typename Predicate>
    static bool spinUntil(Predicate done)
    {
        for (int turn = 0; turn < 1000 && !done(); ++turn)
            QCoreApplication::processEvents();
        // The loop may have stopped on its count, so asking again lets a condition met in the
        // 1000th turn still pass.
        return done();
    }

    std::shared_ptr<FakeWindowManager> window_ = std::make_shared<FakeWindowManager>();
};

TEST_F(AppRootTest, TheStartUpPageHandsOverToTheHomeScreen)
{
    AppRoot root(std::make_shared<NoStartupLoads>(), window_);
    root.resize(420, 720);
    root.show();
    // Checked before the test turns the event loop, while the start-up page has not yet handed
    // over.
    EXPECT_EQ(root.currentPage()->objectName(), QStringLiteral("init"));
    // The page is looked up anew in each turn, because the hand-over replaces the widget.
    ASSERT_TRUE(spinUntil([&] { return root.currentPage()->objectName() == QLatin1String("home"); }));
    EXPECT_TRUE(startupCompleted());
    EXPECT_EQ(root.router().currentLocation(), QStringLiteral("/"));
    EXPECT_TRUE(window_->operations().contains(QStringLiteral("setTitle Brask")));
    EXPECT_EQ(AppRoot::current(), &root);

    // The first screen as the user sees it, kept in the build tree.
    const QString shot = QStringLiteral(SCREENSHOT_DIR "/app-root-home.png");
    EXPECT_TRUE(root.grab().save(shot)) << shot.toStdString();
}

// The root asks for its deep-link router once the loads have run; the link
// the app was opened with is the first screen.
TEST_F(AppRootTest, TheHandOverOpensTheLinkTheAppWasOpenedWith)
{
    struct OpenedWithLanguages final : DeepLinkSource {
        // Ends at once, so the only link this source gives is the one from initialLink.
        QCoro::Task<> listen(Listener) override { co_return; }
        void cancel() override {}
        QCoro::Task<std::optional<QString>> initialLink() override
        {
            co_return QStringLiteral("brask://app/open/languages");
        }
    };
    std::shared_ptr<DeepLinkRouter> started;
    AppRootServices services;
    // Captures the variable by reference, so a call after the assignment below gets the router and
    // not the null pointer held now. The variable is declared before the root and so outlives it.
    services.deepLinks = [&started] { return started; };
    AppRoot root(std::make_shared<NoStartupLoads>(), window_, services);
    // Made after the root, as the root's start makes it.
    auto router = std::make_shared<DeepLinkRouter>(
        std::make_shared<FakeDelayTimer>(*clock_), [&root] { return root.context(); }, [] { return QString(); });
    started = router;
    // The router has its link source before the root is shown and the loop turns, so the link is
    // known by the time of the hand-over.
    run(router->init(std::make_shared<OpenedWithLanguages>()));
    root.show();
    ASSERT_TRUE(spinUntil([&] { return root.currentPage()->objectName() == QLatin1String("languages"); }));
    EXPECT_TRUE(startupCompleted());
}

TEST_F(AppRootTest, AnUnknownLocationShowsTheNotFoundPageWhichReturnsHome)
{
    completeStartup();
    AppRoot root(std::make_shared<NoStartupLoads>(), window_);
    root.router().goLocation(QStringLiteral("/nowhere"));
    // No turn of the loop lies between the navigation and this check: the router changes the page
    // at once.
    ASSERT_EQ(root.currentPage()->objectName(), QStringLiteral("notFound"));
    root.currentPage()->findChild<QPushButton*>(QStringLiteral("return_home_button"))->click();
    ASSERT_TRUE(spinUntil([&] { return root.currentPage()->objectName() == QLatin1String("home"); }));
}

// The frames of the pages the root builds itself show the host status of
// its navigation services, and their host actions start its re-check.
TEST_F(AppRootTest, ThePagesItBuildsShowAndStartTheHostActionsOfItsNavigationServices)
{
    completeStartup();
    // Shared between the root and the test: the pages read the host status from it, and the test
    // reads back the re-checks they start.
    auto navigation = std::make_shared<FakeNavigationServices>();
    navigation->hostStatus = {false, QStringLiteral("https://api.example.test"), false};
    AppRootServices services;
    services.navigation = [navigation] { return navigation; };
    AppRoot root(std::make_shared<NoStartupLoads>(), window_, std::move(services));
    for (const char* route : {"menu", "accountMenu", "contact", "languages"}) {
        SCOPED_TRACE(route);
        // Emptied for each route, so the list below holds the clicks on this page alone.
        navigation->rechecks.clear();
        root.router().push(QString::fromLatin1(route));
        QWidget* page = root.currentPage();
        ASSERT_EQ(page->objectName(), QString::fromLatin1(route));
        auto* warning = page->findChild<QPushButton*>(QStringLiteral("host_warning"));
        auto* testHub = page->findChild<QPushButton*>(QStringLiteral("test_hub_sign"));
        ASSERT_TRUE(warning && testHub);
        warning->click();
        testHub->click();
        // The order matters: the warning starts a re-check with false, then the sign starts one
        // with true.
        EXPECT_EQ(navigation->rechecks, (QList<bool>{false, true}));
    }
}

// Fetched translations and an applied configuration tell the locale's
// listeners while the start-up page is still loading; the root keeps that
// page, so its launch sequence runs once.
TEST_F(AppRootTest, ALanguageChangeDuringStartUpKeepsTheStartUpPageAndItsSequence)
{
    readySettings();
    auto hosts = std::make_shared<FakeStartupHosts>();
    auto timer = std::make_shared<FakeDelayTimer>(*clock_);
    AppRootServices rootServices;
    // Hosts and timer are captured, so the test watches the same objects the page uses; the other
    // fakes are made afresh whenever the factory is called.
    rootServices.startupPage = [hosts, timer, clock = clock_.get()] {
        StartupPageServices services;
        services.clock = clock;
        services.hosts = hosts;
        services.data = std::make_shared<FakeStartupData>();
        services.routing = std::make_shared<FakeRoutingMode>();
        services.user = std::make_shared<FakeUserAccount>();
        services.vpn = std::make_shared<FakeStartupVpn>();
        services.timer = timer;
        return services;
    };
    {
        AppRoot root(std::make_shared<NoStartupLoads>(), window_, rootServices);
        root.resize(420, 720);
        root.show();
        // Without the privacy policy agreed the page waits for its dialog.
        ASSERT_TRUE(spinUntil([&] { return hosts->calls.contains(QStringLiteral("discover")); }));
        QWidget* page = root.currentPage();
        Q_EMIT AppModels::instance().locale().changed();
        // A condition that never holds uses up all 1000 turns, which gives a rebuilt page the time
        // to appear and start its own sequence. The false result is expected and ignored.
        spinUntil([] { return false; });
        EXPECT_EQ(root.currentPage(), page);
        // A second start-up page would load the stored lists again and make this 2.
        EXPECT_EQ(hosts->calls.count(QStringLiteral("loadStoredHostLists")), 1);
    }
}

}  // namespace
}  // namespace app::testing
