/*
 * Checks the home screen's hooks by letting them act on a fake that notes each request as a word
 * in one list, so that both the order and the number of requests can be compared. Tests set the
 * fake's fields to describe the app's state, call a hook and read the list. Delayed work shows up
 * only after the fake timer has been advanced and the event loop has turned. The hooks remember
 * things between calls, such as when access was last requested, so the order of calls within a
 * test matters.
 */
#include "foundation/home_screen_hooks.h"

#include "foundation/startup.h"
#include "foundation/vpn_channel.h"

#include "harness/fake_host_channel.h"
#include "harness/fake_platform.h"
#include "harness/navigation_test_fixture.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

// Only requests leave a step; the getters read plain fields silently, so a test need not care how
// often the hooks look at the state.
class FakeHomeServices final : public HomeServices {
public:
    void notifyHomeScreen() override { record("notify"); }
    bool isTunneled() const override { return tunneled; }
    void setTunneled(bool value) override
    {
        tunneled = value;
        // Recorded even when the value does not change, so a needless second call would show in
        // the steps.
        record(value ? "tunneled" : "untunneled");
    }
    // Follows the tunnel flag, so a test cannot have one without the other.
    bool isConnected() const override { return tunneled; }
    int internetState() const override { return 1; }
    QString routingMode() const override { return mode; }
    bool usesHelperBackEnd() const override { return helper; }
    QString accessCode() const override { return code; }
    QCoro::Task<> requestAccess() override
    {
        record("access");
        // The hooks see the old code before the request and this one after it. A test that sets no
        // codeAfterRequest ends up with an empty code.
        code = codeAfterRequest;
        co_return;
    }
    QCoro::Task<> syncStatus() override
    {
        record("sync");
        // The step is noted before this wait, so "sync" is in the list while a resume is still
        // held up here.
        if (syncWait)
            co_await syncWait();
    }
    QCoro::Task<> turnOff() override
    {
        record("off");
        co_return;
    }
    bool hasPublicIp() const override { return publicIp; }
    QCoro::Task<> lookUpPublicIp() override
    {
        record("ip");
        co_return;
    }
    bool hasApiHost() const override { return apiHost; }
    QCoro::Task<> recheckApiHosts() override
    {
        record("recheck");
        co_return;
    }
    bool isSignedIn() const override { return signedIn; }
    qint64 remainingPlanSeconds() const override { return planSeconds; }
    std::optional<QDateTime> lastUserRefresh() const override { return userRefreshed; }
    void refreshUser() override { record("user"); }
    std::optional<QDateTime> lastConfigFetch() const override { return configFetched; }
    void refreshConfig() override { record("config"); }
    std::optional<QDateTime> checkInDue() const override { return checkIn; }
    void refreshCheckInStatus() override { record("checkin"); }
    void prepareContent(const QString& item) override { record("content " + item.toStdString()); }
    void showHomePopup() override { record("popup"); }
    void showPlanExpiryNotice() override { record("expiry"); }
    void applyChannelReset() override { record("reset"); }
    void checkForUpdate() override { record("update"); }
    void startMinuteTimer() override { record("minute"); }
    void refreshHomeScreen() override { record("refresh"); }

    void record(const std::string& step) { steps.append(QString::fromStdString(step)); }

    QStringList steps;
    bool tunneled = false;
    QString mode = QStringLiteral("smart");
    bool helper = false;
    QString code;
    QString codeAfterRequest;
    bool publicIp = false;
    bool apiHost = true;
    bool signedIn = false;
    qint64 planSeconds = 3600;
    std::optional<QDateTime> userRefreshed;
    std::optional<QDateTime> configFetched;
    std::optional<QDateTime> checkIn;
    // What the status sync waits for before it answers; nothing by default.
    std::function<QCoro::Task<>()> syncWait;
};

class HomeScreenHooksTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        timer_ = std::make_shared<FakeDelayTimer>(*clock_);
        // The services, channel and timer are shared with the hooks, so a test can go on changing
        // them after this point. The fixture holds the only lasting reference to the hooks, which
        // the last test relies on.
        hooks_ = std::make_shared<HomeScreenHooks>(services_, channel_, timer_, clock_.get());
    }

    // Moves the fake clock in steps, each let through before the next.
    void pass(qint64 milliseconds)
    {
        timer_->advance(milliseconds);
        // Several turns, because a coroutine woken in one turn can queue work for the next.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<FakeHomeServices> services_ = std::make_shared<FakeHomeServices>();
    std::shared_ptr<FakeHostChannel> channel_ = std::make_shared<FakeHostChannel>();
    std::shared_ptr<FakeDelayTimer> timer_;
    std::shared_ptr<HomeScreenHooks> hooks_;
};

TEST_F(HomeScreenHooksTest, HelperUnavailableShowsDisconnectedWithoutAnyChannelCall)
{
    services_->tunneled = true;
    services_->mode = QStringLiteral("GLOBAL");
    run(hooks_->start(context_));
    EXPECT_TRUE(hooks_->rememberedTunneled());
    EXPECT_TRUE(hooks_->isGlobal());
    // No "access" step: an empty access code does not count as a failed one.
    EXPECT_EQ(services_->steps, (QStringList{"notify", "minute"}));

    EXPECT_TRUE(run(channel_->callFromHost(QStringLiteral("vpn_helper_unavailable"), Json())).isSuccess());
    // An unknown method also answers with success but changes nothing, so "untunneled" is counted
    // once for the two calls.
    EXPECT_TRUE(run(channel_->callFromHost(QStringLiteral("something_else"), Json())).isSuccess());
    EXPECT_FALSE(services_->tunneled);
    EXPECT_EQ(services_->steps.count(QStringLiteral("untunneled")), 1);
    EXPECT_TRUE(channel_->calls().isEmpty());
}

TEST_F(HomeScreenHooksTest, AFailedAccessIsRequestedAgainAndShownWhenItStillFails)
{
    services_->code = QStringLiteral("3");
    services_->codeAfterRequest = QStringLiteral("3");
    // The code is "3" both before and after the request, so the request is made and the dialog
    // follows.
    run(hooks_->start(context_));
    ASSERT_EQ(context_->dialogs.size(), 1u);
    EXPECT_EQ(context_->dialogs[0].title, QStringLiteral("VPN permission needed"));
    EXPECT_TRUE(context_->dialogs[0].lines[0].contains(QStringLiteral("(error 3)")));
    EXPECT_EQ(context_->dialogs[0].accent, QColor::fromRgba(0xFFFBC02D));

    // This start still finds "3" and asks again, but the new code "0" means success and no dialog.
    // The start after it finds "0" and does not ask at all, which makes two requests and one
    // dialog over three starts.
    services_->codeAfterRequest = QStringLiteral("0");
    run(hooks_->start(context_));
    services_->code = QStringLiteral("0");
    run(hooks_->start(context_));
    EXPECT_EQ(context_->dialogs.size(), 1u);
    EXPECT_EQ(services_->steps.count(QStringLiteral("access")), 2);
}

TEST_F(HomeScreenHooksTest, ConnectivityChecksThePublicIpOnce2SecondsAfterANetworkAppears)
{
    const QList<ConnectionType> none{ConnectionType::None};
    const QList<ConnectionType> wifi{ConnectionType::Wifi};
    const QList<ConnectionType> both{ConnectionType::Wifi, ConnectionType::Ethernet};

    services_->publicIp = true;
    hooks_->onConnectivity(none);
    hooks_->onConnectivity(wifi);
    pass(2000);
    EXPECT_TRUE(services_->steps.isEmpty()) << "the first network is ignored while the address is known";

    // Two changes with no time between them lead to one lookup, 2000 ms later. The address is
    // still known here, so that holds back only the first network.
    hooks_->onConnectivity(both);
    hooks_->onConnectivity(wifi);
    pass(1999);
    EXPECT_TRUE(services_->steps.isEmpty());
    pass(1);
    EXPECT_EQ(services_->steps, QStringList{"ip"}) << "scheduled once";

    services_->tunneled = true;
    hooks_->onConnectivity(both);
    pass(2000);
    EXPECT_EQ(services_->steps, QStringList{"ip"}) << "no check while tunneled";
}

TEST_F(HomeScreenHooksTest, AfterTheFirstFrameTheResetCheckRunsOnlyWithoutAStoredReset)
{
    hooks_->afterFirstFrame();
    // With both settings filled, the second call leaves out "reset" and keeps the other three
    // steps in their order.
    settings_->setString(QStringLiteral("resetChannel"), QStringLiteral("c"));
    settings_->setString(QStringLiteral("resetSource"), QStringLiteral("s"));
    hooks_->afterFirstFrame();
    EXPECT_EQ(services_->steps, (QStringList{"expiry", "popup", "reset", "update", "expiry", "popup", "update"}));
}

TEST_F(HomeScreenHooksTest, ResumeRefreshesWhatIsDueAndShowsThePopupLater)
{
    services_->signedIn = true;
    // A user refresh 100 seconds old and a config 30 seconds old are still fresh, so neither
    // "user" nor "config" appears. The check-in was due a second ago, so "checkin" does.
    services_->userRefreshed = clock_->now().addSecs(-100);
    services_->configFetched = clock_->now().addSecs(-30);
    services_->checkIn = clock_->now().addSecs(-1);
    run(hooks_->resume(context_, false));
    EXPECT_EQ(services_->steps, (QStringList{"content wakeup", "sync", "access", "checkin", "refresh"}));
    EXPECT_EQ(analytics_->names(), QStringList{"app_open"});
    // The trailing Z marks this stamp as UTC.
    EXPECT_TRUE(settings_->getString(QStringLiteral("appLaunchTime")).value_or(QString()).endsWith(QLatin1Char('Z')));
    pass(300);
    EXPECT_EQ(services_->steps.last(), QStringLiteral("popup"));

    // Within a second of the last request no other is made; after it, one is.
    services_->steps.clear();
    // With no plan time left and the tunnel up, the resume turns the tunnel off and refreshes the
    // user, however recent the last refresh was.
    services_->planSeconds = 0;
    services_->tunneled = true;
    settings_->setBool(QStringLiteral("lastInterstitialAdOpened"), true);
    run(hooks_->resume(context_, true));
    EXPECT_EQ(services_->steps, (QStringList{"sync", "off", "user", "checkin"}));
    EXPECT_EQ(settings_->getBool(QStringLiteral("lastInterstitialAdOpened")), false);

    services_->steps.clear();
    services_->tunneled = false;
    services_->apiHost = false;
    run(hooks_->resume(context_, false));
    // The first resume asked for access at 0 ms and the clock has since moved by 300 ms. The
    // resume just before this line is therefore too early to ask again, while the one after it, at
    // 1300 ms, asks once.
    pass(1000);
    run(hooks_->resume(context_, false));
    EXPECT_EQ(services_->steps.count(QStringLiteral("access")), 1);
    EXPECT_EQ(services_->steps.count(QStringLiteral("recheck")), 2);
    EXPECT_FALSE(services_->steps.contains(QStringLiteral("checkin"))) << "nothing is refreshed without an API host";
    EXPECT_EQ(services_->steps.count(QStringLiteral("refresh")), 2);
}

TEST_F(HomeScreenHooksTest, AResumeOutlivesTheScreenThatStartedItUntilItsStepsHaveRun)
{
    // The screen (the hooks' only owner) goes while the status sync waits
    // for its answer, as when a tap opens a page in the home screen's place.
    services_->syncWait = [timer = timer_] { return timer->sleep(std::chrono::milliseconds(50)); };
    // Not waited for: the sync needs 50 ms that pass only further down, so waiting here could not
    // end.
    runGuarded(hooks_->resume(context_, false));
    // Empties the fixture's pointer and keeps only a weak one, so from here on nothing but the
    // waiting resume can hold the hooks.
    const std::weak_ptr<HomeScreenHooks> hooks = std::exchange(hooks_, nullptr);
    EXPECT_FALSE(hooks.expired()) << "the waiting resume keeps the hooks";
    pass(50);
    // "config" is there because no fetch has been noted so far, which counts as due.
    EXPECT_EQ(services_->steps, (QStringList{"content wakeup", "sync", "access", "config", "refresh"}));
    EXPECT_EQ(analytics_->names(), QStringList{"app_open"});
    // Long enough for what the resume still waits for after its steps, such as the 300 ms before
    // the popup.
    pass(1000);
    EXPECT_TRUE(hooks.expired()) << "and lets them go once its waits are over";
}

}  // namespace
}  // namespace app::testing
