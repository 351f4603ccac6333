// Host discovery against testing/backend on several loopback ports: one
// server plays a good host, a slow one, one whose answer lacks "mark" and
// the message-transport host; a second server with a foreign CA fails TLS;
// a closed port refuses.
#include "backend/backend_services.h"
#include "backend/api_host_discovery.h"

#include "harness/app_test_fixture.h"
#include "loopback_backend.h"

#include "backend/api_client.h"
#include "backend/legacy_root_certificate.h"
#include "backend/decode_semaphore.h"
#include "backend/tcp_message_transport.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/launch_params.h"
#include "foundation/secure_settings.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace app {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackBackend;
using testing::RecordingAnalytics;
using testing::TestCertificates;

// The message host answers well after the good HTTPS host even when a loaded
// machine slows the TLS handshake; the slow host comes last of the three.
constexpr int slowMs = 2000;
constexpr int messageMs = 1500;

// Member order matters: the servers' initialisers use the certificates, so trusted and foreign
// have to be declared, and thus built, before main and untrusted.
struct ScriptedHosts {
    TestCertificates trusted;
    TestCertificates foreign;
    LoopbackBackend main{trusted, 3};
    LoopbackBackend untrusted{foreign, 1};
    QString refusing = testing::refusingHost();

    QString good() const { return main.https(0); }
    QString slow() const { return main.https(1); }
    QString noMark() const { return main.https(2); }
    QString kiv() const { return main.tcp(); }
    QString tls() const { return untrusted.https(0); }

    // Every ping of the slow host waits, the no-mark host answers without
    // "mark", and the message host answers later than the good one.
    void script()
    {
        // The servers outlive the single test, so each SetUp starts from a reset before it queues
        // its own overrides.
        main.reset();
        const auto queue = [this](uint16_t port, int delayMs, std::string data) {
            // Twenty entries for each port, because one test may ping the same host several times
            // and every one of those pings should meet the script.
            for (int i = 0; i < 20; ++i) {
                backend::Override override;
                override.port = port;
                override.delayMs = delayMs;
                override.data = data;
                main.server().pushOverride("/api/v3/ping", override);
            }
        };
        queue(main.httpsPort(1), slowMs, {});
        // This body still names a country. The first test relies on both halves: the host counts
        // as failed for want of "mark", yet DE reaches applyCountry.
        queue(main.httpsPort(2), 0, R"({"ok": "ok", "country_code": "DE"})");
        queue(main.server().messagePort(), messageMs, {});
    }
};

// A delay timer on the test's fake clock. (The harness has one too, but its
// file brings the foundation's start-up, whose launch parameters clash with
// the backend's own in one program.)
class ClockDelayTimer final : public QObject, public DelayTimer {
    Q_OBJECT

public:
    explicit ClockDelayTimer(testing::FakeClock& clock) : clock_(clock) {}
    QCoro::Task<> sleep(milliseconds span) override
    {
        // The due time is fixed once, on entry. Every advance() wakes every sleeper, so the loop
        // compares again and goes back to waiting when the move was too short: after a step of
        // 59'999 ms a sleeper of 60'000 ms stays asleep until one more millisecond passes.
        const QDateTime due = clock_.now().addMSecs(span.count());
        while (clock_.now() < due)
            co_await qCoro(this, &ClockDelayTimer::moved);
    }
    // Moves the clock and lets the sleepers that are due run their ticks.
    void advance(qint64 ms)
    {
        clock_.advance(ms);
        Q_EMIT moved();
        // Several rounds, since a handler that runs in one round may post events for the next.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

Q_SIGNALS:
    void moved();

private:
    testing::FakeClock& clock_;
};

// One set of servers for the whole program, started at the first call. Ports and certificates
// therefore stay the same across tests, and script() has to bring the servers back to a known
// state each time.
ScriptedHosts& hosts()
{
    static ScriptedHosts scripted;
    return scripted;
}

QStringList secureList(const SecureSettings& secure, const char* key)
{
    const std::optional<Json> value = secure.readJson(QString::fromLatin1(key));
    // The marker keeps a key that was never written apart from a stored empty list, which comes
    // back as an empty QStringList.
    return value ? toStringList(*value) : QStringList{QStringLiteral("<none>")};
}

// SetUp() prepares the shared servers, the settings and the registered services. Each test then
// calls make() with its own built-in hosts, as there is no discovery or client before that. What
// discovery hands to its callbacks ends up in the fields below, where the tests read it.
class ApiHostDiscoveryTest : public testing::AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        hosts().script();
        readySettings();
        appContext()->setPackageInfo(
            {QStringLiteral("1.4.2"), QStringLiteral("57"), QStringLiteral("com.tamblor.app")});
        setUpAppContext(*secure_, testDevice());
        registerReady(std::make_shared<AnalyticsService>(analytics));
    }

    // A discovery over `builtIn` with a client that trusts the test CA.
    void make(BuiltInHosts builtIn)
    {
        ApiHostDiscovery::Dependencies dependencies;
        dependencies.clock = clock_.get();
        addRegisteredFoundation(dependencies);
        dependencies.builtIn = std::move(builtIn);
        // Looks into `config` at the time of the call, so a test can change a setting after
        // make(), as those for the check period and the API version do.
        dependencies.configValue = [this](const QString& key) -> std::optional<Json> {
            // Needed before the subscript: on a non-const object a missing key would be inserted
            // as null instead of being reported as absent.
            if (!config.contains(key.toStdString()))
                return std::nullopt;
            return config[key.toStdString()];
        };
        dependencies.remoteLogEvent = [this](const Json& event) { remoteEvents.push_back(event); };
        dependencies.applyCountry = [this](const QString& country) { countries.append(country); };
        // Only counts. The retry timer test can so watch the ticks without any host being probed.
        dependencies.recheckApiHosts = [this]() -> QCoro::Task<> {
            ++rechecks;
            co_return;
        };
        // The client and the discovery need each other. The discovery comes first because the
        // client takes it as its `hosts`; setClient() at the end closes the circle with a plain
        // pointer, and the fixture remains the client's owner.
        discovery = std::make_shared<ApiHostDiscovery>(std::move(dependencies));
        ApiClient::Dependencies clientDependencies;
        clientDependencies.clock = clock_.get();
        addRegisteredFoundation(clientDependencies);
        clientDependencies.hosts = discovery;
        clientDependencies.messageTransport =
            std::make_shared<TcpMessageTransport>(std::make_shared<DecodeSemaphore>());
        client = std::make_unique<ApiClient>(std::move(clientDependencies));
        // Only the CA behind `main` is added. The one behind `untrusted` stays unknown to the
        // client, which is what makes h.tls() fail its handshake.
        client->addTrustedRoots(hosts().trusted.ca());
        discovery->setClient(client.get());
    }

    std::vector<QString> remoteMessages() const
    {
        std::vector<QString> messages;
        // Each recorded event must carry "message": the subscript on a const object has no
        // fallback for a missing key.
        for (const Json& event : remoteEvents)
            messages.push_back(textOf(event["message"]));
        return messages;
    }

    // Call this after discover() and before looking at the hub report or at the lists its reply
    // brings; that work may still be going on when discover() returns.
    void finishBackground() { run(discovery->backgroundWorkDone()); }

    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    Json config = Json::object();
    std::vector<Json> remoteEvents;
    QStringList countries;
    int rechecks = 0;
    std::shared_ptr<ApiHostDiscovery> discovery;
    std::unique_ptr<ApiClient> client;
};

TEST_F(ApiHostDiscoveryTest, DiscoverFindsTheGoodHostAmongScriptedOnesAndReportsTheRest)
{
    ScriptedHosts& h = hosts();
    // The second list holds the hub hosts and the third the fallback documents, of which this run
    // has none. The order of the hosts is also the order expected in the probe table below.
    make({{}, {h.refusing, h.tls(), h.noMark(), h.slow(), h.good(), h.kiv()}, {}});
    int healthy = 0;
    bool failed = false;
    run(discovery->discover([&] { ++healthy; }, false, std::nullopt, [&](const std::vector<Json>&) { failed = true; }));
    finishBackground();

    EXPECT_EQ(discovery->currentHost(), h.good());
    EXPECT_EQ(discovery->currentTransport(), "3");
    EXPECT_TRUE(discovery->hostHealthy());
    EXPECT_TRUE(discovery->currentIsHubHost());
    // Three of the six hosts give a usable answer, yet the callback must run for one of them only.
    EXPECT_EQ(healthy, 1);
    EXPECT_FALSE(failed);

    // The probe table, in order of first probe.
    struct Expected {
        QString host;
        int status;
        const char* protocol;
        // A lower bound in milliseconds. A loaded machine can make any probe slower, so only the
        // scripted delays can be relied on, and the undelayed hosts get 0.
        qint64 atLeast;
    };
    const Expected expected[] = {{h.refusing, -1, "http", 0}, {h.tls(), -1, "http", 0},
                                 {h.noMark(), -1, "http", 0}, {h.slow(), 1, "http", slowMs},
                                 {h.good(), 1, "http", 0},    {h.kiv(), 1, "kiv", messageMs}};
    const ProbeTable& table = discovery->probeTable();
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].first, expected[i].host) << i;
        EXPECT_EQ(table[i].second.status, expected[i].status) << i;
        EXPECT_EQ(table[i].second.protocol, expected[i].protocol) << i;
        EXPECT_GE(table[i].second.duration, expected[i].atLeast) << i;
    }
    // The slow host answered too, but no sooner than 2000 ms. The message host has its own ranking
    // and does not compete here.
    EXPECT_EQ(discovery->fastestHttpHost(), h.good());
    EXPECT_EQ(discovery->fastestMessageHost(), h.kiv());

    // The hub report named the three failures, and its reply replaced the lists.
    const auto reports = h.main.log("/api/v3/hub/report");
    ASSERT_EQ(reports.size(), 1u);
    const Json& report = reports[0]["params"];
    EXPECT_EQ(reports[0]["signature"], "ok");
    // The three arrays run in parallel. Index 0 is the refused connection (7400, ClientException),
    // index 1 the failed handshake (9502, HandshakeException). Index 2 has blanks, because the
    // no-mark host did answer and so left no error to name.
    EXPECT_EQ(toStringList(report["hub_invalid"]), (QStringList{h.refusing, h.tls(), h.noMark()}));
    EXPECT_EQ(report["error_code"], (Json{"7400", "9502", ""}));
    EXPECT_EQ(report["error_type"], (Json{"ClientException", "HandshakeException", ""}));
    EXPECT_TRUE(textOf(report["msg"][0]).contains(QLatin1String("ClientException")));
    EXPECT_TRUE(report.contains("device_model"));
    EXPECT_TRUE(report.contains("device_os_version"));
    EXPECT_FALSE(report.contains("token"));
    EXPECT_FALSE(report.contains("failed_admob_ids"));

    // Six built-in hosts shrink to the two from the reply. The same lists must be in the secure
    // settings, under the keys that loadStoredHostLists() reads.
    EXPECT_EQ(discovery->hubHosts(), (QStringList{h.good(), h.kiv()}));
    EXPECT_EQ(secureList(*secure_, "hostList"), (QStringList{h.good(), h.kiv()}));
    const QStringList needles{h.main.needle("notes.html"), h.main.needle("escaped.html")};
    EXPECT_EQ(discovery->needleUrls(), needles);
    EXPECT_EQ(secureList(*secure_, "needleList"), needles);

    EXPECT_EQ(analytics->named(QStringLiteral("chosen_domain")),
              (std::vector<Json>{Json{{"host", h.good().toStdString()}}}));
    // One report per failed host, in the order the failures happen to come.
    std::vector<QString> reported = remoteMessages();
    std::vector<QString> failures{QStringLiteral("Single Domain Failed: ") + h.refusing,
                                  QStringLiteral("Single Domain Failed: ") + h.tls(),
                                  QStringLiteral("Single Domain Failed: ") + h.noMark()};
    std::sort(reported.begin(), reported.end());
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(reported, failures);
    // Every answer's country is applied while the tunnel is down, even one
    // that is not usable.
    EXPECT_TRUE(countries.contains(QStringLiteral("SG")));
    EXPECT_TRUE(countries.contains(QStringLiteral("DE")));
}

TEST_F(ApiHostDiscoveryTest, UnderThePreferenceAnHttpsAnswerWinsOnlyAtTheLastPosition)
{
    ScriptedHosts& h = hosts();
    make({});
    // The preference only holds an HTTPS answer back while there is a current host to keep, so one
    // is set, even though it refuses connections.
    discovery->setCurrentHost(h.refusing);
    discovery->setPreferMessageTransport();

    // Returns one heartbeat for each host, in the order of the list, so pending[0] belongs to the
    // good host and pending[1] to the slow one at the last position.
    PendingHeartbeats pending = discovery->checkHosts({}, true, QStringList{h.good(), h.slow()});
    ASSERT_TRUE(run(std::move(pending[0])).value().contains("mark"));
    // The good host has answered and counts as healthy, but it is not last in the list, so the
    // current host has not moved yet.
    EXPECT_EQ(discovery->currentHost(), h.refusing);
    EXPECT_TRUE(discovery->hostHealthy());
    run(std::move(pending[1]));
    // The answer at the last position ends the holding back, and the choice falls on the good
    // host, not on the slow one that has just answered.
    EXPECT_EQ(discovery->currentHost(), h.good());

    // A message-transport answer wins wherever it stands.
    discovery->setCurrentHost(h.refusing);
    // The message host now stands in the middle. HTTPS answers come before it (good, at once) and
    // after it (slow, at 2000 ms against its 1500 ms), and neither may take the place from it.
    pending = discovery->checkHosts({}, true, QStringList{h.good(), h.kiv(), h.slow()});
    for (auto& heartbeat : pending)
        run(std::move(heartbeat));
    EXPECT_EQ(discovery->currentHost(), h.kiv());
    EXPECT_EQ(discovery->currentTransport(), "kiv");

    // Without a current host the first answer becomes current at once.
    discovery->setCurrentHost(QString());
    pending = discovery->checkHosts({}, true, QStringList{h.good(), h.slow()});
    run(std::move(pending[0]));
    EXPECT_EQ(discovery->currentHost(), h.good());
    // Waits for the slow heartbeat as well, so that none is left pending when the test ends.
    run(std::move(pending[1]));
}

TEST_F(ApiHostDiscoveryTest, FallbackDocumentsSupplyHostsWhenTheBuiltInOnesFail)
{
    ScriptedHosts& h = hosts();
    // The next test shows that unclosed.html alone leaves the run without a healthy host, so the
    // good host found here has to come from notes.html.
    make({{}, {h.refusing}, {h.main.needle("unclosed.html"), h.main.needle("notes.html")}});
    run(discovery->discover({}));
    finishBackground();
    EXPECT_EQ(discovery->currentHost(), h.good());
    EXPECT_TRUE(discovery->hostHealthy());
    const auto messages = remoteMessages();
    EXPECT_NE(
        std::find(messages.begin(), messages.end(), QStringLiteral("Group domains failed: default app hub domains")),
        messages.end());
    EXPECT_EQ(run(discovery->fetchFallbackDocument(h.main.needle("two-blocks.html"))),
              (QStringList{h.good(), QStringLiteral("https://localhost:1"), h.kiv()}));
    // A document that cannot be fetched gives an empty list, not an error the caller would have to
    // handle.
    EXPECT_EQ(run(discovery->fetchFallbackDocument(h.refusing + QStringLiteral("/needle/notes.html"))), QStringList());
}

TEST_F(ApiHostDiscoveryTest, WhenEverySourceFailsTheGroupedFailuresReachTheCaller)
{
    ScriptedHosts& h = hosts();
    make({{}, {h.refusing, h.tls()}, {h.main.needle("unclosed.html")}});
    // Optional, so that a callback that never ran can be told from one that ran with an empty
    // list.
    std::optional<std::vector<Json>> failures;
    run(discovery->discover({}, false, std::nullopt, [&](const std::vector<Json>& grouped) { failures = grouped; }));
    EXPECT_FALSE(discovery->hostHealthy());
    // There is a current host even after total failure, here the first of the list; whether it can
    // be used is told by hostHealthy() alone.
    EXPECT_EQ(discovery->currentHost(), h.refusing);
    ASSERT_TRUE(failures);
    ASSERT_EQ(failures->size(), 2u);
    EXPECT_EQ((*failures)[0]["error"]["error_code"], "7400");
    // The closing 1 is the count that groupFailures() appends: two groups came out, and the one
    // for 7400 holds a single failure.
    EXPECT_TRUE(textOf((*failures)[0]["error"]["message"]).endsWith(QLatin1Char('1')));
    EXPECT_EQ((*failures)[1]["error"]["error_code"], "9502");
    // The summary has to be the last event, after those for the single hosts.
    EXPECT_EQ(remoteMessages().back(), QStringLiteral("All Domains failed"));
    EXPECT_EQ(toStringList(remoteEvents.back()["hub_invalid"]), (QStringList{h.refusing, h.tls()}));
}

TEST_F(ApiHostDiscoveryTest, AHostPinnedWhileARunWaitsForItsLastHeartbeatStaysCurrent)
{
    // The run settles on the good host at once but reports only once the
    // slow one has answered. In between another host is pinned, as the
    // administrator's change of server does (here from the run's own
    // healthy callback, the moment in between that is certain).
    ScriptedHosts& h = hosts();
    make({{}, {h.good(), h.slow()}, {}});
    // This host is not among those the run probes, so the run could never have chosen it by
    // itself.
    const QString pinned = h.noMark();
    const auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    ASSERT_TRUE(settings);
    run(discovery->discover([&] {
        settings->setString(QStringLiteral("host"), pinned);
        discovery->setCurrentHost(pinned);
        discovery->setHostHealthy(true);
        discovery->reportTestHub();
    }));
    finishBackground();
    // Guards the check that follows: without a report there would be no reply that could undo the
    // pin, and the test would pass without proving anything.
    ASSERT_EQ(h.main.log("/api/v3/hub/report").size(), 1u);
    EXPECT_EQ(discovery->currentHost(), pinned) << "the reply to the older run does not undo the pin";
}

TEST_F(ApiHostDiscoveryTest, ScheduledChecksKeepToTheCheckPeriod)
{
    ScriptedHosts& h = hosts();
    make({{}, {h.good()}, {}});
    run(discovery->discover({}));
    finishBackground();
    const auto pings = [&h] { return h.main.log("/api/v3/ping").size(); };
    // Taken only after the background work is done, so that a late ping of the first run is not
    // mistaken for one of a scheduled check.
    const size_t afterFirst = pings();
    // A value that is no number must give the default period of two minutes, not zero and not an
    // error. The steps below find its edge: nothing at 119'999 ms, a check at 120'000 ms.
    config["domain_check_period"] = "not a number";
    run(discovery->scheduleCheck());
    EXPECT_EQ(pings(), afterFirst);
    clock_->advance(2 * 60'000 - 1);
    run(discovery->scheduleCheck());
    EXPECT_EQ(pings(), afterFirst);
    clock_->advance(1);
    run(discovery->scheduleCheck());
    finishBackground();
    // Only asks for more pings than before, since the number a single check sends is not what is
    // tested.
    EXPECT_GT(pings(), afterFirst);
}

TEST_F(ApiHostDiscoveryTest, TheRetryTimerRechecksEveryMinuteUntilAHostIsHealthy)
{
    make({});
    ClockDelayTimer delay(*clock_);
    HostRetryTimer owner(delay);
    discovery->startRetryTimer(owner);
    EXPECT_TRUE(owner.running());
    delay.advance(59'999);
    EXPECT_EQ(rechecks, 0);
    delay.advance(1);
    EXPECT_EQ(rechecks, 1);
    delay.advance(60'000);
    EXPECT_EQ(rechecks, 2);
    // The loop is asleep at this point and learns of the change at its next tick, where it ends
    // without another recheck.
    discovery->setHostHealthy(true);
    delay.advance(60'000);
    EXPECT_EQ(rechecks, 2);
    EXPECT_FALSE(owner.running());
    // Started while healthy, it does not run at all; a restart replaces the old loop.
    discovery->startRetryTimer(owner);
    EXPECT_FALSE(owner.running());
    discovery->setHostHealthy(false);
    discovery->startRetryTimer(owner);
    // The second start must end the first loop. Two live loops would both tick after the next
    // minute and bring the count from 2 to 4 instead of 3.
    discovery->startRetryTimer(owner);
    delay.advance(60'000);
    EXPECT_EQ(rechecks, 3);
    // The host is still unhealthy here, so only the cancel can be what stops the loop.
    owner.cancel();
    delay.advance(60'000);
    EXPECT_EQ(rechecks, 3);
}

TEST_F(ApiHostDiscoveryTest, SortingAndTheFastestHostsFollowTheProbeTable)
{
    make({});
    // Status 1 stands for answered, 0 for pending and -1 for failed.
    const auto probe = [](int status, qint64 duration, const char* protocol = "http") {
        return ProbeRecord{QDateTime(), duration, status, QString::fromLatin1(protocol), 0};
    };
    const QString a = QStringLiteral("https://a"), b = QStringLiteral("https://b"), c = QStringLiteral("https://c"),
                  d = QStringLiteral("https://d"), e = QStringLiteral("https://e"), k = QStringLiteral("tcp://k:637"),
                  unprobed = QStringLiteral("https://u");
    // The order of these calls matters, because the probe table keeps it: d goes in before e with
    // the same 20 ms, which decides the tie further down.
    discovery->recordProbe(a, probe(-1, 5));
    discovery->recordProbe(b, probe(1, 40));
    discovery->recordProbe(c, probe(0, 0));
    discovery->recordProbe(d, probe(1, 20));
    discovery->recordProbe(e, probe(1, 20));
    discovery->recordProbe(k, probe(1, 10, "kiv"));
    QStringList list{a, unprobed, b, c, e, d, k};
    // The sort has to be stable. The list names e before d, both at 20 ms, so e stays ahead,
    // giving k (10), e, d, b (40). The 5 ms of a do not help it, as a failed host goes last
    // whatever its duration.
    discovery->sortHostsByProbe(list);
    // Answered by duration (ties keep their order), then pending and
    // unprobed in their order, then failed.
    EXPECT_EQ(list, (QStringList{k, e, d, b, unprobed, c, a}));

    // k is left out on purpose: it has the shortest time of the answered hosts, but only hub hosts
    // can be the fastest, so there is no fastest message host.
    discovery->addStoredHubHosts({a, b, d, e});
    EXPECT_EQ(discovery->fastestHost(), d);  // d and e tie; d was probed first
    EXPECT_EQ(discovery->fastestMessageHost(), std::nullopt);
    EXPECT_EQ(discovery->fastestHttpHost(), d);
    // With 1 ms, b would win a new comparison against the 20 ms of d.
    discovery->recordProbe(b, probe(1, 1));
    EXPECT_EQ(discovery->fastestHttpHost(), d);  // cached while it is a hub host
}

TEST(GroupFailures, KeepsOneRepresentativePerFamilyWithTheCountsOfTheOthers)
{
    const auto failure = [](const char* code, const char* message = "m") {
        return Json{{"host", "h"}, {"error", {{"message", message}, {"error_code", code}}}};
    };
    std::vector<Json> errors{failure("9408", "t1"), failure("7408"), failure("9408"), failure("7408"), failure("9408")};
    std::vector<Json> grouped = groupFailures(errors);
    ASSERT_EQ(grouped.size(), 1u);
    // Built from the first failure's message "t1" and the 3 failures with its code 9408, then the
    // other code 7408 with its 2: "t1" + "3" + ", " + "7408" + "2".
    EXPECT_EQ(grouped[0]["error"]["message"], "t13, 74082");

    errors = {failure("7400", "c"), failure("9502", "s"), failure("9500"), failure("6004"),
              Json{{"host", "h"}, {"error", {{"error_code", "9408"}}}}};
    grouped = groupFailures(errors);
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0]["error"]["message"], "c1");
    // Reads as "s" once, then code 9500 with a count of 2. Together with "c1" the counts cover
    // four of the five failures, and the record without a message heads no group.
    EXPECT_EQ(grouped[1]["error"]["message"], "s1, 95002");

    // One group holding every failure leaves its message as it is.
    grouped = groupFailures({failure("9502", "only"), failure("9502")});
    ASSERT_EQ(grouped.size(), 1u);
    EXPECT_EQ(grouped[0]["error"]["message"], "only");
}

TEST_F(ApiHostDiscoveryTest, TransportFollowsTheHostAndTheApiVersion)
{
    make({});
    // No host and no configured version lead to the default "3".
    EXPECT_EQ(discovery->transportFor(QString()), "3");
    EXPECT_EQ(discovery->transportFor(QStringLiteral("tcp://127.0.0.1:637")), "kiv");
    config["api_version"] = "1";
    EXPECT_EQ(discovery->transportFor(QStringLiteral("https://127.0.0.1")), "1");
    // No host has been set, so the current transport follows the configured version too, and does
    // so without a new make().
    EXPECT_EQ(discovery->currentTransport(), "1");
}

TEST_F(ApiHostDiscoveryTest, StoredListsLoadFromTheSecureSettings)
{
    make({});
    // Written as raw JSON text, the form in which the lists are kept in the secure settings.
    ASSERT_TRUE(secure_->write(QStringLiteral("hostList"), QStringLiteral("[\"https://a\",\"tcp://b:637\"]")));
    ASSERT_TRUE(secure_->write(QStringLiteral("needleList"), QStringLiteral("[]")));
    run(discovery->loadStoredHostLists());
    EXPECT_EQ(discovery->storedHubHosts(), (QStringList{QStringLiteral("https://a"), QStringLiteral("tcp://b:637")}));
    // make({}) brought no built-in hosts, so the loaded list is all there is to use.
    EXPECT_EQ(discovery->hubHosts(), discovery->storedHubHosts());
    EXPECT_EQ(discovery->storedNeedleUrls(), QStringList());
}

TEST(BuiltInHosts, ProviderConfigurationHasTheFixedKindsOrderAndPorts)
{
    const BuiltInHosts builtIn = BuiltInHosts::fromProviderConfig();
    ASSERT_EQ(builtIn.defaultHubHosts.size(), 10);
    for (int i = 0; i < 10; ++i) {
        const QUrl url(builtIn.defaultHubHosts[i]);
        EXPECT_EQ(url.scheme(), i < 9 ? "https" : "tcp") << i;
        // QUrl::port() gives -1 when the URL names no port. So hosts 0 to 5 use the scheme's
        // default, 6 to 8 use 8443, and 9, the only tcp one, uses 637.
        EXPECT_EQ(url.port(), i < 6 ? -1 : i < 9 ? 8443 : 637) << i;
    }
    EXPECT_EQ(QUrl(builtIn.defaultHubHosts[9]).host(), QUrl(builtIn.defaultHubHosts[8]).host());
    const QStringList seo = builtIn.channelHubHosts.value(QStringLiteral("seo"));
    // value() returns an empty list for an unknown channel, so this also catches a missing "seo"
    // entry, which the loop below would pass without a single check.
    ASSERT_EQ(seo.size(), 3);
    // The channel draws on the first three default hosts but must not list them in the same
    // sequence.
    EXPECT_NE(seo, builtIn.defaultHubHosts.mid(0, 3));
    for (const QString& host : seo)
        EXPECT_TRUE(builtIn.defaultHubHosts.mid(0, 3).contains(host));
    EXPECT_EQ(builtIn.defaultNeedleUrls.size(), 5);
}

TEST(LegacyRootCertificate, IsTrustedOnceHoweverOftenItIsAddedAndBesidesTheSystemsRoots)
{
    // A PEM text that cannot be parsed yields no certificate, and value(0) then gives a null one,
    // which the next line turns into a failure.
    const QSslCertificate root = QSslCertificate::fromData(legacyRootCertificatePem()).value(0);
    ASSERT_FALSE(root.isNull());
    // Pins the exact length of the embedded text, so that a lost or added character shows up here.
    EXPECT_EQ(legacyRootCertificatePem().size(), 789);
    EXPECT_EQ(root.subjectInfo(QSslCertificate::CommonName).value(0), "ISRG Root X2");
    trustLegacyRootCertificate();
    trustLegacyRootCertificate();
    // The default configuration belongs to the whole process, so the added root stays in force for
    // tests that run later in the same program.
    const auto trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_EQ(std::count(trusted.begin(), trusted.end(), root), 1);
    const auto system = QSslConfiguration::systemCaCertificates();
    EXPECT_TRUE(std::all_of(system.begin(), system.end(), [&](const QSslCertificate& c) {
        return trusted.contains(c);
    })) << "naming one root of its own must not end the trust in the system's roots";
}

}  // namespace
}  // namespace app

#include "api_host_discovery_test.moc"
