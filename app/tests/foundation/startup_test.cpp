// The start-up routine against the fake host channel: the channel calls it
// makes, the progress numbers and trace markers it leaves, and the error
// screen when a step fails.
#include "foundation/startup.h"

#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/service_locator.h"
#include "foundation/startup_state.h"
#include "foundation/tray_menu.h"
#include "foundation/vpn_channel.h"
#include "foundation/vpn_control.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <qcoro/qcorotimer.h>

namespace app::testing {
namespace {

// One combination of consent and back end, with the channel calls it should make. accessProgress
// holds the numbers that appear only when access is requested.
struct OrderCase {
    const char* name;
    bool privacyAgreed;
    bool helperBackEnd;
    QStringList methods;
    QList<double> accessProgress;
};

// Runs the whole start-up routine on fakes and keeps what it leaves behind: channel calls,
// progress numbers, mounted pages, window operations and the log file. Tests adjust the fakes
// before they call environment().
class StartupTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        timer_ = std::make_shared<FakeDelayTimer>(*clock_);
        // The launch parameters are global to the process, so they are cleared before and after
        // each test; otherwise a source read in one test would show up in the next.
        clearLaunchParams();
    }
    void TearDown() override
    {
        clearLaunchParams();
        AppTestFixture::TearDown();
    }

    StartupEnvironment environment(bool helperBackEnd)
    {
        StartupEnvironment environment;
        environment.clipboard = clipboard_;
        environment.timer = timer_;
        // The VPN control reports to the same progress object as the routine, so its numbers
        // appear in progress_ among the others.
        environment.vpn = std::make_shared<ChannelVpnControl>(helperBackEnd, channel_, startupProgress_);
        environment.progress = startupProgress_;
        environment.vpnChannel = channel_;
        environment.window = window_;
        // The routine decides when the tray is made, so tray_ is null until then.
        environment.makeTray = [this] {
            tray_ = std::make_shared<TrayMenu>(TraySources{fakeTray_, window_, {}, {}, {}, {}, {}, {}, nullptr});
            return tray_;
        };
        environment.mountRoot = [this] { mounted_.append(QStringLiteral("root")); };
        environment.mountCrashPage = [this](const QString& text) { mounted_.append(QStringLiteral("crash ") + text); };
        environment.deviceInfo = &testDevice;
        // The test keeps the same context object and can read from it what start-up wrote, such as
        // the source id.
        environment.registrations.appContext = context_;
        return environment;
    }

    static void settle()
    {
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
    }

    QString logText() const
    {
        QFile file(supportDirectory() + QStringLiteral("/logs.txt"));
        // If the file cannot be opened, the test is marked as failed but goes on with an empty
        // text.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }

    void expectMarkersInOrder(const QStringList& markers) const
    {
        const QString text = logText();
        // Each search begins where the last marker was found, so a marker that appears only before
        // that point counts as missing. After a miss the position stays put, and the remaining
        // markers are still checked.
        qsizetype from = 0;
        for (const QString& marker : markers) {
            // The escape character after the name closes it, so a marker cannot match a longer one
            // that starts with the same letters.
            const qsizetype at = text.indexOf(QStringLiteral("💡 ") + marker + QLatin1Char('\x1b'), from);
            EXPECT_GE(at, 0) << "missing or out of order: " << marker.toStdString();
            if (at >= 0)
                from = at;
        }
    }

    // From now on analytics events land in `events_`.
    void recordAnalytics() { ServiceLocator::instance().registerInstance(std::make_shared<AnalyticsService>(events_)); }
    QString analyticsText() const { return events_->lines.join(QLatin1Char('\n')); }

    // Keeps events only, each as its name, a space and the parameters in compact JSON. The other
    // calls are accepted and ignored.
    struct RecordingClient final : AnalyticsClient {
        void logEvent(const QString& name, const Json& parameters) override
        {
            lines.append(name + QLatin1Char(' ') + QString::fromStdString(parameters.dump()));
        }
        void setDefaultEventParameters(const Json&) override {}
        void setUserProperty(const QString&, const std::optional<QString>&) override {}
        void setUserId(const QString&) override {}
        QStringList lines;
    };
    std::shared_ptr<RecordingClient> events_ = std::make_shared<RecordingClient>();

    std::shared_ptr<AppContext> context_ = std::make_shared<AppContext>();
    std::shared_ptr<FakeHostChannel> channel_ = std::make_shared<FakeHostChannel>();
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
    // Made once the fixture's clock exists.
    std::shared_ptr<FakeDelayTimer> timer_;
    std::shared_ptr<FakeWindowManager> window_ = std::make_shared<FakeWindowManager>();
    std::shared_ptr<FakeTray> fakeTray_ = std::make_shared<FakeTray>();
    std::shared_ptr<TrayMenu> tray_;
    // Pages in the order they were mounted: "root", or "crash " followed by the error text.
    QStringList mounted_;
    QList<double> progress_;
    // The callback appends to progress_, which is declared earlier and therefore exists before
    // this object and outlives it.
    std::shared_ptr<StartupProgress> startupProgress_ =
        std::make_shared<StartupProgress>([this](double progress) { progress_.append(progress); });
};

class StartupOrderTest : public StartupTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(StartupOrderTest, CallsTheHostInOrderAndLeavesEveryProgressNumberAndMarker)
{
    const OrderCase& given = GetParam();
    readySettings()->setBool(QStringLiteral("privacyPolicyAgreed"), given.privacyAgreed);
    // Cases that request access need an answer to it; in the remaining case the reply goes unused.
    channel_->setReply(QStringLiteral("access"), HostReply::success("0"));

    run(runStartup(environment(given.helperBackEnd)));

    EXPECT_EQ(channel_->methods(), given.methods);
    const auto& calls = channel_->calls();
    // Looked up by name, because init comes first in one case and after access in the others.
    const auto init = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.method == "init"; });
    ASSERT_NE(init, calls.end());
    EXPECT_EQ(init->arguments,
              (Json{{"app", "brask"},
                    {"device_name", "test-machine"},
                    {"device_brand", "apple"},
                    {"device_model", "macbookpro18,1"},
                    {"device_os_version", context_->osVersion().toLower().toStdString()}}));
    // Both property calls have the same method name, so their arguments are compared to tell them
    // apart and to fix their order.
    QList<Json> keys;
    for (const auto& call : calls) {
        if (call.method == "tunnel_property")
            keys.append(call.arguments);
    }
    EXPECT_EQ(keys, (QList<Json>{{{"key", securityVersionPropertyKey}}, {{"key", deviceSignaturePropertyKey}}}));

    // The registration step reloads the store the test made: 4, 5, 6.
    QList<double> expected{1, 2, 4, 5, 6, 7, 7.1, 7.2, 7.3, 8, 9, 10, 12, 13, 15, 17, 23};
    // The access numbers 24 and 25 come between 23 and 26. Without an access request the list runs
    // from 23 straight to 26.
    expected.append(given.accessProgress);
    expected.append({26, 30, 31, 32});
    EXPECT_EQ(progress_, expected);
    expectMarkersInOrder({"SDpgc", "Iarc", "Ssc", "Tlfcs", "Tlfcc", "GCdic", "WI", "Brc", "acsacfes", "Str()", "r()e"});
    EXPECT_EQ(mounted_, QStringList{"root"});
    // Equal minimum and maximum sizes fix the window at 420x720.
    EXPECT_EQ(window_->operations(),
              (QStringList{"ensureInitialized", "setBounds - - 420x720", "setMinimumSize 420x720",
                           "setMaximumSize 420x720"}));
    EXPECT_EQ(fakeTray_->labels(), (QStringList{"Show", "Hide", "-", "Quit"}));
}

// Access is requested before init when the user has agreed, and on the helper back end even
// without agreement. get_status is asked only on the packet tunnel.
INSTANTIATE_TEST_SUITE_P(
    Gates, StartupOrderTest,
    ::testing::Values(
        OrderCase{
            "NotAgreedPacketTunnel", false, false, {"init", "tunnel_property", "tunnel_property", "get_status"}, {}},
        OrderCase{"AgreedPacketTunnel",
                  true,
                  false,
                  {"access", "init", "tunnel_property", "tunnel_property", "get_status"},
                  {24, 25}},
        OrderCase{"NotAgreedHelper", false, true, {"access", "init", "tunnel_property", "tunnel_property"}, {24, 25}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, TheClipboardSourceBecomesTheSourceId)
{
    // Released before the start, so the answer is ready when the routine asks. The query of the
    // copied address is split into parameters: source=abc becomes the source id, and code=X1 can
    // be read from the launch parameters.
    clipboard_->release(QStringLiteral("https://dl.kivrun.test/page?source=abc&code=X1"));
    run(runStartup(environment(false)));
    EXPECT_EQ(context_->sourceId(), QStringLiteral("abc"));
    EXPECT_EQ(launchParams().value(QStringLiteral("code")), QStringLiteral("X1"));
}

TEST_F(StartupTest, AHangingClipboardIsGivenUpAfterTwoSecondsAndStartUpGoesOn)
{
    clipboard_->hang();
    bool finished = false;
    // The closure outlives the coroutine that refers to its captures.
    auto body = [&]() -> QCoro::Task<> {
        co_await runStartup(environment(false));
        finished = true;
    };
    auto task = body();
    // Turns the loop until start-up asks the timer for its time limit. The bound makes a missing
    // request fail the check below rather than hang the test.
    for (int turn = 0; turn < 10000 && timer_->requested().isEmpty(); ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(timer_->requested(), QList<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});

    timer_->advance(1999);
    settle();
    // One millisecond before the limit, start-up must still be waiting at step 10.
    EXPECT_EQ(startupProgress_->value(), 10.0);
    timer_->advance(1);
    for (int turn = 0; turn < 10000 && !finished; ++turn)
        QCoreApplication::processEvents();
    // Ends the test here if start-up did not finish, since the checks below describe a completed
    // run.
    ASSERT_TRUE(finished);
    // 16 marks the clipboard given up and takes the place of 15, which the runs with an answering
    // clipboard report.
    EXPECT_TRUE(progress_.contains(16));
    EXPECT_FALSE(progress_.contains(15));
    EXPECT_EQ(mounted_, QStringList{"root"});

    // The late answer still fills the parameters.
    clipboard_->release(QStringLiteral("source=late"));
    settle();
    EXPECT_EQ(launchParams().value(QStringLiteral("source")), QStringLiteral("late"));
}

TEST_F(StartupTest, AFailingStepReportsErrorAppInitAndShowsTheErrorScreen)
{
    // The recorder is put in place from inside the failing step: after whatever start-up
    // registered before it, and in time for the error report that follows.
    window_->failInitialization([this] { recordAnalytics(); });
    run(runStartup(environment(false)));

    // One page only: the error screen replaces the root page and is not added to it.
    ASSERT_EQ(mounted_.size(), 1);
    // The frame fp stands for fake_platform.cpp, where the error is thrown. Line and column are
    // matched as any digits, so edits to that file do not break the test.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^crash fp:\\d+:\\d+: window manager: initialisation failed$"))
                    .match(mounted_.front())
                    .hasMatch())
        << mounted_.front().toStdString();
    EXPECT_EQ(startupProgress_->value(), 15.0);
    // The window is prepared before the first channel call, so a failure there leaves the host
    // untouched.
    EXPECT_EQ(channel_->methods(), QStringList{});
    const QString events = analyticsText();
    EXPECT_TRUE(events.contains(QStringLiteral("error_app_init {\"reason\""))) << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("\"reason\":\"window manager: initialisation failed\"")));
    EXPECT_TRUE(logText().contains(QStringLiteral("window manager: initialisation failed")));
}

TEST_F(StartupTest, AStrayAsynchronousErrorIsReportedAsErrorAppAsync)
{
    run(runStartup(environment(false)));
    recordAnalytics();
    runGuarded([]() -> QCoro::Task<> {
        // Even a zero sleep suspends the coroutine, so the error is thrown later from the event
        // loop and not during the call to runGuarded.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        throw std::runtime_error("late failure");
    }());
    for (int turn = 0; turn < 100 && !analyticsText().contains(QStringLiteral("error_app_async")); ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(analyticsText().contains(QStringLiteral("\"reason\":\"late failure\"")));
}

struct FrameCase {
    QString trace;
    QString filtered;
};

TEST(StackFilterTest, KeepsAndShortensOnlyTheAppsOwnFrames)
{
    const QString own = QStringLiteral("/src/brask/app");
    // An own frame becomes the initials of the file name's parts plus line and column:
    // home_page_view.cpp:120:15 gives hpv:120:15, and several are joined by commas. A header adds
    // its h, as in tvh. Library frames vanish, and /src/mapper shows that app inside a longer
    // directory name does not count.
    const QList<FrameCase> cases{
        {own + "/foundation/home_page_view.cpp:120:15", "hpv:120:15"},
        {own + "/a/b/settings_store.cpp:3:1\n/usr/include/c++/12/bits/x.h:10:2\n" + own + "/main.cpp:9:4",
         "ss:3:1, m:9:4"},
        {"/usr/lib/qt6/qobject.cpp:1:2", ""},
        {"", ""},
        {"../app/tests/harness/fake_platform.cpp:40:9", "fp:40:9"},
        {"/src/mapper/x.cpp:1:1", ""},
        {own + "/foundation/theme2_view.h:5:6", "tvh:5:6"},
    };
    for (const FrameCase& given : cases)
        EXPECT_EQ(filterStackTrace(given.trace), given.filtered) << given.trace.toStdString();
    // Text without both a line and a column is no full frame and comes back unchanged.
    EXPECT_EQ(shortFrame(QStringLiteral("file:12")), QStringLiteral("file:12"));
}

TEST(StackFilterTest, AnErrorWithoutOwnFramesGivesACrashTextStartingWithTheSeparator)
{
    // The crash text is the filtered frames, a colon with a space, and the message. With no own
    // frames the first part is empty but the separator stays.
    EXPECT_EQ(crashTextFor(std::make_exception_ptr(std::runtime_error("boom"))), QStringLiteral(": boom"));
}

TEST(ProgressTextTest, ShortestDecimalWithAtLeastOneDecimal)
{
    // Whole numbers get one decimal, 7.1 is not padded or written out as its binary approximation,
    // and a missing number gives an empty text, not 0.0.
    EXPECT_EQ(progressText(17.0), QStringLiteral("17.0"));
    EXPECT_EQ(progressText(7.1), QStringLiteral("7.1"));
    EXPECT_EQ(progressText(25), QStringLiteral("25.0"));
    EXPECT_EQ(progressText(std::nullopt), QString());
}

}  // namespace
}  // namespace app::testing
