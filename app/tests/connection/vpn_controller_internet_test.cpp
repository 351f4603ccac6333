// The internet test and network repair against testing/backend over real
// HTTPS on loopback (its throw-away CA trusted as an added root), with the
// controller's waits on the fake clock. Test targets are scripted answers of
// the backend (fast, and slow: a delayed answer) and a loopback port where
// nothing listens (failing: the connection is refused; a dropped connection
// would not do, as the HTTP client repeats such a request by itself).
#include "vpn_controller_fixture.h"
#include "vpn_controller_test_peer.h"

#include "shared_backend.h"

#include "backend/api_client.h"
#include "backend/backend_services.h"
#include "backend/config_service.h"
#include "backend/server.h"
#include "connection/registered_controller_services.h"
#include "foundation/fetch_registry.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace app::testing {
namespace {

using std::chrono::milliseconds;

// An address of the shared backend.
QString backendUrl(const char* path)
{
    return sharedBackend().base() + QLatin1String(path);
}

backend::Override answer(int delayMs = 0)
{
    backend::Override scripted;
    scripted.data = R"({"ok": true})";
    scripted.delayMs = delayMs;
    return scripted;
}

// An address on loopback that refuses every connection.
QString refusedUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1/probe/failing").arg(port);
}

backend::Override failingStatus()
{
    backend::Override scripted;
    scripted.status = 500;
    scripted.error = R"({"code": 500, "reason": "internal"})";
    return scripted;
}

// A repair's view of a page: whether it is still shown, and what the repair
// showed on it.
class RecordingRepairView final : public RepairView {
public:
    bool isShown() const override { return shown; }
    void showLoading() override { ++loadingShown; }
    void hideLoading() override { ++loadingHidden; }
    void showRepairSuccess() override { ++successShown; }

    bool shown = true;
    int loadingShown = 0;
    int loadingHidden = 0;
    int successShown = 0;
};

// Host checks of the current API host over the real client; each check
// takes the next of `urls`, the last one again once they are used up.
class BackendRepairHosts final : public RepairHosts {
public:
    explicit BackendRepairHosts(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

    QCoro::Task<Json> checkHost() override
    {
        const QString url = urls.size() > 1 ? urls.takeFirst() : urls.value(0);
        GetOptions options;
        options.absoluteUrl = true;
        options.sign = false;
        options.commonFields = false;
        options.retries = 0;
        const ApiResult result = co_await client_->get(url, std::move(options));
        co_return result.map();
    }
    bool hostAvailable() const override { return available; }
    QCoro::Task<> discover() override
    {
        ++discoveries;
        co_return;
    }

    QStringList urls;
    bool available = true;
    int discoveries = 0;

private:
    std::shared_ptr<ApiClient> client_;
};

class VpnControllerInternetTest : public VpnControllerFixture {
protected:
    void SetUp() override
    {
        VpnControllerFixture::SetUp();
        backend().server->clearOverrides();
        backend().server->clearRequestLog();
        ApiClient::Dependencies dependencies;
        dependencies.clock = clock_.get();
        addRegisteredFoundation(dependencies);
        dependencies.hosts = std::make_shared<StaticApiHosts>();
        client_ = std::make_shared<ApiClient>(std::move(dependencies));
        client_->addTrustedRoots(backend().ca());
        fetch_ = [client = client_](QString url, bool viaProxy) { return client->requestWrapped(url, viaProxy); };
        hosts_ = std::make_shared<BackendRepairHosts>(client_);
        hosts_->urls = {backendUrl("/repair/check")};
        repairHosts_ = hosts_;
    }

    static SharedBackend& backend() { return sharedBackend(); }

    // A controller whose test probes `entries`, with the tunnel up.
    VpnController& upWithTest(const QStringList& entries, bool disconnect = false, bool helper = true)
    {
        Json config = Json{{"status", "on"}, {"domains", toJson(entries)}};
        if (disconnect)
            config["on_fail_action"] = "disconnect";
        config_[text("internet_test_status")] = config.dump();
        VpnController& vpn = make(helper);
        vpn.applyInternetTestConfig();
        vpn.setTunneledFlag(true);
        return vpn;
    }

    qsizetype requestsTo(const char* path) const
    {
        qsizetype count = 0;
        for (const std::string& line : backend().server->requestLog())
            count += Json::parse(line)["path"] == path;
        return count;
    }

    std::shared_ptr<ApiClient> client_;
    std::shared_ptr<BackendRepairHosts> hosts_;
};

TEST_F(VpnControllerInternetTest, TheFirstAnswerVerifiesAndStopsTheWalk)
{
    backend().server->pushOverride("/probe/fast", answer());
    VpnController& vpn = upWithTest({backendUrl("/probe/fast"), backendUrl("/probe/second")});
    QCoro::Task<> test = VpnControllerTestPeer(vpn).runInternetTest();
    ASSERT_TRUE(pumpUntil([&] { return vpn.internetState() == 1; }));
    EXPECT_EQ(notifications_, 1);
    // The next entry's turn comes after the first probe answered.
    timer_->advance(1000);
    run(std::move(test));
    EXPECT_EQ(requestsTo("/probe/fast"), 1);
    EXPECT_EQ(requestsTo("/probe/second"), 0);
    EXPECT_EQ(fetched_.size(), 1);
    EXPECT_FALSE(fetched_[0].second);
    EXPECT_EQ(VpnControllerTestPeer(vpn)
                  .internetTest()
                  .probeResults()[VpnControllerTestPeer(vpn).currentServerKey().toStdString()]["host"],
              backendUrl("/probe/fast").toStdString());
    EXPECT_EQ(vpn.internetTestsRunning(), 0);
}

// Each change of the tunnel's state is told once, in order, by the one
// transition: up, verified, failed on a later test, down.
TEST_F(VpnControllerInternetTest, TheStateChangesOnlyThroughItsTransitions)
{
    backend().server->pushOverride("/probe/fast", answer());
    VpnController& vpn = make(true);
    QList<VpnState> seen;
    QObject::connect(&vpn, &VpnController::stateChanged, [&](VpnState state) { seen.append(state); });
    config_[text("internet_test_status")] =
        Json{{"status", "on"}, {"domains", {backendUrl("/probe/fast").toStdString()}}}.dump();
    vpn.applyInternetTestConfig();
    vpn.setTunneledFlag(true);
    vpn.setTunneledFlag(true);
    settle(VpnControllerTestPeer(vpn).runInternetTest());
    EXPECT_EQ(vpn.state(), VpnState::Online);
    config_[text("internet_test_status")] = Json{{"status", "on"}, {"domains", {refusedUrl().toStdString()}}}.dump();
    vpn.applyInternetTestConfig();
    settle(VpnControllerTestPeer(vpn).runInternetTest());
    EXPECT_EQ(vpn.state(), VpnState::Offline);
    EXPECT_TRUE(vpn.isTunneled());
    settle(vpn.turnOff());
    EXPECT_EQ(seen, (QList<VpnState>{VpnState::AwaitingInternet, VpnState::Online, VpnState::Offline, VpnState::Down}));
    EXPECT_EQ(vpn.internetState(), 0);
}

TEST_F(VpnControllerInternetTest, EveryProbeFailingMarksTheFailureOrDisconnects)
{
    for (const bool disconnect : {false, true}) {
        VpnController& vpn = upWithTest({refusedUrl()}, disconnect);
        notifications_ = 0;
        const qsizetype before = channel_->calls().size();
        settle(VpnControllerTestPeer(vpn).runInternetTest());
        if (disconnect) {
            pumpUntil([&] { return !vpn.isTunneled(); });
            EXPECT_EQ(channel_->methods().mid(before), QStringList{text("off")});
            EXPECT_EQ(vpn.internetState(), 0);
            EXPECT_FALSE(vpn.isConnected());
        } else {
            EXPECT_TRUE(vpn.isTunneled());
            EXPECT_EQ(vpn.internetState(), -1);
            EXPECT_EQ(notifications_, 1);
            EXPECT_EQ(channel_->calls().size(), before);
            // Failed tests that do not disconnect leave the tunnel counting as connected.
            EXPECT_TRUE(vpn.isConnected());
        }
        EXPECT_EQ(fetched_.size(), 1);
        fetched_.clear();
    }
}

TEST_F(VpnControllerInternetTest, AFailedTestAfterOnTurnsTheTunnelOffWhenConfigured)
{
    config_[text("internet_test_status")] =
        Json{{"status", "1"}, {"domains", {refusedUrl().toStdString()}}, {"on_fail_action", "disconnect"}}.dump();
    VpnController& vpn = make(true);
    vpn.applyInternetTestConfig();
    channel_->setReply(text("on"), HostReply::success("0"));
    settle(vpn.turnOn());
    ASSERT_TRUE(pumpUntil([&] {
        timer_->advance(500);
        return !vpn.isTunneled();
    }));
    EXPECT_EQ(channel_->methods(), (QStringList{text("on"), text("off")}));
}

TEST_F(VpnControllerInternetTest, ARememberedHostThatAnswersInTimeStartsNoRound)
{
    backend().server->pushOverride("/probe/fast", answer(50));
    VpnController& vpn = upWithTest({backendUrl("/probe/fast"), backendUrl("/probe/second")});
    VpnControllerTestPeer(vpn).internetTest().recordProbeResult(backendUrl("/probe/fast"), {},
                                                                clock_->now().toMSecsSinceEpoch() - 100);
    ASSERT_EQ(vpn.internetState(), 1);
    notifications_ = 0;
    QCoro::Task<> test = VpnControllerTestPeer(vpn).runInternetTest(true);
    // The clock stands still, so only the answer can end the wait.
    run(std::move(test));
    EXPECT_EQ(vpn.internetState(), 1);
    EXPECT_EQ(notifications_, 0);
    EXPECT_EQ(fetched_.size(), 1);
    EXPECT_EQ(requestsTo("/probe/second"), 0);
}

TEST_F(VpnControllerInternetTest, ARememberedHostTooSlowDropsTheStateUntilAProbeAnswers)
{
    backend().server->pushOverride("/probe/slow", answer(1500));
    backend().server->pushOverride("/probe/slow", answer(1500));
    backend().server->pushOverride("/probe/fast", answer());
    VpnController& vpn = upWithTest({backendUrl("/probe/slow"), backendUrl("/probe/fast")});
    VpnControllerTestPeer(vpn).internetTest().recordProbeResult(backendUrl("/probe/slow"), {},
                                                                clock_->now().toMSecsSinceEpoch() - 100);
    notifications_ = 0;

    QCoro::Task<> test = VpnControllerTestPeer(vpn).runInternetTest(true);
    // Its time (100 ms + 1 s) runs out before the slow answer arrives: the
    // state drops silently and the round starts with the first entry.
    timer_->advance(1100);
    ASSERT_TRUE(pumpUntil([&] { return fetched_.size() == 2; }));
    EXPECT_EQ(vpn.internetState(), -1);
    EXPECT_EQ(notifications_, 0);
    timer_->advance(1000);
    ASSERT_TRUE(pumpUntil([&] { return vpn.internetState() == 1; }));
    EXPECT_EQ(fetched_.size(), 3);
    EXPECT_EQ(notifications_, 1);
    timer_->advance(1000);
    // Five seconds after the drop the test still waits for the slow probe,
    // so listeners hear about it once more.
    timer_->advance(3000);
    EXPECT_EQ(notifications_, 2);
    run(std::move(test));
    EXPECT_EQ(requestsTo("/probe/slow"), 2);
    EXPECT_EQ(VpnControllerTestPeer(vpn)
                  .internetTest()
                  .probeResults()[VpnControllerTestPeer(vpn).currentServerKey().toStdString()]["host"],
              backendUrl("/probe/fast").toStdString());
}

// The engine's local HTTP proxy stands in as a plain listener on its port
// that answers every request itself, so an answer proves the probe went
// through it: the probed host exists nowhere else.
TEST_F(VpnControllerInternetTest, InProxyModeProbesGoThroughTheLocalProxy)
{
    QTcpServer proxy;
    if (!proxy.listen(QHostAddress(QStringLiteral("127.0.0.1")), 9876))
        GTEST_SKIP() << "127.0.0.1:9876 is taken";
    QByteArray seen;
    QObject::connect(&proxy, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = proxy.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&seen, socket] {
            seen += socket->readAll();
            if (!seen.contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                          "Connection: close\r\n\r\n{\"data\":1}\n");
            socket->disconnectFromHost();
        });
    });
    settings_->setBool(text("proxyPreferred"), true);
    VpnController& vpn = upWithTest({text("http://probe.invalid/check")});
    ASSERT_TRUE(vpn.usesProxyMode());
    settle(VpnControllerTestPeer(vpn).runInternetTest());
    EXPECT_EQ(vpn.internetState(), 1);
    EXPECT_TRUE(fetched_[0].second);
    EXPECT_TRUE(seen.startsWith("GET http://probe.invalid/check HTTP/1.1\r\n")) << seen.toStdString();
}

TEST_F(VpnControllerInternetTest, TestSettingsComeFromTheConfiguration)
{
    VpnController& vpn = make(true);
    config_[text("internet_test_status")] = R"({"status": "true", "domains": []})";
    vpn.applyInternetTestConfig();
    EXPECT_FALSE(VpnControllerTestPeer(vpn).internetTest().enabled());
    config_[text("internet_test_status")] = R"({"status": "ON", "domains": ["a"], "on_fail_action": "disconnect"})";
    vpn.applyInternetTestConfig();
    EXPECT_TRUE(VpnControllerTestPeer(vpn).internetTest().enabled());
    EXPECT_TRUE(vpn.disconnectOnTestFailure());
    config_[text("internet_test_status")] = "{not json";
    vpn.applyInternetTestConfig();
    EXPECT_TRUE(VpnControllerTestPeer(vpn).internetTest().enabled());
    EXPECT_EQ(VpnControllerTestPeer(vpn).internetTest().entries(), QStringList{text("a")});
    // Disconnect on failure: connected means verified.
    vpn.setTunneledFlag(true);
    EXPECT_FALSE(vpn.isConnected());
    VpnControllerTestPeer(vpn).setInternetState(1);
    EXPECT_TRUE(vpn.isConnected());
}

TEST_F(VpnControllerInternetTest, RepairRetriesOnlyOnASocketError)
{
    backend().server->pushOverride("/repair/check", answer());
    hosts_->urls.prepend(refusedUrl());
    VpnController& vpn = make(true);
    connectTunnel();
    const qsizetype before = channel_->calls().size();
    auto view = std::make_shared<RecordingRepairView>();
    settle(vpn.repairNetwork(view));

    EXPECT_EQ(requestsTo("/repair/check"), 1);
    EXPECT_EQ(sleepsOf(milliseconds(1000)), 1);
    // The tunnel had been up: the repair reconnects it.
    EXPECT_EQ(channel_->methods().mid(before),
              (QStringList{text("off"), text("set_token"), text("set_hive"), text("set_force_routing"), text("on")}));
    EXPECT_TRUE(vpn.isTunneled());
    EXPECT_EQ(view->loadingShown, 1);
    EXPECT_EQ(view->successShown, 1);
    EXPECT_EQ(hosts_->discoveries, 0);
}

TEST_F(VpnControllerInternetTest, RepairTakesAnErrorAnswerAsDone)
{
    backend().server->pushOverride("/repair/check", failingStatus());
    VpnController& vpn = make(true);
    auto view = std::make_shared<RecordingRepairView>();
    settle(vpn.repairNetwork(view));
    EXPECT_EQ(requestsTo("/repair/check"), 1);
    EXPECT_EQ(sleepsOf(milliseconds(1000)), 0);
    EXPECT_EQ(view->successShown, 1);
    // The tunnel was down: nothing to reconnect.
    EXPECT_TRUE(channel_->calls().isEmpty());
}

TEST_F(VpnControllerInternetTest, RepairFromAClosedPageStopsAndRediscoversWhenNoHostIsAvailable)
{
    backend().server->pushOverride("/repair/check", answer());
    backend().server->pushOverride("/repair/check", answer());
    hosts_->available = false;
    VpnController& vpn = make(true);
    auto view = std::make_shared<RecordingRepairView>();
    view->shown = false;
    settle(vpn.repairNetwork(view));
    EXPECT_EQ(hosts_->discoveries, 1);
    EXPECT_EQ(requestsTo("/repair/check"), 2);
    EXPECT_EQ(view->successShown, 0);
    EXPECT_EQ(view->loadingHidden, 1);
}

// The controller's services as the running app sets them up: the probe goes
// through the registered API client, and the test's settings come from the
// configuration that the registered configuration service applied.
TEST_F(VpnControllerInternetTest, RegisteredServicesProbeThroughTheClientWithTheAppliedConfiguration)
{
    backend().server->pushOverride("/probe/fast", answer());
    ServiceLocator& locator = ServiceLocator::instance();
    locator.registerInstance(std::make_shared<FetchRegistry>());
    registerBackendServices(locator);
    run(locator.allReady());
    locator.get<ApiClient>()->addTrustedRoots(backend().ca());
    const Json settings{{"status", "on"}, {"domains", {backendUrl("/probe/fast").toStdString()}}};
    locator.get<ConfigService>()->applyConfig(Json{{"config", {{"internet_test_status", settings.dump()}}}}, text("en"),
                                              false, std::nullopt);

    VpnControllerServices services = registeredControllerServices();

    services.now = [this] { return clock_->now(); };
    services.timer = timer_;
    VpnController vpn(true, std::move(services));
    vpn.applyInternetTestConfig();
    ASSERT_TRUE(VpnControllerTestPeer(vpn).internetTest().enabled());
    vpn.setTunneledFlag(true);
    ASSERT_EQ(vpn.internetState(), 0);
    settle(VpnControllerTestPeer(vpn).runInternetTest());
    EXPECT_EQ(vpn.internetState(), 1);
    EXPECT_EQ(requestsTo("/probe/fast"), 1);
}

// Before the backend's services are registered the probes fail, and a
// repair runs to its end: its host check counts as done and the tunnel that
// was up comes back.
TEST_F(VpnControllerInternetTest, RegisteredServicesWithNothingRegisteredFailProbesAndFinishRepairs)
{
    const Json settings{{"status", "on"}, {"domains", {backendUrl("/probe/fast").toStdString()}}};
    VpnControllerServices services = registeredControllerServices();
    services.now = [this] { return clock_->now(); };
    services.timer = timer_;
    services.configValue = [settings](const QString& key) -> std::optional<Json> {
        return key == QLatin1String("internet_test_status") ? std::optional<Json>(settings.dump()) : std::nullopt;
    };
    VpnController vpn(true, std::move(services));
    vpn.applyInternetTestConfig();
    vpn.setTunneledFlag(true);
    settle(VpnControllerTestPeer(vpn).runInternetTest());
    EXPECT_EQ(vpn.internetState(), -1);
    EXPECT_EQ(requestsTo("/probe/fast"), 0);

    auto view = std::make_shared<RecordingRepairView>();
    settle(vpn.repairNetwork(view));
    // A check taken for a failed connection would have left the tunnel off.
    EXPECT_TRUE(vpn.isTunneled());
    EXPECT_GE(view->successShown, 1);
    EXPECT_GE(view->loadingHidden, 1);
}

TEST_F(VpnControllerInternetTest, WaitingForTheNetworkChecksTenTimesTwoSecondsApart)
{
    VpnController& vpn = make(true);
    offlineChecks_ = 3;
    EXPECT_TRUE(settle(vpn.waitForNetwork()));
    EXPECT_EQ(networkChecks_, 4);
    EXPECT_EQ(sleepsOf(milliseconds(2000)), 3);
    networkChecks_ = 0;
    offlineChecks_ = 100;
    EXPECT_FALSE(settle(vpn.waitForNetwork()));
    EXPECT_EQ(networkChecks_, 10);
    EXPECT_EQ(sleepsOf(milliseconds(2000)), 3 + 9);
}

}  // namespace
}  // namespace app::testing
