// The node probe against hive in-process over real TLS on loopback: hive
// answers "/system/state" with the JSON of its state file, so each case
// starts one hive with the answer it needs.

#include "connection/node_probe.h"
#include "connection/hive_arguments.h"

#include "harness/app_test_fixture.h"

#include "hive/server.h"

#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// One CA and a certificate for "hive.test" and 127.0.0.1 for the whole run.
class HiveCertificates {
public:
    // Runs the script once for a CA and a server certificate with both names. A failure throws
    // here, which names the cause; otherwise each later handshake would fail for no visible
    // reason.
    HiveCertificates()
    {
        const std::string command = "MAKE_CERTS_KEY=ec " + std::string(BACKEND_MAKE_CERTS) + " "
            + dir_.path().toStdString() + " hive.test 127.0.0.1 >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("make-certs failed");
    }
    std::string file(const char* name) const { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }
    QList<QSslCertificate> ca() const { return QSslCertificate::fromPath(QString::fromStdString(file("ca.crt"))); }

private:
    // The directory is deleted with this object, so the files last as long as the object does.
    QTemporaryDir dir_;
};

// Made on the first call and kept until the program ends, so the tests share one set of files. If
// the constructor throws, the next call tries again.
const HiveCertificates& certificates()
{
    static const HiveCertificates made;
    return made;
}

class NodeProbeTest : public AppTestFixture {
protected:
    void TearDown() override
    {
        // Null if startHive() stopped at a failed assertion before it made a server.
        if (hive)
            hive->stop();
        AppTestFixture::TearDown();
    }

    // Starts hive answering `state` to the status request.
    void startHive(const Json& state)
    {
        const QString path = rootPath(QStringLiteral("state.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(state.dump()));
        // Closed before the server starts, so the whole answer is on disk when hive reads the
        // file.
        file.close();
        hive::server_config config;
        config.server_name = "hive.test";
        config.cert_file = certificates().file("server.crt");
        config.key_file = certificates().file("server.key");
        config.state_file = path.toStdString();
        config.dns_port = 0;
        hive = std::make_unique<hive::server>(config);
        hive->start();
    }

    // Built on first use and kept for the test. stepLimit is copied at that moment, so a test must
    // set it before its first probe; tunneled, query and the clock are read through this and may
    // change between probes. Keeping one prober also lets a newer probe meet an older one.
    NodeProbe& probe()
    {
        if (!prober) {
            NodeProbeServices services;
            services.tunneled = [this] { return tunneled; };
            services.query = [this] { return query; };
            services.setHive = [this](Json node) -> QCoro::Task<> {
                hives.push_back(std::move(node));
                co_return;
            };
            services.remoteLogEvent = [this](const Json& event) { reports.push_back(event); };
            services.configValue = [](const QString&) { return std::nullopt; };
            // The test CA is the trusted root, so certificates are really checked and the
            // handshake with hive can still succeed.
            services.trustedRoots = [] { return certificates().ca(); };
            services.stepLimit = stepLimit;
            services.now = [this] { return clock_->now(); };
            prober = std::make_unique<NodeProbe>(std::move(services));
        }
        return *prober;
    }

    // The addresses are given as numbers, so "hive.test" needs no name lookup and serves as the
    // name in TLS and in the request. Each call makes a new record with the same id.
    std::shared_ptr<NodeRecord> hiveNode() const
    {
        auto node = std::make_shared<NodeRecord>();
        node->id = QStringLiteral("7");
        node->name = QStringLiteral("sg-1");
        node->host = QStringLiteral("hive.test");
        node->ip = QStringLiteral("127.0.0.1");
        node->statusIp = QStringLiteral("127.0.0.1");
        // Asks the server for its port, so a node has to be made after the startHive() it is meant
        // for. A stopped server still gives the port, which the refusal case uses.
        node->port = QString::number(hive ? hive->tls_port() : 1);
        // Starts with a value, so that a test can tell a cleared mode from one that was never set.
        node->tlsMode = QStringLiteral("2");
        return node;
    }

    // Probes `node`: the result, with the answers and failures it reported.
    bool probeOnce(const std::shared_ptr<NodeRecord>& node, bool allowStatusAddress = true)
    {
        // Counts and failures add up over several calls, so a test that probes more than once
        // clears what it compares. The result is what probeNode returned.
        return run(probe().probeNode(
            node, [this](const std::shared_ptr<NodeRecord>&) { ++answers; },
            [this](const QString& error) { failures.append(error); }, allowStatusAddress));
    }

    // Reads the server's own log, so it shows what really arrived. A probe that fails before or
    // during the handshake leaves no entry.
    std::vector<Json> statusRequests() const
    {
        std::vector<Json> found;
        for (const Json& event : hive->log().snapshot())
            if (event.value("event", "") == "stream" && event.value("path", "") == "/system/state")
                found.push_back(event);
        return found;
    }

    std::unique_ptr<hive::server> hive;
    std::unique_ptr<NodeProbe> prober;
    bool tunneled = false;
    ProbeQuery query;
    std::chrono::milliseconds stepLimit{5000};
    std::vector<Json> hives;
    std::vector<Json> reports;
    int answers = 0;
    QStringList failures;
};

TEST_F(NodeProbeTest, GoodAnswersSetTheEngineValuesAndTheDelay)
{
    struct Case {
        const char* name;
        Json state;
        std::optional<QString> tlsMode;
        std::optional<QString> linkupLimit;
        bool ipv6;
        int delay;
    };
    // Numbers and text are both taken: the limit 100 becomes "100", and a delay of "3000" becomes
    // 3000. A delay of 1500.7 is cut to 1500, not rounded up, and "soon" counts as 0. The text
    // "false" leaves IPv6 off.
    const Case cases[] = {
        {"every value",
         {{"tls_mode", 3},
          {"dns_protocol", "doh"},
          {"linkup_limit", 100},
          {"linkdown_limit", "200"},
          {"ip6", true},
          {"delay", 1500.7}},
         QStringLiteral("3"),
         QStringLiteral("100"),
         true,
         1500},
        {"no tls_mode clears it", Json::object(), std::nullopt, std::nullopt, false, 0},
        {"an unreadable delay is none", {{"delay", "soon"}, {"ip6", "false"}}, std::nullopt, std::nullopt, false, 0},
        {"a delay in text", {{"delay", "3000"}}, std::nullopt, std::nullopt, false, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (hive)
            hive->stop();
        startHive(c.state);
        answers = 0;
        const auto node = hiveNode();
        EXPECT_TRUE(probeOnce(node));
        EXPECT_EQ(answers, 1);
        // The node came with mode "2", so an answer without tls_mode must remove that value, not
        // keep it.
        EXPECT_EQ(node->tlsMode, c.tlsMode);
        EXPECT_EQ(node->linkupLimit, c.linkupLimit);
        EXPECT_EQ(node->ipv6Enable, c.ipv6);
        EXPECT_EQ(node->serverDelay, c.delay);
        EXPECT_TRUE(node->probeDuration.has_value());
        EXPECT_FALSE(node->probeError.has_value());
    }
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(NodeProbeTest, AnswersThatAreNotTheNodesCountAsServerDown)
{
    struct Case {
        const char* name;
        Json state;
    };
    // In the first case t differs from the host that was asked. In the second the padding alone is
    // as long as the cap, so the JSON around it takes the answer over.
    const Case cases[] = {
        {"another t", {{"t", "other.test"}}},
        {"an answer above the cap", {{"pad", std::string(NodeProbe::answerCap, 'x')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (hive)
            hive->stop();
        startHive(c.state);
        failures.clear();
        const auto node = hiveNode();
        EXPECT_FALSE(probeOnce(node));
        EXPECT_EQ(failures, QStringList{QStringLiteral("server down")});
        EXPECT_EQ(node->probeError, QStringLiteral("server down"));
    }
    // Neither case may reach the answer callback, and each sends one report, hence two below.
    EXPECT_EQ(answers, 0);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(fieldText(reports[0], "message"), QStringLiteral("Node Failed: sg-1"));
    EXPECT_EQ(fieldText(reports[0], "node_error"), QStringLiteral("server down"));
    EXPECT_EQ(fieldText(reports[0], "host"), QStringLiteral("hive.test"));
}

TEST_F(NodeProbeTest, TheQueryCarriesWhoAsksEachValueAsOneParameter)
{
    startHive(Json::object());
    query.ip = QStringLiteral("198.18.0.2");
    query.isp = QStringLiteral("Big & Co Net");
    query.ispKeyword = QStringLiteral("big=co");
    query.country = QStringLiteral("SG");
    ASSERT_TRUE(probeOnce(hiveNode()));
    const auto requests = statusRequests();
    ASSERT_EQ(requests.size(), 1u);
    const QString raw = QString::fromStdString(requests[0]["query"].get<std::string>());
    // The raw text is compared before parsing: the & and = inside values must arrive as %26 and
    // %3D. Left plain, "Big & Co Net" would be split at the & and the count of five parameters
    // below would be wrong.
    EXPECT_EQ(raw,
              QStringLiteral("t=hive.test&ip=198.18.0.2&isp=Big%20%26%20Co%20Net&isp_keyword=big%3Dco&country=SG"));
    const QUrlQuery parsed(raw);
    EXPECT_EQ(parsed.queryItems().size(), 5);
    EXPECT_EQ(parsed.queryItemValue(QStringLiteral("isp"), QUrl::FullyDecoded), query.isp);
    EXPECT_EQ(requests[0]["sni"], "hive.test");
    EXPECT_EQ(requests[0]["headers"].value("Host", ""), "hive.test");

    // Empty values stay out of the query.
    query = {};
    ASSERT_TRUE(probeOnce(hiveNode()));
    EXPECT_EQ(statusRequests().back()["query"], "t=hive.test");
}

TEST_F(NodeProbeTest, WhileTunneledTheStatusAddressIsTriedFirstThenThePlainOne)
{
    startHive(Json::object());
    tunneled = true;
    auto node = hiveNode();
    // Nothing listens on this address of the loopback network.
    node->statusIp = QStringLiteral("127.0.0.2");
    EXPECT_TRUE(probeOnce(node));
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(statusRequests().size(), 1u);
    EXPECT_TRUE(reports.empty());

    // Without the status address allowed, the plain address alone.
    EXPECT_TRUE(probeOnce(hiveNode(), false));

    // One address for both: a refusal is final.
    hive->stop();
    failures.clear();
    EXPECT_FALSE(probeOnce(hiveNode()));
    EXPECT_EQ(failures.size(), 1);
    EXPECT_TRUE(hives.empty());
}

TEST_F(NodeProbeTest, AStalledNodeFailsAtTheStepLimit)
{
    startHive(Json::object());
    // Set before the first probe, because probe() copies the limit when it builds the prober. The
    // short limit also keeps the test from waiting the default five seconds.
    stepLimit = 300ms;
    hive->faults().stall = true;
    EXPECT_FALSE(probeOnce(hiveNode()));
    ASSERT_EQ(failures.size(), 1);
    // Only the end of the message is compared, so the words before it may vary.
    EXPECT_TRUE(failures[0].endsWith(QStringLiteral("timed out"))) << failures[0].toStdString();
    hive->faults().stall = false;
}

TEST_F(NodeProbeTest, NodesThatCannotBeAskedFailBeforeAnyConnection)
{
    startHive(Json::object());
    struct Case {
        const char* name;
        std::function<void(NodeRecord&)> change;
    };
    // Each case spoils one field of a node that would otherwise work, with hive running, so a
    // missing check would show up as a logged request. The port "84a3" must not be read as 84, and
    // a line break in the host could add a header line to the request.
    const Case cases[] = {
        {"a host with a line break", [](NodeRecord& n) { n.host = QStringLiteral("hive.test\r\nX-Evil: 1"); }},
        {"a host with a blank", [](NodeRecord& n) { n.host = QStringLiteral("hive test"); }},
        {"a port that is no number", [](NodeRecord& n) { n.port = QStringLiteral("84a3"); }},
        {"an address that is no address", [](NodeRecord& n) { n.ip = QStringLiteral("<b>"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = hiveNode();
        c.change(*node);
        // With the status address off, the spoiled ip cannot be passed over in favour of the good
        // statusIp.
        EXPECT_FALSE(probeOnce(node, false));
        EXPECT_TRUE(node->probeError.has_value());
    }
    EXPECT_TRUE(statusRequests().empty());
}

TEST_F(NodeProbeTest, TheCertificateMustNameTheHost)
{
    // The answer's t agrees with the node's host on purpose, so the check of t would pass and the
    // certificate is the one thing that does not match.
    startHive({{"t", "wrong.test"}});
    auto node = hiveNode();
    node->host = QStringLiteral("wrong.test");
    EXPECT_FALSE(probeOnce(node, false));
    ASSERT_EQ(failures.size(), 1);
    // "server down" would mean that an answer was read and refused; here the failure must come
    // earlier, in the handshake, so no request is logged either.
    EXPECT_NE(failures[0], QStringLiteral("server down"));
    EXPECT_TRUE(statusRequests().empty());
}

TEST_F(NodeProbeTest, ANewerProbeOfTheSameNodeCancelsTheOlderOne)
{
    startHive(Json::object());
    // The older probe has its own failure list and no answer callback, so answers counts the newer
    // probe alone.
    QStringList firstFailures;
    // Both start in the same millisecond of the fake clock.
    QCoro::Task<bool> first = probe().probeNode(
        hiveNode(), nullptr, [&firstFailures](const QString& error) { firstFailures.append(error); }, false);
    // A separate record with the same id, so the two probes must be matched by what the node is,
    // not by its address in memory. Their start times are equal and cannot tell which is newer.
    const auto newer = hiveNode();
    EXPECT_TRUE(probeOnce(newer, false));
    // The older task is collected last: it ends with false and the cancel text, though hive was
    // there to answer it.
    EXPECT_FALSE(run(std::move(first)));
    EXPECT_EQ(firstFailures, QStringList{QStringLiteral("Speed test cancelled")});
    EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace app::testing
