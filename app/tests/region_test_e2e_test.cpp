// The region test of the running program, end to end, as root: Brask under
// Xvfb in the client namespace with testing/backend (its built-in ports and
// the public IP services' port 8446); in the server namespace hive.test on
// 198.18.0.1:8443 (no delay) and hive2.test on :8444 (asking for 1.5 s),
// both nodes of the free region "SG", and the STUN responder on :3478. The
// client's address is 198.18.0.2, whose provider keyword only hive.test's
// node lists.
//
// 1. A tap on SG shows the "region_select" overlay; the public address comes
//    from STUN (no echo request), its country and provider from the
//    backend; both hives are asked who is asking; hive.test's node wins.
// 2. After a restart the SG row shows selected, and a new tap needs no
//    provider look-up (the cached one is fresh).
// 3. With hive.test stalled, a new tap still ends, with hive2.test's node.
// 4. With both hives refusing, a tap ends in "region_no_server".
//
// Screenshots go to build/test-artifacts/region_test_e2e/.
#include "e2e/brask_session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QProcess>

#include <unistd.h>

#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeMatch;
using app::e2e::readTextFile;
using app::e2e::waitUntil;
using app::e2e::writeWholeFile;

const std::string countryPath = "/v1/ip/country/198.18.0.2";
const std::string ispPath = "/api/v3/isp/lookup";
const std::string expectedQuery = "t=%1&ip=198.18.0.2&isp=Bench%20Transit&isp_keyword=benchtransit&country=SG";

// Both nodes of region SG, one per hive; only the first is meant for the
// client's provider.
const char* const nodesFile = R"({"nodes": [
  {"id": "sg1", "name": "Singapore 1", "mode": "free", "host": "hive.test", "ip": "{{node_ip}}", "port": "8443",
   "region": "SG", "provider": "test", "dns_protocol": "udp", "status": "online", "isp": "benchtransit"},
  {"id": "sg2", "name": "Singapore 2", "mode": "free", "host": "hive2.test", "ip": "{{node_ip}}", "port": "8444",
   "region": "SG", "provider": "test", "dns_protocol": "udp", "status": "online"}
]})";

class RegionTestEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for the network namespaces";
        session_ = std::make_unique<BraskSession>(QStringLiteral("region_test_e2e"));
        ASSERT_TRUE(data_.isValid());
        ASSERT_EQ(app::e2e::runProgram(
                      {QStringLiteral("cp"), QStringLiteral("-a"), QStringLiteral(BACKEND_DATA_DIR), dataCopy()}),
                  0);
        ASSERT_TRUE(writeWholeFile(dataCopy() + QStringLiteral("/nodes.json"), QByteArray(nodesFile)));
        session_->addBackendArguments({QStringLiteral("--data"), dataCopy(), QStringLiteral("--var"),
                                       QStringLiteral("node_ip=198.18.0.1"), QStringLiteral("--https-port"),
                                       QStringLiteral("8446")});
        ASSERT_NO_FATAL_FAILURE(session_->setUp());
        ASSERT_NO_FATAL_FAILURE(brask().startNamedHive(QStringLiteral("hive.test"), 8443));
        ASSERT_NO_FATAL_FAILURE(brask().startNamedHive(QStringLiteral("hive2.test"), 8444, Json{{"delay", 1500}}));
        ASSERT_NO_FATAL_FAILURE(startStun());
        ASSERT_NO_FATAL_FAILURE(brask().patchConfiguration({{"config", {{"stun_servers", "[\"198.18.0.1:3478\"]"}}}}));
        brask().seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
    }

    void TearDown() override
    {
        if (session_)
            session_->stopBrask();
        stun_.terminate();
        stun_.waitForFinished(5000);
        session_.reset();
    }

    BraskSession& brask() const { return *session_; }
    QString dataCopy() const { return data_.path() + QStringLiteral("/backend-data"); }

    void startStun()
    {
        const QStringList words = brask().serverCommand(
            {QStringLiteral(STUN_RESPONDER_PROGRAM), brask().hiveAddress(), QStringLiteral("3478")});
        stun_.start(words.first(), words.mid(1));
        ASSERT_TRUE(stun_.waitForStarted());
        ASSERT_TRUE(waitUntil(
            [&] {
                stun_.waitForReadyRead(100);
                ready_ += stun_.readAllStandardOutput();
                return ready_.contains("ready");
            },
            20'000))
            << "the STUN responder did not start";
    }

    // The status requests a hive has had so far.
    std::vector<Json> statusRequests(const QString& hive) const
    {
        std::vector<Json> found;
        for (Json& line : BraskSession::jsonLines(readTextFile(brask().namedHiveLog(hive))))
            if (line.value("event", std::string()) == "stream" && line.value("path", std::string()) == "/system/state")
                found.push_back(std::move(line));
        return found;
    }

    std::string selectedHost() const
    {
        const Json node = brask().secureJson(QStringLiteral("node"));
        const Json selected = node.is_object() ? node.value("selected", Json::object()) : Json::object();
        return selected.is_object() ? selected.value("host", std::string()) : std::string();
    }

    bool selectionBecomes(const std::string& host, int limitMs = app::e2e::defaultWaitMs) const
    {
        return waitUntil([&] { return selectedHost() == host; }, limitMs);
    }

    // The nodes page in front again: a finished test goes back from it.
    void openNodesPage()
    {
        ASSERT_EQ(brask().launchAgain({QStringLiteral("brask://app/open/nodes")}), 0);
        ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("region_tile")))) << brask().probeDump();
    }

    // Taps the SG row of the nodes page.
    void tapSingapore()
    {
        const auto tile = brask().waitFor(ProbeMatch::named(QStringLiteral("region_tile")));
        ASSERT_TRUE(tile && brask().click(*tile)) << brask().probeDump();
    }

    void picture(const QString& name)
    {
        std::cout << "screenshot: " << brask().screenshot(name).toStdString() << std::endl;
    }

    std::unique_ptr<BraskSession> session_;
    QTemporaryDir data_;
    QProcess stun_;
    QByteArray ready_;
};

TEST_F(RegionTestEndToEnd, PicksTheProvidersNodeAndRemembersIt)
{
    // 1. The first tap.
    ASSERT_NO_FATAL_FAILURE(brask().launch({QStringLiteral("--lang=en"), QStringLiteral("brask://app/open/nodes")}));
    // The list is built again when the region names of the second language
    // arrive: the tap comes after their request.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Json& request : brask().requests("/api/v3/node/region"))
                if (request.value("params", Json::object()).value("lang", std::string()) == "zh_hans")
                    return true;
            return false;
        },
        app::e2e::defaultWaitMs));
    ASSERT_NO_FATAL_FAILURE(tapSingapore());
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("loading_overlay")), 10'000)) << brask().probeDump();
    picture(QStringLiteral("region_select"));
    ASSERT_TRUE(selectionBecomes("hive.test")) << brask().secureJson(QStringLiteral("node")).dump();
    EXPECT_TRUE(brask().waitForRequest(countryPath));
    EXPECT_TRUE(brask().waitForRequest(ispPath));
    EXPECT_TRUE(brask().requests("/").empty()) << "STUN answered, so no echo request";
    for (const QString& hive : {QStringLiteral("hive.test"), QStringLiteral("hive2.test")}) {
        ASSERT_TRUE(waitUntil([&] { return !statusRequests(hive).empty(); }, app::e2e::defaultWaitMs));
        EXPECT_EQ(statusRequests(hive).back().value("query", std::string()),
                  QString::fromStdString(expectedQuery).arg(hive).toStdString());
    }

    // 2. Restart: the row shows the selection; the provider is known.
    brask().stopBrask();
    const size_t ispLookups = brask().requests(ispPath).size();
    const size_t firstStatus = statusRequests(QStringLiteral("hive.test")).size();
    // Only this run's widgets count.
    QFile::remove(brask().path(QStringLiteral("probe.json")));
    ASSERT_NO_FATAL_FAILURE(brask().launch({QStringLiteral("--lang=en"), QStringLiteral("brask://app/open/nodes")}));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto tile = brask().waitFor(ProbeMatch::named(QStringLiteral("region_tile")), 1'000);
            return tile && tile->checked.value_or(false);
        },
        app::e2e::defaultWaitMs))
        << brask().probeDump();
    picture(QStringLiteral("restored"));
    ASSERT_NO_FATAL_FAILURE(tapSingapore());
    ASSERT_TRUE(waitUntil([&] { return statusRequests(QStringLiteral("hive.test")).size() > firstStatus; },
                          app::e2e::defaultWaitMs));
    ASSERT_TRUE(brask().waitUntilGone(ProbeMatch::named(QStringLiteral("loading_overlay"))));
    EXPECT_EQ(brask().requests(ispPath).size(), ispLookups);
    EXPECT_EQ(selectedHost(), "hive.test");

    // 3. hive.test takes the connection and then says nothing: its probe
    // runs into its limit, and the test ends with the node that answered.
    ASSERT_EQ(brask().controlHive(QStringLiteral("hive.test"), QStringLiteral("stall on")), QStringLiteral("ok"));
    const size_t secondStatus = statusRequests(QStringLiteral("hive2.test")).size();
    ASSERT_NO_FATAL_FAILURE(openNodesPage());
    ASSERT_NO_FATAL_FAILURE(tapSingapore());
    ASSERT_TRUE(selectionBecomes("hive2.test")) << brask().secureJson(QStringLiteral("node")).dump();
    ASSERT_TRUE(brask().waitUntilGone(ProbeMatch::named(QStringLiteral("loading_overlay"))));
    EXPECT_GT(statusRequests(QStringLiteral("hive2.test")).size(), secondStatus);
    EXPECT_TRUE(brask().isRunning());
    picture(QStringLiteral("stalled_hive"));

    // 4. Both hives reset every connection: no node answers. This tap
    // shows the overlay a third time in this run, over the texts the
    // earlier ones used.
    ASSERT_EQ(brask().controlHive(QStringLiteral("hive.test"), QStringLiteral("stall off")), QStringLiteral("ok"));
    for (const QString& hive : {QStringLiteral("hive.test"), QStringLiteral("hive2.test")})
        ASSERT_EQ(brask().controlHive(hive, QStringLiteral("refuse on")), QStringLiteral("ok"));
    ASSERT_NO_FATAL_FAILURE(openNodesPage());
    ASSERT_NO_FATAL_FAILURE(tapSingapore());
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("region_no_server")))) << brask().probeDump();
    picture(QStringLiteral("region_no_server"));
    EXPECT_TRUE(brask().isRunning());
}

}  // namespace
