// The diagnostics panel's model: its rows over a test app context, the
// refresh while a heartbeat is pending, and its actions against
// testing/backend in-process over HTTPS on two listeners: the needle test,
// the change of API server and the source switch with its undo.
#include "backend/backend_services.h"
#include "connection/diagnostics.h"

#include "loopback_backend.h"
#include "vpn_controller_fixture.h"

#include "backend/api_client.h"
#include "backend/config_service.h"
#include "backend/decode_semaphore.h"
#include "backend/tcp_message_transport.h"
#include "connection/first_of.h"
#include "foundation/app_context.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/theme.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace app {
namespace {

using testing::LoopbackBackend;
using testing::TestCertificates;

// One machine to describe in the context, and the rows the list must end with.
struct RowsCase {
    const char* name;
    QString guid;
    // The hypervisor's type code; none on a physical machine.
    std::optional<QString> machineType;
    std::optional<QString> core;
    // Compared with as many rows counted back from the end. In the first case the md5 row must
    // therefore be the very last, which also proves that a physical machine gets no VM row.
    std::vector<InfoRow> expectedTail;
};

TEST(DiagnosticsRowsTest, IdentityRowsFollowTheContext)
{
    // The uuid rows are present even when the uuid is empty, so a reader of the list can count on
    // them.
    const std::vector<RowsCase> cases = {
        {"empty uuid",
         QString(),
         std::nullopt,
         QStringLiteral("2.1.0"),
         {{"Native Device UUID", ""}, {"Native Device UUID md5", "d41d8cd98f00b204e9800998ecf8427e"}}},
        {"kvm",
         QStringLiteral("abc"),
         QStringLiteral("3"),
         std::nullopt,
         {{"Native Device UUID", "abc"},
          {"Native Device UUID md5", "900150983cd24fb0d6963f7d28e17f72"},
          {"Running in VM", "3"}}},
    };
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppContext context;
        context.setSystemGuid(c.guid);
        // The first argument says whether the machine is physical. A case without a type code is
        // physical, and isPhysicalDevice() must give the same answer back below.
        context.setMachine(!c.machineType, c.machineType.value_or(QString()));
        const std::vector<InfoRow> rows = identityRows(context, c.core);
        // Has to stop the test on failure: the tail below starts this many rows before the end,
        // which in a shorter list would lie before its beginning.
        ASSERT_GE(rows.size(), c.expectedTail.size());
        EXPECT_EQ(rows.front(), (InfoRow{"Core", c.core.value_or("N/A")}));
        EXPECT_EQ(rows[3], (InfoRow{"Default App", "brask"}));
        const std::vector<InfoRow> tail(rows.end() - static_cast<std::ptrdiff_t>(c.expectedTail.size()), rows.end());
        EXPECT_EQ(tail, c.expectedTail);
        EXPECT_EQ(context.isPhysicalDevice(), !c.machineType);
    }
    EXPECT_TRUE(launchParamRows({}).empty());
    // Values become plain text whatever their JSON type, so the number 8 shows as 8 and the string
    // has no quotes. The rows keep the order in which the object was written, model before cores.
    EXPECT_EQ(deviceInfoRows(Json{{"model", "Mac14,2"}, {"cores", 8}}),
              (std::vector<InfoRow>{{"model", "Mac14,2"}, {"cores", "8"}}));
}

// What the panel was asked to show.
class RecordingScreens final : public DiagnosticsScreens {
public:
    bool shown() const override { return isShown; }
    void showInvalidApp() override { calls.append(QStringLiteral("invalid_app")); }
    // Records the number of details, not their content: "change_failed:brain_app_invalid:0" is
    // that message key with no details.
    void showChangeFailed(const QString& messageKey, const std::vector<Json>& details) override
    {
        calls.append(QStringLiteral("change_failed:") + messageKey + QStringLiteral(":")
                     + QString::number(details.size()));
    }
    void showNeedleResult(const QString& url, const QStringList& hosts) override
    {
        // The hosts go into a member of their own, which holds those of the latest result, so that
        // calls stays a list of short strings.
        calls.append(QStringLiteral("needle:") + url);
        needleHosts = hosts;
    }
    void showNeedleUrlMissing() override { calls.append(QStringLiteral("needle_missing")); }
    void showHostTestFailed(const QString& host, const QString&) override
    {
        calls.append(QStringLiteral("host_failed:") + host);
    }
    void showChangeSuccess() override { calls.append(QStringLiteral("change_success")); }
    bool hasNavigatorContext() const override { return true; }
    void goHome() override { calls.append(QStringLiteral("home")); }

    bool isShown = true;
    QStringList calls;
    QStringList needleHosts;
};

// The certificates must be declared before the backend, because members are built in that order
// and the backend takes them in its constructor. The 2 gives the listeners later reached as
// https(0) and https(1).
struct Servers {
    TestCertificates certificates;
    LoopbackBackend backend{certificates, 2};
};

// Built on first use and then shared by all the tests of the process, so whatever a test leaves in
// the backend is there for the next one until SetUp() resets it.
Servers& servers()
{
    static Servers shared;
    return shared;
}

// Joins a real discovery, API client and configuration service to the loopback backend. The clock,
// the timer, the screens and the load of the stored user are under the test's control.
class DiagnosticsTest : public testing::AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        // The backend outlives the test, while the tests check request counts as absolute numbers,
        // so each has to start from a reset backend.
        servers().backend.reset();
        settings = readySettings();
        appContext()->setPackageInfo(
            {QStringLiteral("1.4.2"), QStringLiteral("57"), QStringLiteral("com.tamblor.app")});
        setUpAppContext(*secure_, testDevice());
        // The starting account belongs to brask, which is what the test of a failed switch expects
        // to find restored.
        secure_->useOptions(SecureStorageOptions::forApp(QStringLiteral("brask")));
        // The theme is reached through a free function and outlasts a test. A switch to kivrun
        // would otherwise still show in the next test's isBrask() check.
        resetTheme();

        ApiHostDiscovery::Dependencies dependencies;

        dependencies.clock = clock_.get();
        addRegisteredFoundation(dependencies);
        // Listener 0 is the built-in host and listener 1 is not, so a request that arrives on the
        // second port shows that the host typed into the field was used.
        dependencies.builtIn = {{}, {backend().https(0)}, {}};
        dependencies.configValue = [](const QString&) { return std::nullopt; };
        discovery = std::make_shared<ApiHostDiscovery>(std::move(dependencies));
        ApiClient::Dependencies clientDependencies;
        clientDependencies.clock = clock_.get();
        addRegisteredFoundation(clientDependencies);
        clientDependencies.hosts = discovery;
        clientDependencies.messageTransport =
            std::make_shared<TcpMessageTransport>(std::make_shared<DecodeSemaphore>());
        client = std::make_shared<ApiClient>(std::move(clientDependencies));
        // The listeners use certificates of the test's own authority, which no system store knows.
        // Without this root the HTTPS requests would fail verification.
        client->addTrustedRoots(servers().certificates.ca());
        // The client is built from the discovery and the discovery needs the client, so this
        // second link is made once both exist. It is a bare pointer, and the client has to stay
        // alive until the discovery's work has ended.
        discovery->setClient(client.get());
        registerReady(client);
        ConfigHooks configHooks;
        configHooks.appContext = appContext();
        configHooks.settings = [this] { return settings; };
        registerReady(std::make_shared<ConfigService>(client, discovery, std::move(configHooks)));

        // Starts from the registered hooks, so that the switch goes through its registered steps.
        // The load of the stored user alone is replaced, to count it, to make it fail or to hold
        // it open.
        hooks = registeredSourceSwitchHooks();
        hooks.reload.loadStoredUser = [this]() -> QCoro::Task<bool> {
            // Counted before the throw and before the wait, so userLoads == 1 means that the load
            // has been entered, not that it has succeeded.
            ++userLoads;
            if (userLoadFails)
                throw std::runtime_error("stored user unreadable");
            // The latch suspends the coroutine without blocking the thread, so the event loop goes
            // on and a test can press again in the middle of the switch.
            if (holdUser)
                co_await holdUser->opened();
            co_return false;
        };
        // Runs on the same fake clock that the discovery reads, so the ticks and the times of the
        // probe records agree.
        timer = std::make_shared<testing::SteppedTimer>(*clock_);
    }

    void TearDown() override
    {
        // Work still running in the discovery may use the client and the registered services, so
        // it has to end before the base class takes the fixture down.
        run(discovery->backgroundWorkDone());
        AppTestFixture::TearDown();
    }

    static LoopbackBackend& backend() { return servers().backend; }

    // The requests of `path` that arrived on the listener `port`.
    std::vector<Json> requestsOn(const std::string& path, quint16 port) const
    {
        // An entry without a port counts as port 0 and so matches neither listener.
        std::vector<Json> matching;
        for (const Json& entry : backend().log(path))
            if (entry.value("port", 0) == port)
                matching.push_back(entry);
        return matching;
    }

    std::unique_ptr<Diagnostics> make()
    {
        auto model = std::make_unique<Diagnostics>(*discovery, hooks, screens, timer);
        model->setContextPolls(std::chrono::milliseconds(1), 1);
        return model;
    }

    // Runs the loop until `done` holds (a bound against a hang, not a timing assert).
    static bool waitUntil(const std::function<bool()>& done)
    {
        // Measures real time on purpose. The fake clock stands still unless a test advances it,
        // and a bound taken from it would never be reached.
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    std::vector<Json> requests(const std::string& path) const { return backend().log(path); }

    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<ApiHostDiscovery> discovery;
    std::shared_ptr<ApiClient> client;
    std::shared_ptr<RecordingScreens> screens = std::make_shared<RecordingScreens>();
    std::shared_ptr<testing::SteppedTimer> timer;
    SourceSwitchHooks hooks;
    int userLoads = 0;
    bool userLoadFails = false;
    std::shared_ptr<Latch> holdUser;
};

TEST_F(DiagnosticsTest, ABlankHostRunsDiscoveryFillsTheFieldAndForgetsThePinnedHost)
{
    settings->setString(QStringLiteral("host"), QStringLiteral("https://pinned.example"));
    const auto model = make();
    // Spaces alone count as no host. The change then falls back to discovery, which ends at the
    // built-in listener 0, and the field shows that address.
    model->setServerField(QStringLiteral("   "));
    model->setAppField(QStringLiteral("brask"));
    run(model->applyServer());
    // applyServer() can end before the switch it started, and busy() covers both. The results are
    // therefore read once it has dropped.
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(model->serverField(), backend().https(0));
    EXPECT_FALSE(settings->getString(QStringLiteral("host")));
    EXPECT_EQ(userLoads, 1);
    // The order counts: the panel goes home first and reports success afterwards.
    EXPECT_EQ(screens->calls, (QStringList{"home", "change_success"}));
}

TEST_F(DiagnosticsTest, APinnedHostGetsThePingAndTheReloadUnderTheNewApp)
{
    const auto model = make();
    const quint16 second = backend().httpsPort(1);
    model->setServerField(backend().https(1));
    // The surrounding spaces must be gone by the time the id is used: both the request and the
    // setting below hold plain "kivrun".
    model->setAppField(QStringLiteral(" kivrun "));
    // A double press makes one change.
    auto first = model->applyServer();
    // A QCoro task runs from the moment of the call up to its first wait, so the first change is
    // already under way here. This second call has to return without sending anything, which the
    // single ping below confirms.
    run(model->applyServer());
    run(std::move(first));
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));

    EXPECT_EQ(requestsOn("/api/v3/ping", second).size(), 1u);
    const std::vector<Json> configs = requests("/api/v3/configurations");
    ASSERT_EQ(configs.size(), 1u);
    // The configuration is requested on the new port and for the new app, so both had been changed
    // before the reload began.
    EXPECT_EQ(configs[0]["port"], second);
    EXPECT_EQ(configs[0]["params"]["app"], "kivrun");
    EXPECT_EQ(settings->getString(QStringLiteral("host")), backend().https(1));
    EXPECT_EQ(settings->getString(QStringLiteral("app")), QStringLiteral("kivrun"));
    // The secure storage account follows the app id. Values saved under brask belong to a
    // different account from those of kivrun.
    EXPECT_EQ(secure_->options().accountName, QStringLiteral("kivrun_app_config_service"));
    EXPECT_FALSE(currentTheme().isBrask());
    EXPECT_EQ(screens->calls, (QStringList{"home", "change_success"}));
}

TEST_F(DiagnosticsTest, AnInvalidAppIdIsRefusedBeforeAnyRequest)
{
    const auto model = make();
    model->setServerField(backend().https(1));
    model->setAppField(QStringLiteral("kiv#run"));
    run(model->applyServer());
    // No wait is needed before this check: a refused id starts no switch, so busy() is down as
    // soon as applyServer() has ended.
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(screens->calls, QStringList{"invalid_app"});
    EXPECT_TRUE(requests("").empty());
}

TEST_F(DiagnosticsTest, AFailedSwitchRestoresTheSecureAccountTheAppAndTheTheme)
{
    userLoadFails = true;
    const auto model = make();
    model->setServerField(backend().https(1));
    model->setAppField(QStringLiteral("kivrun"));
    run(model->applyServer());
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    // One load shows that the switch got as far as the stored user and failed there, after the
    // backend had accepted the app.
    EXPECT_EQ(userLoads, 1);
    EXPECT_EQ(secure_->options().accountName, QStringLiteral("brask_app_config_service"));
    // There was no app setting before the change, so undoing it means removing the key, not
    // writing "brask".
    EXPECT_FALSE(settings->getString(QStringLiteral("app")));
    EXPECT_TRUE(currentTheme().isBrask());
    EXPECT_EQ(screens->calls, QStringList{"change_failed:brain_app_invalid:0"});
}

TEST_F(DiagnosticsTest, AnAppTheBackendRefusesFailsTheSwitch)
{
    const auto model = make();
    model->setServerField(backend().https(1));
    model->setAppField(QStringLiteral("nosuchapp"));
    run(model->applyServer());
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    // No load at all: the refusal ends the switch before the stored user is read. The message is
    // the same as for a failed load, so this count is what tells the two cases apart.
    EXPECT_EQ(userLoads, 0);
    EXPECT_FALSE(settings->getString(QStringLiteral("app")));
    EXPECT_TRUE(currentTheme().isBrask());
    EXPECT_EQ(screens->calls, QStringList{"change_failed:brain_app_invalid:0"});
}

TEST_F(DiagnosticsTest, APressDuringTheSwitchIsRefused)
{
    // Has to be set before the press, because the hook looks at it when the load begins.
    holdUser = std::make_shared<Latch>();
    const auto model = make();
    model->setServerField(backend().https(1));
    model->setAppField(QStringLiteral("kivrun"));
    run(model->applyServer());
    // Waits for the load to be entered, not for the panel to be idle: busy() cannot drop while the
    // latch is closed.
    ASSERT_TRUE(waitUntil([&] { return userLoads == 1; }));
    // The change itself has ended; its switch still runs and keeps busy set.
    EXPECT_TRUE(model->busy());
    model->setAppField(QStringLiteral("brask"));
    run(model->applyServer());
    // The one ping is that of the first change; a second change to the same host would have added
    // another.
    EXPECT_EQ(requestsOn("/api/v3/ping", backend().httpsPort(1)).size(), 1u);
    holdUser->open();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    // The field has said brask since the refused press, but the setting follows the id that the
    // running change started with.
    EXPECT_EQ(settings->getString(QStringLiteral("app")), QStringLiteral("kivrun"));
}

TEST_F(DiagnosticsTest, NeedleTestsMarkTheirUrlUntilTheyEnd)
{
    const auto model = make();
    // Without an argument and with nothing typed in there is no URL to test. The panel says so and
    // starts nothing.
    run(model->checkHostInput());
    EXPECT_EQ(screens->calls, QStringList{"needle_missing"});
    EXPECT_FALSE(model->busy());

    const QString url = backend().needle("notes.html");
    auto test = model->checkHostInput(url);
    // The URL is already marked although the task has not been awaited, since the call itself runs
    // up to the first wait. busy() stays down, so a needle test does not claim the guard of the
    // server change.
    EXPECT_TRUE(model->testingUrls().contains(url));
    EXPECT_FALSE(model->busy());
    run(std::move(test));
    EXPECT_FALSE(model->testingUrls().contains(url));
    EXPECT_EQ(screens->calls.last(), QStringLiteral("needle:") + url);
    EXPECT_EQ(screens->needleHosts, (QStringList{backend().https(0), backend().tcp()}));
}

TEST_F(DiagnosticsTest, RefreshTicksWhileAHeartbeatIsPendingThenStops)
{
    const auto model = make();
    int redraws = 0;
    QObject::connect(model.get(), &Diagnostics::changed, [&] { ++redraws; });
    // No probe has been recorded yet, so no heartbeat is pending and the timer must not start.
    model->startRefreshTimer();
    EXPECT_FALSE(model->refreshRunning());

    // With zeros in both number fields the record counts as a pending heartbeat. The later record
    // for the same host, with 20 and 1, ends it.
    discovery->recordProbe(QStringLiteral("https://a.example"),
                           ProbeRecord{clock_->now(), 0, 0, QStringLiteral("http")});
    model->startRefreshTimer();
    // A second start must not add a second series of ticks: two steps of 3000 ms give two redraws,
    // not four.
    model->startRefreshTimer();
    EXPECT_TRUE(model->refreshRunning());
    timer->advance(3000);
    timer->advance(3000);
    EXPECT_EQ(redraws, 2);
    discovery->recordProbe(QStringLiteral("https://a.example"),
                           ProbeRecord{clock_->now(), 20, 1, QStringLiteral("http")});
    // The tick that finds nothing pending stops the timer and does not redraw, so the count stays
    // at 2.
    timer->advance(3000);
    EXPECT_EQ(redraws, 2);
    EXPECT_FALSE(model->refreshRunning());
}

}  // namespace
}  // namespace app
