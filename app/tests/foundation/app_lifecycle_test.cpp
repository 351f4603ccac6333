/*
 * Checks how a headless run and the UI share the work of refreshing the configuration, and what
 * the start hook and a reset do to stored state. Both sides live in this one process: a
 * UiPortResponder answers for the UI, and runHeadless plays the background run that asks it. The
 * lifecycle state decides who refreshes, the UI through its callback or the headless run through
 * its services. Messages meant for the UI's store arrive through the event loop, so the test has
 * to turn it.
 */
#include "foundation/app_lifecycle.h"

#include "foundation/app_context.h"
#include "foundation/file_preferences_store.h"
#include "foundation/headless_start.h"

#include "harness/fake_platform.h"
#include "harness/navigation_test_fixture.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

// Both ends get this one id, the responder to answer under it and the headless run to ask under
// it.
constexpr auto bundleId = "com.tamblor.app";

// Does nothing except record the hosts it is asked to refresh. An empty list after a run therefore
// means that the headless side left the refresh to the UI.
class NoHeadlessServices final : public HeadlessServices {
public:
    QCoro::Task<> startServices() override { co_return; }
    QCoro::Task<> loadStoredState() override { co_return; }
    QString currentApiHost() const override { return QStringLiteral("a.example"); }
    bool userIsAdmin() const override { return false; }
    QStringList storedApiHosts() const override { return {}; }
    QCoro::Task<bool> refreshConfig(QString host, QString) override
    {
        refreshed.append(host);
        co_return true;
    }
    QCoro::Task<> recheckApiHosts() override { co_return; }
    QStringList refreshed;
};

// Headless state outlives a single test, so it is reset on both sides of each one: after the base
// set-up and before the base tear-down, in mirrored order.
class AppLifecycleTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        resetHeadlessState();
    }
    void TearDown() override
    {
        resetHeadlessState();
        NavigationTest::TearDown();
    }

    // Runs one headless start to its end and returns the hosts it refreshed. The services are new
    // on each call, so the list never mixes two runs.
    QStringList runHeadless()
    {
        auto services = std::make_shared<NoHeadlessServices>();
        run(runHeadlessStart(QStringLiteral("background"),
                             {services, nullptr, std::make_shared<FakeDelayTimer>(*clock_),
                              QString::fromLatin1(bundleId), headlessInterval}));
        return services->refreshed;
    }

    // The UI's lifecycle, which the port reports.
    std::shared_ptr<AppLifecycle> lifecycle = std::make_shared<AppLifecycle>();
    // The headless run's interval, apart from the UI's.
    std::shared_ptr<ConfigUpdateInterval> headlessInterval = std::make_shared<ConfigUpdateInterval>();
};

TEST_F(AppLifecycleTest, TheUiPortAnswersHeadlessRunsWithTheAppState)
{
    QStringList configLoads;
    const auto uiInterval = std::make_shared<ConfigUpdateInterval>();
    // The callback writes to configLoads by reference, so the list is declared before the
    // responder and outlives it. The store is handed over as a function, which looks up settings_
    // when called.
    UiPortResponder responder(
        QString::fromLatin1(bundleId), lifecycle, [this] { return settings_; }, uiInterval,
        [&configLoads](bool force) { configLoads.append(force ? "forced" : "normal"); });
    // Set after the responder was built: it shares the interval object, so the headless run later
    // gets 20 and not an earlier value.
    uiInterval->set(20);
    EXPECT_TRUE(runHeadless().isEmpty()) << "a resumed UI does the refresh itself";
    EXPECT_EQ(configLoads, QStringList{"normal"});

    // Once hidden, the UI no longer does the refresh, so the run asks its own services for the
    // current host, "a.example".
    lifecycle->setState(QStringLiteral("hidden"));
    EXPECT_EQ(runHeadless(), QStringList{QStringLiteral("a.example")});
    EXPECT_EQ(headlessInterval->minutes(), 20) << "the UI's interval reaches the headless run";

    // What the headless worker wrote reaches the UI's store with the
    // "reloadSharedPref" message, on a later turn.
    SettingsStore worker(std::make_shared<FilePreferencesStore>(rootPath(QStringLiteral("preferences.json"))));
    worker.load(true);
    worker.setString(QStringLiteral("langCode"), QStringLiteral("zh_hans"));
    // Still unset, because the event loop has not turned since the worker's write and the UI's
    // store has not reloaded yet.
    EXPECT_EQ(settings_->getString(QStringLiteral("langCode")), std::nullopt);
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(settings_->getString(QStringLiteral("langCode")), QStringLiteral("zh_hans"));
}

TEST_F(AppLifecycleTest, TheRootStartHookStartsDeepLinksAndClearsTheAdMark)
{
    // Set to true first, so that reading false afterwards proves the hook changed it.
    settings_->setBool(QStringLiteral("lastInterstitialAdOpened"), true);
    const auto router = runAppRootStartHook(
        nullptr, std::make_shared<FakeDelayTimer>(*clock_), {}, *lifecycle, [this] { return settings_; }, appContext());
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->initialLink(), QUrl(QStringLiteral("/"))) << "no source, no link the app was opened with";
    EXPECT_EQ(settings_->getBool(QStringLiteral("lastInterstitialAdOpened")), false);
    EXPECT_EQ(answerExitRequest(), QStringLiteral("exit"));
}

TEST_F(AppLifecycleTest, AResetKeepsOnlyTheGivenParts)
{
    // A context of its own, not the shared instance, so the reset values do not carry over into
    // other tests.
    AppContext context;
    // The part passed as QString() is left alone. This call sets the channel and writes no
    // "resetSource"; the second one sets the source and leaves the channel at "partner".
    setResetChannelSource(context, settings_.get(), QStringLiteral("partner"), QString());
    EXPECT_EQ(context.channel(), QStringLiteral("partner"));
    EXPECT_EQ(settings_->getString(QStringLiteral("resetChannel")), QStringLiteral("partner"));
    EXPECT_FALSE(settings_->containsKey(QStringLiteral("resetSource")));
    setResetChannelSource(context, settings_.get(), QString(), QStringLiteral("store7"));
    EXPECT_EQ(context.sourceId(), QStringLiteral("store7"));
    EXPECT_EQ(settings_->getString(QStringLiteral("resetSource")), QStringLiteral("store7"));
    EXPECT_EQ(context.channel(), QStringLiteral("partner"));
}

}  // namespace
}  // namespace app::testing
