// The backend services in the service locator, as the App registers them:
// the API client over the registered fetch registry, reading configuration
// values from the configuration service registered after it; and what the
// start-up page and the host re-check reach of them, with host discovery
// probing testing/backend on loopback.
#include "backend/backend_services.h"

#include "backend_fixture.h"
#include "loopback_backend.h"

#include "backend/api_client.h"
#include "backend/app_resume.h"
#include "backend/config_service.h"
#include "backend/host_recheck.h"
#include "foundation/app_context.h"
#include "foundation/app_lifecycle.h"
#include "foundation/app_models.h"
#include "foundation/fetch_registry.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/startup_page_services.h"

namespace app::testing {
namespace {

using std::chrono::milliseconds;

// The re-check's screens with nobody in front of them: no dialog is
// answered, and each one shown is recorded.
class QuietRecheckScreens final : public HostRecheckScreens {
public:
    bool hasNavigatorContext() const override { return true; }
    void showLoading() override {}
    void hideLoading() override {}
    QCoro::Task<bool> showHostFailureDialog(HostFailureDialogContent) override
    {
        shown.append(QStringLiteral("host failure"));
        co_return false;
    }
    QCoro::Task<> showOutcomeDialog(QString label, bool) override
    {
        shown.append(label);
        co_return;
    }
    QCoro::Task<bool> showPrivacyPolicy() override
    {
        shown.append(QStringLiteral("privacy"));
        co_return false;
    }
    void goHome() override {}

    QStringList shown;
};

// The fixture's own client stays unused: the services bring theirs.
class BackendServicesTest : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        ServiceLocator::instance().registerInstance(registry);
    }

    // Discovery's probes of the hubs a report named run on after a run has
    // ended; they finish before the services go.
    void TearDown() override
    {
        if (const auto discovery = ServiceLocator::instance().readyOrNull<ApiHostDiscovery>())
            run(discovery->backgroundWorkDone());
        BackendFixture::TearDown();
    }

    // The backend services with `hosts` as the only built-in candidates,
    // trusting the shared backend's CA, and the re-check over them.
    void registerWithCandidates(const QStringList& hosts)
    {
        BackendServiceOptions options;
        options.builtIn = BuiltInHosts{};
        options.builtIn.defaultHubHosts = hosts;
        options.trustedRoots = sharedBackend().ca();
        options.refreshWindowTitleAndTray = [this] { ++trayRebuilds; };
        ServiceLocator& locator = ServiceLocator::instance();
        registerBackendServices(locator, std::move(options));
        registerHostRecheck(locator, screens, {});
        run(locator.allReady());
    }

    // The shared backend as the one candidate, found healthy by a discovery run.
    void registerWithHealthyHost()
    {
        registerWithCandidates({sharedBackend().base()});
        run(service<ApiHostDiscovery>()->discover({}));
        sharedBackend().server->clearRequestLog();
    }

    template <typename T>
    static std::shared_ptr<T> service()
    {
        return ServiceLocator::instance().get<T>();
    }

    static int requestsOf(const std::string& path) { return int(sharedBackend().logOf(path).size()); }

    int trayRebuilds = 0;
    std::shared_ptr<FetchRegistry> registry = std::make_shared<FetchRegistry>();
    std::shared_ptr<QuietRecheckScreens> screens = std::make_shared<QuietRecheckScreens>();
};

TEST_F(BackendServicesTest, RegistersTheClientAndTheConfigurationItReads)
{
    registerWithCandidates({});

    const auto client = service<ApiClient>();
    const auto config = service<ConfigService>();
    ASSERT_TRUE(client && config);
    EXPECT_EQ(&client->registry(), registry.get());
    EXPECT_EQ(&client->hosts(), service<ApiHostDiscovery>().get());
    config->applyConfig(Json{{"config", {{"req_append_clipboard_data", "source"}, {"api_version", "1"}}}},
                        QStringLiteral("en"), false, std::nullopt);
    EXPECT_EQ(config->configValue(QStringLiteral("req_append_clipboard_data")), Json("source"));
    EXPECT_EQ(client->hosts().currentTransport(), QStringLiteral("1")) << "the applied API version reaches discovery";
    mergeLaunchParams({{QStringLiteral("source"), QStringLiteral("clip")}});
    EXPECT_EQ(client->clipboardRequestParams(), Json({{"source", "clip"}}));
    clearLaunchParams();
}

// A refusing host ahead of the healthy one: the first usable answer is
// chosen and handed over once, although the run goes on to its hub report.
TEST_F(BackendServicesTest, StartupDiscoveryChoosesTheHealthyHostAndHandsOverOnce)
{
    registerWithCandidates({refusingHost(QStringLiteral("tcp")), sharedBackend().base()});
    const auto hosts = service<StartupHosts>();
    int chosen = 0;
    int none = 0;
    hosts->discover([&chosen] { ++chosen; }, [&none](const Json&) { ++none; }, false);

    // The run has ended once the hub report's reply replaced the hub list.
    const QString reportedHub = QString::fromStdString(sharedBackend().server->messageBase());
    const auto discovery = service<ApiHostDiscovery>();
    ASSERT_TRUE(waitUntil([&] { return discovery->hubHosts().contains(reportedHub); }));
    EXPECT_EQ(hosts->currentHost(), sharedBackend().base());
    EXPECT_TRUE(hosts->hostChosen());
    EXPECT_TRUE(discovery->hostHealthy());
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(none, 0);
}

TEST_F(BackendServicesTest, StartupDiscoveryWithEveryHostFailingHandsOverTheGroupedFailures)
{
    const QString refusedHttps = refusingHost();
    const QString refusedMessage = refusingHost(QStringLiteral("tcp"));
    registerWithCandidates({refusedHttps, refusedMessage});
    const auto hosts = service<StartupHosts>();
    bool chosen = false;
    std::optional<Json> failures;
    hosts->discover([&chosen] { chosen = true; }, [&failures](const Json& list) { failures = list; }, false);

    ASSERT_TRUE(waitUntil([&] { return failures.has_value(); }));
    EXPECT_FALSE(chosen);
    EXPECT_FALSE(hosts->hostChosen());
    // A refused HTTPS connection and a refused message-transport connection
    // fall into different groups: one representative each, each naming its host.
    ASSERT_TRUE(failures->is_array());
    QStringList failedHosts;
    for (const Json& failure : *failures) {
        EXPECT_TRUE(failure["error"].contains("message")) << failure.dump();
        failedHosts.append(textOf(failure.value("host", Json(""))));
    }
    failedHosts.sort();
    QStringList expected{refusedHttps, refusedMessage};
    expected.sort();
    EXPECT_EQ(failedHosts, expected);
}

TEST_F(BackendServicesTest, StartupDataLoadsConfigurationAndTranslationsAndRegistersTheDevice)
{
    registerWithHealthyHost();
    const auto data = service<StartupRemoteData>();
    const QString language = AppModels::instance().locale().language();

    run(data->refreshConfig(milliseconds(5000)));
    run(data->loadTranslations(language, milliseconds(5000)));
    run(data->registerDevice());

    for (const char* path : {"/api/v3/configurations", "/api/v3/translations", "/api/v3/device/register"}) {
        const std::vector<Json> requests = sharedBackend().logOf(path);
        ASSERT_EQ(requests.size(), 1u) << path;
        EXPECT_EQ(requests.front()["signature"], "ok") << path;
    }
    EXPECT_TRUE(service<ConfigService>()->configValue(QStringLiteral("welcome_text")));
    EXPECT_EQ(settings->getString(QStringLiteral("version")), QStringLiteral("1.4.2+57"));
    // The fetched table reached the tray as well as the pages.
    EXPECT_EQ(trayRebuilds, 1);
}

TEST_F(BackendServicesTest, StartupConfigurationPastItsLimitFailsTheLoad)
{
    registerWithHealthyHost();
    sharedBackend().server->pushOverride("/api/v3/configurations", overrideWith(0, std::nullopt, 2000));

    EXPECT_THROW(run(service<StartupRemoteData>()->refreshConfig(milliseconds(200))), std::exception);
}

// The retry timer's and the page frame's re-check, through the registered
// services: discovery finds the host again, and the reload fetches the
// configuration and the translations once more, without a dialog after a
// silent re-check once the privacy policy is agreed.
TEST_F(BackendServicesTest, ARecheckThroughTheRegisteredServicesReloadsConfigurationAndTranslations)
{
    registerWithHealthyHost();
    settings->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    const auto data = service<StartupRemoteData>();
    run(data->refreshConfig(milliseconds(5000)));
    run(data->loadTranslations(AppModels::instance().locale().language(), milliseconds(5000)));
    sharedBackend().server->clearRequestLog();

    run(service<HostRecheck>()->recheckApiHosts(true));

    EXPECT_GE(requestsOf("/api/v3/ping"), 1);
    EXPECT_EQ(requestsOf("/api/v3/configurations"), 1);
    EXPECT_EQ(requestsOf("/api/v3/translations"), 1) << "the fetch registry was emptied before the reload";
    EXPECT_TRUE(service<ApiHostDiscovery>()->hostHealthy());
    EXPECT_FALSE(service<HostRecheck>()->recheckRunning());
    EXPECT_TRUE(screens->shown.isEmpty()) << screens->shown.join(QLatin1Char(',')).toStdString();
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// A return to the foreground without a confirmed host: the hosts are
// re-checked silently, discovery's check and the configuration refresh
// follow; focus moving between shown states is no return.
TEST_F(BackendServicesTest, AReturnToTheForegroundRechecksTheHostsAndRefreshesTheConfiguration)
{
    registerWithCandidates({sharedBackend().base()});
    sharedBackend().server->clearRequestLog();
    QtDelayTimer timer;
    const auto retry = std::make_shared<HostRetryTimer>(timer);
    auto owner = std::make_unique<QObject>();
    AppLifecycle lifecycle;
    lifecycle.setState(QStringLiteral("hidden"));
    followAppResumes(owner.get(), lifecycle, retry, registeredResumeServices());
    lifecycle.setState(QStringLiteral("resumed"));

    const auto discovery = service<ApiHostDiscovery>();
    ASSERT_TRUE(waitUntil([&] { return discovery->hostHealthy() && requestsOf("/api/v3/configurations") > 0; }));
    EXPECT_GT(requestsOf("/api/v3/ping"), 0);
    EXPECT_TRUE(screens->shown.isEmpty()) << "the re-check is silent";
    EXPECT_FALSE(retry->running()) << "a healthy host needs no retries";
    EXPECT_TRUE(service<SettingsStore>()->getString(QStringLiteral("appLaunchTime")).has_value());

    owner.reset();
    const int configs = requestsOf("/api/v3/configurations");
    lifecycle.setState(QStringLiteral("hidden"));
    lifecycle.setState(QStringLiteral("resumed"));
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsOf("/api/v3/configurations"), configs) << "the follower ends with its owner";
}

}  // namespace
}  // namespace app::testing
