/*
 * Brings up and tears down a complete connect environment for each test, then offers the steps and
 * log readers the tests use. SetUp() builds in strict order: overlays first, then the session, its
 * servers, the client's network and the program copy, and a fatal failure at one step stops those
 * after it. The steps share the session, the scratch folder that holds the overlays and the
 * backend's data, and addresses that are spelled out again in several places. Tests drive the
 * interface through launch(), press() and pressConnect(), then judge the result by the labels, the
 * client's routes and the hives' logs.
 */
#include "e2e/connect_fixture.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <iostream>

#include <algorithm>

namespace app::e2e {

namespace {

// What both hives answer to the node probe: the engine values of their nodes.
const Json nodeState = {{"dns_protocol", "udp"}, {"linkup_limit", "0"}};

// The helper, and the engine's changes of the host, land in these overlays.
const QStringList privateMounts = {QStringLiteral("/etc"), QStringLiteral("/run"), QStringLiteral("/var/lib"),
                                   QStringLiteral("/usr/local")};

// The two free nodes, one per hive.
const char* const nodesFile = R"({"nodes": [
  {"id": "sg1", "name": "Singapore 1", "mode": "free", "host": "hive.test", "ip": "{{node_ip}}", "port": "8443",
   "region": "SG", "provider": "test", "dns_protocol": "udp", "linkup_limit": "0", "status": "online"},
  {"id": "jp1", "name": "Tokyo 1", "mode": "free", "host": "hive2.test", "ip": "{{node_ip}}", "port": "8444",
   "region": "JP", "provider": "test", "dns_protocol": "udp", "linkup_limit": "0", "status": "online"}
]})";

}  // namespace

QString ConnectEndToEnd::target()
{
    // The socat listener and the readiness check in startServers() spell out the same address and
    // port, so all three must change together.
    return QStringLiteral("203.0.113.1:8080");
}

void ConnectEndToEnd::SetUp()
{
    // The skip returns from here, but GoogleTest still runs TearDown(), which therefore has to
    // cope with a null session_ and with mounts that were never entered.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for the namespaces and the helper";
    ASSERT_TRUE(scratch_.isValid());
    ASSERT_NO_FATAL_FAILURE(enterPrivateMounts(scratch_.path(), privateMounts));
    // Set only after the mounts have succeeded, so that TearDown() does not leave mounts that were
    // not entered.
    mounted_ = true;
    session_ = std::make_unique<BraskSession>(artifacts_);
    ASSERT_NO_FATAL_FAILURE(writeBackendData());
    // Fills the {{node_ip}} placeholders of nodesFile. The address is also the client's gateway
    // and resolver in prepareClient().
    session_->addBackendArguments(
        {QStringLiteral("--data"), dataCopy(), QStringLiteral("--var"), QStringLiteral("node_ip=198.18.0.1")});
    ASSERT_NO_FATAL_FAILURE(session_->setUp());
    ASSERT_NO_FATAL_FAILURE(startServers());
    ASSERT_NO_FATAL_FAILURE(prepareClient());
    ASSERT_NO_FATAL_FAILURE(copyBundle());
}

void ConnectEndToEnd::TearDown()
{
    // Whatever uses the overlays stops before they go: Brask, then the helper, whose pid file lies
    // in them, then the web target and the session.
    if (session_)
        session_->stopBrask();
    installer::stopInstalledHelper(helperPaths_);
    web_.terminate();
    web_.waitForFinished(5000);
    session_.reset();
    if (mounted_)
        leavePrivateMounts(scratch_.path(), privateMounts);
}

QString ConnectEndToEnd::helperLog() const
{
    return QString::fromStdString(helperPaths_.stateDir) + QStringLiteral("/helper.log");
}

// The backend's data with the two nodes.
void ConnectEndToEnd::writeBackendData()
{
    // With -a, cp makes dataCopy() itself the copy only because that folder does not exist yet;
    // otherwise the source would land one level deeper inside it.
    ASSERT_EQ(runProgram({QStringLiteral("cp"), QStringLiteral("-a"), QStringLiteral(BACKEND_DATA_DIR), dataCopy()}),
              0);
    ASSERT_TRUE(writeWholeFile(dataCopy() + QStringLiteral("/nodes.json"), QByteArray(nodesFile)));
    // No advertisements: the connect placement's pop-up would cover the home
    // screen after each connect (the advertisements have tests of their own).
    const QString contentsFile = dataCopy() + QStringLiteral("/web_contents.json");
    // With exceptions off, malformed JSON yields a discarded value, which the is_object() check
    // below turns into a test failure.
    Json contents = Json::parse(readTextFile(contentsFile).toStdString(), nullptr, false);
    ASSERT_TRUE(contents.is_object());
    contents["ads"] = Json::object();
    ASSERT_TRUE(writeWholeFile(contentsFile, QByteArray::fromStdString(contents.dump(2))));
}

// Both hives, and the web target behind them.
void ConnectEndToEnd::startServers()
{
    // Names and ports must match the entries of nodesFile, and nodeState must repeat their
    // dns_protocol and linkup_limit.
    ASSERT_NO_FATAL_FAILURE(brask().startNamedHive(QStringLiteral("hive.test"), 8443, nodeState));
    ASSERT_NO_FATAL_FAILURE(brask().startNamedHive(QStringLiteral("hive2.test"), 8444, nodeState));
    const QString page = brask().path(QStringLiteral("page.http"));
    // socat sends this file as it stands, so it carries its own HTTP header. Content-Length counts
    // the body with its newline: "behind tunnel" is 13 bytes, plus 1 makes 14.
    ASSERT_TRUE(writeWholeFile(page, "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\nbehind tunnel\n"));
    // -U copies from the second address to the first only, so the file goes out and the request is
    // not read. With fork, each connection gets a child of its own and the listener stays up for
    // the next.
    const QStringList words = brask().serverCommand({QStringLiteral("socat"), QStringLiteral("-U"),
                                                     QStringLiteral("TCP-LISTEN:8080,bind=203.0.113.1,reuseaddr,fork"),
                                                     QStringLiteral("OPEN:") + page});
    web_.start(words.first(), words.mid(1));
    ASSERT_TRUE(web_.waitForStarted());
    // waitForStarted() tells only that the process runs, not that the port is open, so the socket
    // list is polled until the listener appears.
    ASSERT_TRUE(waitUntil(
        [&] {
            return brask().runInServer({QStringLiteral("sh"), QStringLiteral("-c"),
                                        QStringLiteral("ss -ltn | grep -q 203.0.113.1:8080")})
                == 0;
        },
        20'000))
        << "the web target did not start";
}

// The engine switches the host only when it knows a default gateway, and
// reads a resolver of the namespace's own.
void ConnectEndToEnd::prepareClient()
{
    ASSERT_EQ(brask().runInClient({QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("add"),
                                   QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("198.18.0.1")}),
              0);
    // "ip netns exec" binds files from this folder over their namesakes in /etc, which gives the
    // namespace its own resolv.conf.
    const QString etc = QStringLiteral("/etc/netns/") + brask().clientNamespace();
    ASSERT_TRUE(QDir().mkpath(etc));
    ASSERT_TRUE(writeWholeFile(etc + QStringLiteral("/resolv.conf"), "nameserver 198.18.0.1\n"));
}

// A root-owned copy of the bundle without the packet-tunnel extension, whose
// Brask trusts the test CA (its engine in the helper inherits it).
void ConnectEndToEnd::copyBundle()
{
    ASSERT_EQ(runProgram({QStringLiteral("cp"), QStringLiteral("-a"), QStringLiteral(BRASK_BUNDLE_DIR), copy()},
                         nullptr, 60'000),
              0);
    // Also true when the folder is absent, so a bundle built without the extension passes.
    ASSERT_TRUE(QDir(copy() + QStringLiteral("/PlugIns/PacketTunnel.appex")).removeRecursively());
    brask().setBundle(copy());
    brask().setBraskVariable(QStringLiteral("SSL_CERT_FILE"), brask().caCertificate());
}

void ConnectEndToEnd::launch()
{
    QFile::remove(brask().path(QStringLiteral("probe.json")));
    ASSERT_NO_FATAL_FAILURE(brask().launch());
    ASSERT_TRUE(brask().waitFor(ProbeMatch::named(QStringLiteral("home_connect_button")))) << brask().probeDump();
    ASSERT_TRUE(labelReads("Not connected")) << brask().probeDump();
}

void ConnectEndToEnd::press(const QString& name)
{
    const auto entry = brask().waitFor(ProbeMatch::named(name));
    ASSERT_TRUE(entry && brask().click(*entry)) << name.toStdString() << "\n" << brask().probeDump();
}

void ConnectEndToEnd::pressConnect(const QString& answer)
{
    // Counted once, before the first press, so an event that arrives late still counts during a
    // later attempt. With 2 events logged before, a third one ends the loop.
    const size_t clicks = brask().analyticsEvents("connection_click").size();
    const auto heard = [&] {
        if (brask().analyticsEvents("connection_click").size() > clicks)
            return true;
        // The widget the press leads to counts as well: it covers the button,
        // and the click's event may not be written yet.
        if (answer.isEmpty())
            return false;
        return std::ranges::any_of(brask().probeEntries(),
                                   [&](const ProbeEntry& entry) { return entry.name == answer; });
    };
    // Up to five presses, each given 5 seconds to be heard. A button that cannot be found or
    // clicked ends the test at once instead of using up the attempts.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("home_connect_button")));
        if (waitUntil(heard, 5'000))
            return;
    }
    FAIL() << "no press of the connect button was heard\n" << brask().probeDump();
}

bool ConnectEndToEnd::labelReads(const char* text, int limitMs) const
{
    // Name and text go into one match, so the wait lasts until the label itself shows the text;
    // false means the limit ran out.
    ProbeMatch label = ProbeMatch::named(QStringLiteral("home_connect_label"));
    label.text = QString::fromLatin1(text);
    return brask().waitFor(label, limitMs).has_value();
}

void ConnectEndToEnd::picture(const QString& name)
{
    std::cout << "screenshot: " << brask().screenshot(name).toStdString() << std::endl;
}

QString ConnectEndToEnd::routes() const
{
    QByteArray table;
    brask().runInClient({QStringLiteral("ip"), QStringLiteral("route")}, &table);
    return QString::fromUtf8(table);
}

std::vector<Json> ConnectEndToEnd::hiveLog(const QString& name) const
{
    return BraskSession::jsonLines(readTextFile(brask().namedHiveLog(name)));
}

std::vector<Json> ConnectEndToEnd::tcpStreams(const QString& name) const
{
    std::vector<Json> streams;
    // The log is read afresh on each call and the list is a temporary of this loop, so its lines
    // can be moved out.
    for (Json& line : hiveLog(name))
        if (line.value("event", std::string()) == "stream" && line.value("path", std::string()) == "/api/net/tcp/v2")
            streams.push_back(std::move(line));
    return streams;
}

std::string ConnectEndToEnd::header(const Json& stream, const char* name)
{
    const Json headers = stream.value("headers", Json::object());
    // A missing header and an empty one both give an empty string. The name is compared exactly,
    // including case.
    return headers.is_object() ? headers.value(name, std::string()) : std::string();
}

}  // namespace app::e2e
