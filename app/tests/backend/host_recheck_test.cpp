// Host re-checks: failure kinds from real requests (refused connections,
// time-outs and TLS failures against loopback) to the dialog variant, silent
// re-checks, and the reload that follows a successful one, with the
// configuration and translations fetched again from testing/backend.
#include "backend/backend_services.h"
#include "backend/host_recheck.h"

#include "backend_fixture.h"
#include "loopback_backend.h"

#include "backend/config_service.h"
#include "backend/locale_translations.h"
#include "foundation/app_context.h"
#include "foundation/locale_model.h"

#include <qcoro/qcorotimer.h>

namespace app {
namespace {

using std::chrono::milliseconds;

class FakeRecheckSource final : public HostRecheckSource {
public:
    bool hostHealthy() const override { return healthy; }
    void clearHostHealthy() override
    {
        // The host counts as unhealthy from here until discover puts in its own result. The
        // counter lets a test see that the flag was cleared even when discovery sets it again.
        healthy = false;
        ++clears;
    }
    QCoro::Task<DiscoveryOutcome> discover() override
    {
        ++discoveries;
        // Discovery always takes a turn of the event loop, as probing does.
        co_await QCoro::sleepFor(milliseconds(1));
        // Set after the pause, so that while discovery runs the host still counts as it did
        // before, as unhealthy once the flag was cleared.
        healthy = outcome.healthy;
        // A copy: QCoro moves from an lvalue given to co_return.
        co_return DiscoveryOutcome(outcome);
    }

    bool healthy = true;
    DiscoveryOutcome outcome;
    int clears = 0;
    int discoveries = 0;
};

class FakeRecheckScreens final : public HostRecheckScreens {
public:
    bool hasNavigatorContext() const override { return mounted; }
    void showLoading() override { steps.append(QStringLiteral("loading")); }
    void hideLoading() override { steps.append(QStringLiteral("hide")); }
    QCoro::Task<bool> showHostFailureDialog(HostFailureDialogContent content) override
    {
        failureDialogs.push_back(content);
        steps.append(QStringLiteral("failure dialog"));
        // The answer is taken before the flag is changed, so with confirmOnce the first dialog
        // returns true and later ones false.
        const bool answer = confirm;
        confirm = confirmOnce ? false : confirm;
        co_return answer;
    }
    QCoro::Task<> showOutcomeDialog(QString label, bool success) override
    {
        // Label and result go into one step, so a test can tell host_get success from brain_reset
        // failed by the text alone.
        steps.append(label + (success ? QStringLiteral(" success") : QStringLiteral(" failed")));
        co_return;
    }
    QCoro::Task<bool> showPrivacyPolicy() override
    {
        steps.append(QStringLiteral("privacy"));
        co_return true;
    }
    void goHome() override { steps.append(QStringLiteral("home")); }

    bool mounted = true;
    bool confirm = true;
    // Only the first dialog is confirmed; later ones are dismissed.
    bool confirmOnce = false;
    QStringList steps;
    std::vector<HostFailureDialogContent> failureDialogs;
};

class HostRecheckTest : public testing::BackendFixture {
protected:
    void SetUp() override
    {
        // The client, settings and hosts used below come from the base fixture, so its set-up has
        // to run first.
        BackendFixture::SetUp();
        // The built-in English texts are loaded so that the dialog checks compare real wording.
        locale.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        // Agreed beforehand, because otherwise the reload after a successful re-check would add
        // the privacy step to every test.
        settings->setBool(QStringLiteral("privacyPolicyAgreed"), true);
        ConfigHooks configHooks;
        configHooks.settings = [this] { return settings; };
        configHooks.hasNavigatorContext = [] { return true; };
        config = std::make_unique<ConfigService>(client, std::make_shared<StaticHostLists>(hosts), configHooks);
        translations = std::make_unique<LocaleTranslations>(locale, client);
        makeRecheck();
    }

    void makeRecheck()
    {
        // Each hook either notes its name in calls or runs the real service. Screen steps go into
        // a separate list, so the tests check the order within each list but not between the two.
        HostRecheckHooks hooks;
        hooks.settings = [this] { return settings; };
        // The captured this lives in the lambda and not in the coroutine's frame, so the hook has
        // to stay alive until the task it started has ended.
        hooks.waitForNetwork = [this]() -> QCoro::Task<bool> {
            calls.append(QStringLiteral("wait for network"));
            co_return networkUp;
        };
        hooks.repairNetwork = [this]() -> QCoro::Task<> {
            calls.append(QStringLiteral("repair"));
            co_return;
        };
        hooks.registerDevice = [this]() -> QCoro::Task<> {
            calls.append(QStringLiteral("register device"));
            co_return;
        };
        hooks.rebuildTheme = [this] { calls.append(QStringLiteral("theme")); };
        hooks.turnOffTunnel = [this]() -> QCoro::Task<> {
            calls.append(QStringLiteral("tunnel off"));
            co_return;
        };
        // Empties the load times, without which the configuration and translations loaded earlier
        // would count as fresh and not be fetched again.
        hooks.clearFetchRegistry = [this] { client->registry().clear(); };
        hooks.refreshConfig = [this]() -> QCoro::Task<> { co_await config->refreshConfig({}); };
        hooks.loadTranslations = [this]() -> QCoro::Task<> { co_await translations->loadTranslations(); };
        hooks.loadStoredUser = [this]() -> QCoro::Task<bool> { co_return signedIn; };
        hooks.refreshUser = [this]() -> QCoro::Task<> {
            calls.append(QStringLiteral("refresh user"));
            // An exception thrown in a coroutine is kept in its task and comes out where the task
            // is awaited, so the re-check meets it there and not at the call.
            if (userRefreshFails)
                throw std::runtime_error("user refresh failed");
            co_return;
        };
        hooks.signOut = [this](bool keepServerSession) -> QCoro::Task<> {
            // The argument becomes part of the recorded text, so a test can tell a sign-out that
            // keeps the server session from a full one.
            calls.append(keepServerSession ? QStringLiteral("sign out, keep session") : QStringLiteral("sign out"));
            co_return;
        };
        hooks.hasPlanTimeLeft = [] { return true; };
        hooks.loadNodeList = [this](bool planTime) {
            calls.append(planTime ? QStringLiteral("nodes, plan time") : QStringLiteral("nodes"));
        };
        hooks.refreshAccesses = [this]() -> QCoro::Task<> {
            calls.append(QStringLiteral("accesses"));
            co_return;
        };
        recheck = std::make_unique<HostRecheck>(source, screens, std::move(hooks), locale);
        // Waits of 1 ms keep the tests short.
        recheck->setTimings(milliseconds(1), milliseconds(1), 3);
    }

    // A failure as discovery groups it, from a real ping through the client.
    Json pingFailure(ApiClient& pinging, const QString& host, std::optional<milliseconds> timeout = std::nullopt)
    {
        RequestOptions options;
        options.absoluteUrl = true;
        options.hostUrl = host;
        options.commonFields = false;
        options.method = QStringLiteral("3");
        if (timeout)
            options.timeout = *timeout;
        // The failure comes from a real request, so the error codes that the dialog is chosen by
        // are the ones the client itself assigns.
        Json result = run(pinging.request(host + QStringLiteral("/api/v3/ping"), options)).map();
        EXPECT_TRUE(result.contains("error")) << result.dump();
        return result;
    }

    LocaleModel locale;
    std::unique_ptr<ConfigService> config;
    std::unique_ptr<LocaleTranslations> translations;
    std::shared_ptr<FakeRecheckSource> source = std::make_shared<FakeRecheckSource>();
    std::shared_ptr<FakeRecheckScreens> screens = std::make_shared<FakeRecheckScreens>();
    std::unique_ptr<HostRecheck> recheck;
    QStringList calls;
    bool networkUp = false;
    bool signedIn = true;
    bool userRefreshFails = false;
};

TEST_F(HostRecheckTest, FailureKindsDecideTheDialogVariant)
{
    const Json refused = pingFailure(*client, testing::refusingHost());
    // The reply would be a good one, but it is held back past the 100 ms allowed to the request
    // below, which therefore ends as a request time-out.
    backend().server->pushOverride("/api/v3/ping", testing::overrideWith(200, R"({"data": {}})", 400));
    const Json timedOut = pingFailure(*client, backend().base(), milliseconds(100));
    // This second client lacks the trust in the test server's certificate that the fixture's
    // client has, so the same host fails for it at the TLS step.
    ApiClient::Dependencies dependencies;
    dependencies.clock = clock_.get();
    addRegisteredFoundation(dependencies);
    dependencies.hosts = hosts;
    ApiClient untrusting(std::move(dependencies));
    const Json tls = pingFailure(untrusting, backend().base());
    // Written by hand, unlike the three failures above: a time-out with the client's code 7408
    // instead of 9408.
    const Json connectTimedOut = {
        {"error", {{"message", "timed out"}, {"raw", "ClientException: timed out"}, {"error_code", "7408"}}}};
    // The rows below rest on these codes, so the test stops here if a request was classed
    // differently.
    ASSERT_EQ(refused["error"]["error_code"], "7400");
    ASSERT_EQ(timedOut["error"]["error_code"], "9408");
    ASSERT_EQ(tls["error"]["error_code"], "9502");

    struct Row {
        const char* name;
        Json failures;
        bool repairOffer;
    };
    // The codes 7400 and 7408 offer the repair, while 9408 and 9502 only give a notice. In a mixed
    // list one connection failure is enough, even when it is not the first.
    const std::vector<Row> rows = {
        {"refused", Json::array({refused}), true},
        {"client time-out", Json::array({connectTimedOut}), true},
        {"request time-out", Json::array({timedOut}), false},
        {"tls", Json::array({tls}), false},
        {"tls then refused", Json::array({tls, refused}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HostFailureDialogContent content = hostFailureDialogContent(locale, row.failures);
        EXPECT_EQ(content.connectionTrouble, row.repairOffer);
        EXPECT_EQ(
            content.buttonText,
            translateKey(locale,
                         row.repairOffer ? QStringLiteral("repair_network") : QStringLiteral("retry_hosts_check")));
        EXPECT_EQ(content.title, translateKey(locale, QStringLiteral("host_get_failed_title")));
        // The value is in ARGB order, so the leading FF means fully opaque.
        EXPECT_EQ(content.accent.rgba(), 0xFFF44336u);
        // There has to be one line for each failure, in the same order. This stops the test before
        // the loop reads past the end of a shorter list.
        ASSERT_EQ(content.lines.size(), qsizetype(row.failures.size()));
        for (size_t i = 0; i < row.failures.size(); ++i)
            EXPECT_EQ(content.lines[qsizetype(i)],
                      QString::fromStdString(row.failures[i]["error"]["message"].get<std::string>()));
    }
}

TEST_F(HostRecheckTest, WithoutTheRetryTextTheNoticeButtonIsTheDismissText)
{
    LocaleModel bare;
    // Only the dismiss text exists in this model, so the button must fall back to it and not show
    // the bare key of the missing retry text.
    bare.mergeTable(QStringLiteral("en"), {{QStringLiteral("popup_dismiss"), QStringLiteral("OK")}});
    // The second failure has no error at all. It still gives an empty line instead of being left
    // out, so the lines stay in step with the failures.
    const Json failures = Json::array({Json{{"error", {{"message", "x"}, {"error_code", "9502"}}}}, Json::object()});
    const HostFailureDialogContent content = hostFailureDialogContent(bare, failures);
    EXPECT_EQ(content.buttonText, QStringLiteral("OK"));
    EXPECT_EQ(content.lines, (QStringList{QStringLiteral("x"), QString()}));
}

TEST_F(HostRecheckTest, ConfirmingTheRepairOfferRepairsAndRechecksVisibly)
{
    const Json failures = Json::array({pingFailure(*client, testing::refusingHost())});
    source->outcome = {false, failures};
    // Discovery fails each time, so if every dialog were confirmed, repair and re-check would go
    // round without end. Dismissing the second one ends it after two discoveries and one repair.
    screens->confirmOnce = true;
    run(recheck->recheckApiHosts());
    EXPECT_EQ(source->discoveries, 2);
    EXPECT_EQ(calls, QStringList{QStringLiteral("repair")});
    // Loading shown twice means that the re-check after the repair is a visible one, even though
    // the user did not start it directly.
    EXPECT_EQ(screens->steps.count(QStringLiteral("loading")), 2);
    EXPECT_EQ(screens->failureDialogs.size(), 2u);
    EXPECT_FALSE(recheck->recheckRunning());
}

TEST_F(HostRecheckTest, TheNoticeAnswerStartsNothing)
{
    // The code 9502 gives the notice and not the repair offer. The fake confirms the dialog by
    // default, yet no repair and no second discovery may follow.
    source->outcome = {false, Json::array({Json{{"error", {{"message", "bad certificate"}, {"error_code", "9502"}}}}})};
    run(recheck->recheckApiHosts());
    EXPECT_EQ(source->discoveries, 1);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(screens->steps,
              (QStringList{QStringLiteral("loading"), QStringLiteral("hide"), QStringLiteral("failure dialog")}));
}

TEST_F(HostRecheckTest, ASilentRecheckThatFailsShowsNothing)
{
    source->outcome = {false, Json::array({pingFailure(*client, testing::refusingHost())})};
    run(recheck->recheckApiHosts(true));
    // The one clearing shows that the re-check really ran, so the empty dialogs are not the result
    // of an early return.
    EXPECT_EQ(source->clears, 1);
    EXPECT_TRUE(screens->failureDialogs.empty());
    EXPECT_FALSE(screens->steps.contains(QStringLiteral("loading")));
    EXPECT_FALSE(recheck->recheckRunning());
}

TEST_F(HostRecheckTest, ASecondRecheckWhileOneRunsIsIgnored)
{
    screens->confirm = false;
    source->outcome = {false, Json::array({Json{{"error", {{"message", "m"}}}}})};
    // The task runs at once up to the pause inside discover, so the running flag is already up
    // when the second call arrives.
    auto first = recheck->recheckApiHosts(true);
    EXPECT_TRUE(recheck->recheckRunning());
    // The second call is a visible one and is still dropped, not queued: only one discovery has
    // run once both tasks have ended.
    run(recheck->recheckApiHosts(false));
    run(std::move(first));
    EXPECT_EQ(source->discoveries, 1);
}

TEST_F(HostRecheckTest, NoNavigatorMeansNoRecheck)
{
    // Without a screen to show dialogs on, the re-check ends before discovery and must not leave
    // its running flag set.
    screens->mounted = false;
    run(recheck->recheckApiHosts());
    EXPECT_EQ(source->discoveries, 0);
    EXPECT_FALSE(recheck->recheckRunning());
}

TEST_F(HostRecheckTest, LaunchFailuresWithANetworkRecheckSilentlyAndRegisterTheDevice)
{
    networkUp = true;
    source->outcome = {true, Json::array()};
    // The true marks a failure at launch. The network is waited for first, then one discovery
    // runs, and the device is registered last. No failure dialog appears although failures were
    // handed in.
    run(recheck->handleApiHostFailure(Json::array({Json{{"error", {{"message", "m"}}}}}), true));
    EXPECT_EQ(calls.first(), QStringLiteral("wait for network"));
    EXPECT_EQ(calls.last(), QStringLiteral("register device"));
    EXPECT_EQ(source->discoveries, 1);
    EXPECT_TRUE(screens->failureDialogs.empty());
}

TEST_F(HostRecheckTest, AfterARecheckTheAppReloadsConfigurationTranslationsAndTheRest)
{
    // Both are loaded beforehand so that they count as fresh. The single requests checked below
    // can then only happen because the reload clears the fetch registry.
    run(config->refreshConfig({}));
    run(translations->loadTranslations());
    settings->setString(QStringLiteral("host"), backend().base());
    // Empties the server's log so that only requests made by the reload are counted.
    backend().reset();
    source->outcome = {true, Json::array()};

    run(recheck->recheckApiHosts());
    EXPECT_EQ(backend().logOf("/api/v3/configurations").size(), 1u);
    EXPECT_EQ(backend().logOf("/api/v3/translations").size(), 1u);
    // The user is refreshed first, and the node list is then loaded with the plan-time answer
    // before the accesses.
    EXPECT_EQ(
        calls,
        (QStringList{QStringLiteral("refresh user"), QStringLiteral("nodes, plan time"), QStringLiteral("accesses")}));
    EXPECT_EQ(screens->steps,
              (QStringList{QStringLiteral("loading"), QStringLiteral("hide"), QStringLiteral("host_get success")}));
    // getString gives an optional, so false means that the host stored above has been removed and
    // not merely emptied.
    EXPECT_FALSE(settings->getString(QStringLiteral("host")));
    EXPECT_FALSE(recheck->recheckRunning());
}

TEST_F(HostRecheckTest, SilentRecheckWithThePolicyAgreedShowsNoDialogAtAll)
{
    source->outcome = {true, Json::array()};
    run(recheck->recheckApiHosts(true));
    // Hiding the loading sign is harmless to a silent run, which never showed it, and it is the
    // only step left once the success dialog is kept back.
    EXPECT_TRUE(screens->steps == QStringList{QStringLiteral("hide")});
}

TEST_F(HostRecheckTest, WithoutThePolicyAgreedTheReloadAsksForIt)
{
    // Takes back the agreement that SetUp stored. Even a silent re-check then asks for it, and the
    // accepted answer is written to the settings.
    settings->remove(QStringLiteral("privacyPolicyAgreed"));
    source->outcome = {true, Json::array()};
    run(recheck->recheckApiHosts(true));
    EXPECT_EQ(screens->steps, (QStringList{QStringLiteral("hide"), QStringLiteral("privacy")}));
    EXPECT_EQ(settings->getBool(QStringLiteral("privacyPolicyAgreed")), true);
}

TEST_F(HostRecheckTest, AUserRefreshFailingWhileHealthySignsOutAndFailsTheReload)
{
    userRefreshFails = true;
    source->outcome = {true, Json::array()};
    // The second false selects the reset, whose outcome carries the label brain_reset instead of
    // host_get.
    run(recheck->recheckApiHosts(false, false));
    // The host is healthy, so the failure is put down to the user and leads to a sign-out that
    // keeps the server session. The accesses come after the user refresh and are therefore not
    // reached.
    EXPECT_TRUE(calls.contains(QStringLiteral("sign out, keep session")));
    EXPECT_FALSE(calls.contains(QStringLiteral("accesses")));
    EXPECT_EQ(screens->steps.last(), QStringLiteral("brain_reset failed"));
    EXPECT_FALSE(recheck->recheckRunning());
    // The translations load the reload had started ended with it.
    EXPECT_TRUE(translations->translationsReady());

    // A plain re-check failing while healthy ends without a dialog.
    screens->steps.clear();
    run(recheck->recheckApiHosts());
    EXPECT_FALSE(screens->steps.contains(QStringLiteral("host_get failed")));
}

TEST_F(HostRecheckTest, TheResetReturnsToTheDefaultAppAndClearsTheTips)
{
    settings->setString(QStringLiteral("app"), QStringLiteral("kivrun"));
    settings->setBool(QStringLiteral("hideRouteModeTip"), true);
    settings->setBool(QStringLiteral("hideDNSModeTip"), true);
    // The stored app setting has to take effect first, otherwise the return to brask checked below
    // would prove nothing.
    ASSERT_EQ(AppContext::instance().appId(), QStringLiteral("kivrun"));
    source->outcome = {true, Json::array()};
    run(recheck->recheckApiHosts(false, false));
    EXPECT_EQ(AppContext::instance().appId(), QStringLiteral("brask"));
    // The settings are removed and not overwritten: the app id falls back to brask because nothing
    // is stored any more, and the two tips are gone in the same way.
    EXPECT_FALSE(settings->getString(QStringLiteral("app")));
    EXPECT_FALSE(settings->getBool(QStringLiteral("hideRouteModeTip")));
    EXPECT_FALSE(settings->getBool(QStringLiteral("hideDNSModeTip")));
    // Only the first two calls are compared, as the usual reload calls follow them. The theme is
    // rebuilt before the tunnel is turned off.
    EXPECT_EQ(calls.mid(0, 2), (QStringList{QStringLiteral("theme"), QStringLiteral("tunnel off")}));
    EXPECT_TRUE(screens->steps.contains(QStringLiteral("home")));
    EXPECT_EQ(screens->steps.last(), QStringLiteral("brain_reset success"));

    // From the default app id the theme stays.
    calls.clear();
    // The first reset has already brought back the default app, so this one has no change of app
    // to rebuild the theme for, but it still turns the tunnel off.
    run(recheck->recheckApiHosts(false, false));
    EXPECT_FALSE(calls.contains(QStringLiteral("theme")));
    EXPECT_TRUE(calls.contains(QStringLiteral("tunnel off")));
}

}  // namespace
}  // namespace app
