// The start-up page's sequence against fake hosts, loads, account and VPN:
// first run, the privacy decision, the saved-host rule for administrators,
// the progress bar and the clean-up after the first route.
#include "foundation/startup_page_state.h"

#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/config_values.h"
#include "foundation/fetch_registry.h"
#include "foundation/logging.h"
#include "foundation/router.h"
#include "foundation/secure_settings.h"
#include "foundation/startup_state.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_platform.h"
#include "harness/fake_startup_services.h"
#include "harness/fake_user_account.h"
#include "harness/recording_analytics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace app::testing {
namespace {

// Holds one fake for each service the page uses. makeState copies the shared pointers, so a test
// that replaces a fake, such as vpn_, must do so before the launch, while changes inside a fake
// also reach a state already built. The settings live in the fixture and so outlast a single page.
class StartupPageStateTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        // Has to come first: the clock that the timer is built on below must already exist.
        AppTestFixture::SetUp();
        settings_ = readySettings();
        // Analytics and fetches reach the page by registration; makeState fills no field of the
        // services with them.
        registerReady(std::make_shared<AnalyticsService>(analytics_));
        registerReady(fetches_);
        timer_ = std::make_shared<FakeDelayTimer>(*clock_);
    }

    std::shared_ptr<StartupPageState> makeState(std::function<QCoro::Task<QString>()> waitForInitialRoute = {})
    {
        StartupPageServices services;
        services.clock = clock_.get();
        // Looks at config_ at the time of each call, so a test can change the configuration
        // between launches. An unset source answers nullopt.
        services.configValue = [this](const QString& key) { return config_ ? config_(key) : std::nullopt; };
        services.hosts = hosts_;
        services.data = data_;
        services.routing = routing_;
        services.user = user_;
        services.vpn = vpn_;
        services.notifications = notifications_;
        services.timer = timer_;
        services.secure = secure_;
        // Records the link in place of navigating, so the tests can count the routes and see which
        // one was opened.
        services.openFirstRoute = [this](const QString& link) { opened_.append(link); };
        services.waitForInitialRoute = std::move(waitForInitialRoute);
        services.supportDirectory =
            std::make_shared<AppSupportDirectory>([this] { return std::optional<QString>(supportDirectory()); });
        return std::make_shared<StartupPageState>(std::move(services), prompts_);
    }

    // Runs the whole sequence of a fresh page and lets its background steps settle.
    std::shared_ptr<StartupPageState> launch()
    {
        auto state = makeState();
        // The task is held but not awaited: with a privacy dialog left unanswered the sequence
        // does not get to its end, and waiting for it would block the test.
        auto running = state->runLaunchSequence();
        // The number of turns is fixed, so launch returns whether or not the sequence has
        // finished. A step that needs more turns than this would look as if it had never happened.
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
        return state;
    }

    // A later start of the app: host discovery begins afresh, the settings stay.
    std::shared_ptr<StartupPageState> relaunch()
    {
        // Only the hosts are replaced, so their call list starts empty. The prompts, analytics and
        // opened_ carry on, and their counts add up over several starts.
        hosts_ = std::make_shared<FakeStartupHosts>();
        return launch();
    }

    int eventCount(const QString& name) const { return int(analytics_->names().count(name)); }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<FetchRegistry> fetches_ = std::make_shared<FetchRegistry>();
    std::shared_ptr<FakeDelayTimer> timer_;
    // The configuration the state reads; every key absent until a test sets one.
    ConfigValueSource config_;
    std::shared_ptr<FakeStartupHosts> hosts_ = std::make_shared<FakeStartupHosts>();
    std::shared_ptr<FakeStartupData> data_ = std::make_shared<FakeStartupData>();
    std::shared_ptr<FakeRoutingMode> routing_ = std::make_shared<FakeRoutingMode>();
    std::shared_ptr<FakeUserAccount> user_ = std::make_shared<FakeUserAccount>();
    std::shared_ptr<FakeStartupVpn> vpn_ = std::make_shared<FakeStartupVpn>();
    std::shared_ptr<FakeLocalNotifications> notifications_ = std::make_shared<FakeLocalNotifications>();
    std::shared_ptr<ScriptedPrompts> prompts_ = std::make_shared<ScriptedPrompts>();
    // Links in the order they were opened, over all the launches of one test.
    QStringList opened_;
};

TEST_F(StartupPageStateTest, FirstRunAsksForPrivacyAfterTheLoadsAndOpensTheFirstRouteOnAgreement)
{
    fetches_->loading.insert(QStringLiteral("ads"), false);
    // One answer is used up for each dialog shown. Once the list is empty, the dialog stays open.
    prompts_->answers = {true};

    auto state = launch();

    EXPECT_EQ(eventCount(QStringLiteral("first_open_custom")), 1);
    EXPECT_TRUE(settings_->containsKey(QStringLiteral("appInstallTime")));
    // The time is taken from the fixture's clock, not the system's, and is stored in UTC with
    // milliseconds.
    EXPECT_EQ(settings_->getString(QStringLiteral("appLaunchTime")), QStringLiteral("2026-01-02T03:04:05.678Z"));
    EXPECT_EQ(prompts_->privacyShown, 1);
    EXPECT_TRUE(data_->calls.contains(QStringLiteral("refreshConfig")));
    EXPECT_EQ(settings_->getBool(QStringLiteral("privacyPolicyAgreed")), true);
    EXPECT_GE(eventCount(QStringLiteral("app_launch_custom")), 1);
    EXPECT_TRUE(vpn_->calls.contains(QStringLiteral("requestAccess")));
    EXPECT_EQ(notifications_->calls, QStringList{QStringLiteral("initLocalNotifications 1")});
    EXPECT_EQ(opened_, QStringList{QStringLiteral("/")});
    EXPECT_TRUE(startupCompleted());
    // Six steps fill the progress bar, so a first run that gets through ends at 100%.
    EXPECT_EQ(state->steps(), 6);
    EXPECT_FALSE(state->errorText());

    // The next start of the app is no first run any more.
    resetStartupCompletion();
    // No answer is left in prompts_, so a privacy dialog shown again would stay open and hold back
    // the route. The second entry in opened_ therefore shows that the stored agreement was used.
    relaunch();
    EXPECT_EQ(eventCount(QStringLiteral("first_open_custom")), 1);
    EXPECT_EQ(prompts_->privacyShown, 1);
    EXPECT_EQ(opened_.size(), 2);
}

TEST_F(StartupPageStateTest, DecliningShowsThePrivacyDialogAgainUntilTheUserAgrees)
{
    // Two refusals and one agreement make three dialogs but a single route: a refusal neither ends
    // the sequence nor opens anything.
    prompts_->answers = {false, false, true};

    launch();

    EXPECT_EQ(prompts_->privacyShown, 3);
    EXPECT_EQ(opened_, QStringList{QStringLiteral("/")});
    EXPECT_EQ(settings_->getBool(QStringLiteral("privacyPolicyAgreed")), true);
}

TEST_F(StartupPageStateTest, AStillOpenPrivacyDialogHoldsTheFirstRouteBack)
{
    // prompts_ has no answers, so the dialog is shown once and stays open.
    launch();

    EXPECT_EQ(prompts_->privacyShown, 1);
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_FALSE(startupCompleted());
    // Nothing is stored until the user decides, so the next start would ask again.
    EXPECT_FALSE(settings_->containsKey(QStringLiteral("privacyPolicyAgreed")));
}

TEST_F(StartupPageStateTest, TheHelperBackEndAsksForNoAccessOnAgreement)
{
    // Replaced before launch, since the state takes its copy of the pointer when it is made. With
    // the default fake, agreement does lead to requestAccess, as the first-run test shows.
    vpn_ = std::make_shared<FakeStartupVpn>(true);
    prompts_->answers = {true};

    launch();

    EXPECT_FALSE(vpn_->calls.contains(QStringLiteral("requestAccess")));
    EXPECT_EQ(opened_.size(), 1);
    // On the helper back end the current routing mode is applied even without a stored choice.
    EXPECT_EQ(routing_->applied, 1);
}

TEST_F(StartupPageStateTest, ANonAdministratorLosesTheSavedHostAndReturnsToTheBuiltInApp)
{
    // Agreed in advance: prompts_ has no answers here, so a privacy dialog would stay open and
    // stop the sequence before its end. Many of the tests below start the same way.
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    settings_->setString(QStringLiteral("host"), QStringLiteral("https://admin.example.test"));
    settings_->setString(QStringLiteral("app"), QStringLiteral("kivrun"));
    // Storing app has already switched the context. Without this check, the return to brask below
    // could pass although nothing had changed.
    ASSERT_EQ(AppContext::instance().appId(), QStringLiteral("kivrun"));

    launch();

    EXPECT_FALSE(settings_->containsKey(QStringLiteral("host")));
    EXPECT_FALSE(settings_->containsKey(QStringLiteral("app")));
    EXPECT_EQ(AppContext::instance().appId(), QStringLiteral("brask"));
    // The saved host is dropped without being probed at all, and the choice goes to ordinary
    // discovery.
    EXPECT_FALSE(hosts_->calls.contains(QStringLiteral("checkHost https://admin.example.test")));
    EXPECT_TRUE(hosts_->calls.contains(QStringLiteral("discover")));
}

// One administrator start. The role may stand in the user model or in the user record, and
// savedHostChosen tells whether the start should stay on the saved host after the given check
// result.
struct AdminCase {
    const char* name;
    QStringList modelRoles;
    QStringList recordRoles;
    Json checkResult;
    bool savedHostChosen;
};

class AdminHostTest : public StartupPageStateTest, public ::testing::WithParamInterface<AdminCase> {};

TEST_P(AdminHostTest, AnAdministratorKeepsTheSavedHostWhenItsHeartbeatPasses)
{
    const AdminCase& c = GetParam();
    const QString saved = QStringLiteral("https://admin.example.test");
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    settings_->setString(QStringLiteral("host"), saved);
    user_->modelRoles = c.modelRoles;
    user_->recordRoles = c.recordRoles;
    hosts_->checkResult = c.checkResult;

    launch();

    // The setting survives a failed heartbeat too: the administrator's host is passed over for
    // this start, not forgotten.
    EXPECT_EQ(settings_->getString(QStringLiteral("host")), saved);
    EXPECT_TRUE(hosts_->calls.contains(QStringLiteral("checkHost ") + saved));
    // A host that passes is used at once and discovery runs only in the background. After a
    // failure the foreground discovery picks the host.
    EXPECT_EQ(hosts_->calls.contains(QStringLiteral("discover background")), c.savedHostChosen);
    // A refused saved host leaves the choice to ordinary discovery.
    EXPECT_EQ(hosts_->calls.contains(QStringLiteral("discover")), !c.savedHostChosen);
    EXPECT_EQ(hosts_->host, c.savedHostChosen ? saved : QStringLiteral("https://api.example.test"));
    EXPECT_EQ(opened_.size(), 1);
}

// Either source of the role is enough on its own. The failing case differs in its check result,
// which carries an error object.
INSTANTIATE_TEST_SUITE_P(
    Roles, AdminHostTest,
    ::testing::Values(AdminCase{"ModelRole", {QStringLiteral("admin")}, {}, Json{{"mark", 1}}, true},
                      AdminCase{"RecordRole", {}, {QStringLiteral("admin")}, Json{{"mark", 1}}, true},
                      AdminCase{"FailedHeartbeat",
                                {QStringLiteral("admin")},
                                {},
                                Json{{"host", "https://admin.example.test"}, {"error", {{"message", "refused"}}}},
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupPageStateTest, AnEarlierMessageTransportSwitchStartsOnTheFastestMessageHost)
{
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    settings_->setString(QStringLiteral("host"), QStringLiteral("https://admin.example.test"));
    user_->modelRoles = {QStringLiteral("admin")};
    // With the message transport on, the page first sets the saved host and then moves to the
    // fastest message host, yet the heartbeat still goes to the saved one.
    hosts_->messageTransport = true;
    hosts_->fastest = QStringLiteral("kiv.example.test:9000");

    launch();

    const QStringList expected = {QStringLiteral("setCurrentHost https://admin.example.test"),
                                  QStringLiteral("setCurrentHost kiv.example.test:9000"),
                                  QStringLiteral("checkHost https://admin.example.test")};
    const qsizetype first = hosts_->calls.indexOf(expected.front());
    // indexOf gives -1 for a missing call, and the slice below would then start in the wrong
    // place.
    ASSERT_GE(first, 0);
    // Compares three neighbouring entries, so another host call in between fails as well as a
    // wrong order.
    EXPECT_EQ(hosts_->calls.mid(first, 3), expected);
}

TEST_F(StartupPageStateTest, TheBarShowsSixthsAndIsFullFromTheSixthStepOn)
{
    // The share is steps out of six: 3 gives 50%, and 7 is held at 100%.
    const std::pair<int, const char*> table[] = {{0, "0%"}, {3, "50%"}, {6, "100%"}, {7, "100%"}};
    for (const auto& [steps, text] : table) {
        // A new state for each row, because the steps add up within one state.
        auto state = makeState();
        for (int step = 0; step < steps; ++step)
            state->advanceLaunchProgress();
        EXPECT_EQ(state->progressText(), QLatin1String(text)) << steps;
    }
    auto state = makeState();
    for (int step = 0; step < 3; ++step)
        state->advanceLaunchProgress();
    EXPECT_DOUBLE_EQ(state->progressFraction(), 0.5);
    // An unmounted page takes no more steps.
    state->unmount();
    state->advanceLaunchProgress();
    EXPECT_EQ(state->steps(), 3);
}

TEST_F(StartupPageStateTest, AConfigurationTimeOutStopsTheSequenceWithItsErrorText)
{
    // With the agreement stored, the time-out alone can explain why no route opens; an open
    // privacy dialog would leave opened_ empty as well.
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    data_->configTimesOut = true;

    auto state = launch();

    ASSERT_TRUE(state->errorText());
    // The text names the step that gave up and its limit, and the page keeps it for display. The
    // start stays incomplete.
    EXPECT_EQ(*state->errorText(), QStringLiteral("configuration: no answer within 5 s"));
    EXPECT_TRUE(opened_.isEmpty());
    EXPECT_FALSE(startupCompleted());
}

TEST_F(StartupPageStateTest, HostDiscoveryWithoutAHostHandsItsFailuresOn)
{
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    hosts_->failures = Json::array({Json{{"host", "a"}}});

    launch();

    // The collected failures are passed on unchanged.
    EXPECT_TRUE(hosts_->calls.contains(QStringLiteral(R"(handleApiHostFailure 1 [{"host":"a"}])")));
    // Unlike a configuration time-out, a missing host does not stop the start: the first route
    // still opens.
    EXPECT_EQ(opened_.size(), 1);
}

// A failed user refresh and whether it must end the session.
struct RefreshCase {
    const char* name;
    UserRefreshFailure failure;
    bool signsOut;
};

class UserRefreshTest : public StartupPageStateTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(UserRefreshTest, OnlyAnEndedSessionSignsTheUserOut)
{
    const RefreshCase& c = GetParam();
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    user_->signedIn = true;
    user_->userToken = QStringLiteral("tok");
    user_->refreshFailure = c.failure;

    launch();

    // Zero or one, never more: a failure that ends the session must not sign the user out twice.
    EXPECT_EQ(user_->signOuts, c.signsOut ? 1 : 0);
    // Accesses are refreshed only for a user who is still signed in.
    EXPECT_EQ(data_->calls.contains(QStringLiteral("refreshAccesses tok")), !c.signsOut);
    // The refresh result never blocks the start; the route opens with or without a user.
    EXPECT_EQ(opened_.size(), 1);
}

// The message is compared as a whole: "invalid token" signs out, while "invalid token." with a
// stop does not. Server errors and time-outs keep the session, so passing trouble does not cost
// the user the sign-in.
INSTANTIATE_TEST_SUITE_P(Failures, UserRefreshTest,
                         ::testing::Values(RefreshCase{"InvalidToken", {QStringLiteral("invalid token")}, true},
                                           RefreshCase{"InvalidUser", {QStringLiteral("invalid user")}, true},
                                           RefreshCase{"ServerError", {QStringLiteral("error_503")}, false},
                                           RefreshCase{"TrailingStop", {QStringLiteral("invalid token.")}, false},
                                           RefreshCase{"TimeOut", {QStringLiteral("time out")}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupPageStateTest, ARemoteDefaultRoutingModeSetsGlobalUnlessItSaysSplit)
{
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    for (const auto& [value, global] : {std::pair{"Split", false}, std::pair{"global", true}}) {
        // Clears what the pass before stored, so the expectation below can only be met by this
        // launch.
        routing_->stored.reset();
        // The closure in config_ keeps its own copy of this text and does not depend on the loop
        // variables after the pass ends.
        const std::string mode = value;
        config_ = [mode](const QString& key) -> std::optional<Json> {
            if (key == QLatin1String("default_routing_mode"))
                return Json(mode);
            return std::nullopt;
        };
        relaunch();
        // The stored flag means global routing: Split stores false and global stores true.
        EXPECT_EQ(routing_->stored, std::optional<bool>(global)) << value;
    }
}

TEST_F(StartupPageStateTest, TheCachedConfigurationIsAppliedBeforeTheHostDecision)
{
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    // The cached configuration is kept as JSON text in the secure store, and the page must parse
    // it before handing it on.
    ASSERT_TRUE(secure_->write(QStringLiteral("serverConfig"), QStringLiteral(R"({"api_version":"3"})")));

    launch();

    // Stops the test before front() is called on an empty list, and shows that the cached copy is
    // applied just once.
    ASSERT_EQ(data_->applied.size(), 1u);
    EXPECT_EQ(data_->applied.front(), (Json{{"api_version", "3"}}));
}

TEST_F(StartupPageStateTest, TheFirstRouteRemovesTheLegacyFileAndSweepsTheSettings)
{
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    settings_->setString(QStringLiteral("someOldKey"), QStringLiteral("x"));
    const QString legacy = legacySettingsFilePath(QStringLiteral("brask"), supportDirectory());
    // Pins the path to the app id plus .json in the support directory, so that the file made below
    // is the one the clean-up looks for.
    ASSERT_EQ(legacy, supportDirectory() + QStringLiteral("/brask.json"));
    QFile file(legacy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An empty file is enough, since only its existence counts. It is closed before the launch
    // because some platforms refuse to remove an open file.
    file.close();

    launch();

    EXPECT_EQ(opened_.size(), 1);
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_FALSE(settings_->containsKey(QStringLiteral("someOldKey")));
    EXPECT_TRUE(settings_->containsKey(QStringLiteral("privacyPolicyAgreed")));
}

TEST_F(StartupPageStateTest, NotificationsThatAreNotAllowedAskOnceBeforeTheFirstRoute)
{
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    // Only a definite no leads to the question. Allowed, and unknown as an empty optional, both go
    // straight to the route.
    for (const auto& [allowed, shown] :
         {std::pair{std::optional<bool>(false), 1}, std::pair{std::optional<bool>(true), 0},
          std::pair{std::optional<bool>(), 0}}) {
        // The prompts outlive a relaunch, so the count must start again at zero in each pass. For
        // the same reason opened_ is cleared after its check.
        prompts_->notificationShown = 0;
        notifications_->allowed = allowed;
        relaunch();
        EXPECT_EQ(opened_.size(), 1u);
        opened_.clear();
        EXPECT_EQ(prompts_->notificationShown, shown);
    }
}

// The platform reports the link the app was opened with after the page was
// built: the first route is that link, and the start-up trace names it.
TEST_F(StartupPageStateTest, TheFirstRouteIsTheLinkReportedLaterAndTheTraceNamesIt)
{
    settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    setUpLoggers(supportDirectory(), LogBuild::Release);
    QStringList lines;
    // The listener writes to a local list by reference, so it has to be removed before this test
    // returns.
    const int listener = addLogListener([&lines](LogLevel, const QString& message) { lines.append(message); });
    // The lambda captures nothing, so its coroutine does not depend on how long the closure lives.
    auto state = makeState([]() -> QCoro::Task<QString> { co_return QStringLiteral("brask://app/open/faq"); });

    // Awaited to its end, unlike in launch, because no dialog is left open here.
    run(state->runLaunchSequence());
    // Lets the background steps log their lines before the listener is taken away.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    removeLogListener(listener);
    closeLoggers();

    EXPECT_EQ(opened_, QStringList{QStringLiteral("brask://app/open/faq")});
    EXPECT_TRUE(lines.contains(QStringLiteral("Go to screen brask://app/open/faq")))
        << lines.join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace app::testing
