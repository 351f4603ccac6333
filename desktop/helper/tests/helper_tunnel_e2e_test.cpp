// End to end in network namespaces: the helper runs in the client namespace
// (with a resolver file of its own there), hive and a web target in the
// server namespace, and the test program drives the helper over its socket
// as the program would. The target is reachable only through the tunnel, so
// a page that arrives proves the traffic went through it.
#include "child_process.h"
#include "installed_helper.h"

#include "xpc/unix_xpc_connection.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using helper_test::BackgroundProgram;
using helper_test::callThrough;
using helper_test::runProgram;

// The run-mode functions this test needs from `core`; absent in an engine
// that does not have its run modes yet.
std::string missingRunModes() {
  void* core = ::dlopen(BRASK_BUNDLE_DIR "/Frameworks/libcore.so", RTLD_NOW | RTLD_LOCAL);
  if (!core) return "libcore.so cannot be loaded";
  std::string missing;
  for (const char* name : {"TunnelAndProxyNewLoopWithoutStatus", "TunnelOn", "TunnelOff", "ProxyOn", "ProxyOff"})
    if (!::dlsym(core, name)) missing += std::string(missing.empty() ? "" : ", ") + name;
  return missing;
}

// What the web target behind the tunnel answers.
constexpr const char* kPage = "behind tunnel\n";

// A client and a server namespace, with the helper started in the client.
class ClientNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    name_ = "hl" + std::to_string(::getpid() % 100000);
    ASSERT_EQ(system((std::string(BRASK_NETNS_PAIR) + " up " + name_).c_str()), 0);
    up_ = true;
    // `ip netns exec` gives the client namespace this resolver file.
    netnsEtc_ = "/etc/netns/" + name_ + "-c";
    fs::create_directories(netnsEtc_);
    std::ofstream(netnsEtc_ + "/resolv.conf") << "nameserver 198.18.0.1\n";
  }
  void TearDown() override {
    helper_.reset();
    helperProcess_.reset();
    hive_.reset();
    web_.reset();
    if (!pki_.empty()) fs::remove_all(pki_);
    if (!etcOverlay_.empty()) fs::remove_all(etcOverlay_);
    ::unsetenv("SSL_CERT_FILE");
    if (!up_) return;
    [[maybe_unused]] int ignored = system((std::string(BRASK_NETNS_PAIR) + " down " + name_).c_str());
    fs::remove_all(netnsEtc_);
  }
  std::vector<std::string> client(std::vector<std::string> words) {
    words.insert(words.begin(), {BRASK_NETNS_PAIR, "c", name_});
    return words;
  }
  std::vector<std::string> server(std::vector<std::string> words) {
    words.insert(words.begin(), {BRASK_NETNS_PAIR, "s", name_});
    return words;
  }

  // Runs the installed (and stopped) helper inside the client namespace,
  // with an /etc of its own, and waits until it listens: the stopped one
  // removed its socket, and the new one's socket file exists from its bind
  // on, a moment before it listens.
  void runHelperInClient() {
    etcOverlay_ = "/tmp/brask-etc-" + std::to_string(::getpid());
    helperProcess_ = std::make_unique<BackgroundProgram>(client(helper_test::withEtcOverlay(
        etcOverlay_, {helper_->installation.paths.toolPath, "--state-dir", helper_->installation.paths.stateDir})));
    ASSERT_TRUE(helper_test::waitUntil([&] {
      return helper_test::listensOnUnix(client({}), helper_->installation.paths.socketPath);
    })) << helper_->log();
  }

  // Installs the helper, then runs it again inside the client namespace.
  std::shared_ptr<xpc::UnixXPCConnection> startHelperInClient() {
    helper_ = std::make_unique<helper_test::InstalledHelper>("tunnel");
    EXPECT_EQ(helper_->install(), std::nullopt);
    helper_->stop();
    runHelperInClient();
    auto connection = std::make_shared<xpc::UnixXPCConnection>(helper_->installation.paths.socketPath, 0);
    connection->resume();
    return connection;
  }

  // hive and a web target in the server
  // namespace, the helper in the client namespace with the program's settings.
  std::shared_ptr<xpc::UnixXPCConnection> startAll() {
    pki_ = "/tmp/brask-e2e-pki-" + std::to_string(::getpid());
    EXPECT_EQ(system(("MAKE_CERTS_KEY=ec " BRASK_MAKE_CERTS " " + pki_ + " hive.test 198.18.0.1").c_str()), 0);
    // The engine in the helper trusts hive's certificate through the test CA.
    ::setenv("SSL_CERT_FILE", (pki_ + "/ca.crt").c_str(), 1);
    hive_ = std::make_unique<BackgroundProgram>(
        server({HIVE_PROGRAM, "--name", "hive.test", "--cert", pki_ + "/server.crt", "--key", pki_ + "/server.key",
                "--listen", "198.18.0.1:8443", "--resolver", "203.0.113.1:53", "--ready-file", pki_ + "/hive.ready"}));
    // One fixed page for every request, read from a file.
    std::ofstream(pki_ + "/page.http") << "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\n" << kPage;
    web_ = std::make_unique<BackgroundProgram>(
        server({"socat", "-U", "TCP-LISTEN:8080,bind=203.0.113.1,reuseaddr,fork", "OPEN:" + pki_ + "/page.http"}));
    // Both serve from the background: the tunnel is turned on only once
    // they listen, so that a slow start is never taken for a dead tunnel.
    EXPECT_TRUE(helper_test::waitUntil([&] { return fs::exists(pki_ + "/hive.ready"); })) << "hive did not start";
    EXPECT_TRUE(helper_test::waitUntil([&] { return helper_test::listensOnTcp(server({}), 8080); }))
        << "the web target did not start";
    auto connection = startHelperInClient();
    prepare(*connection);
    return connection;
  }

  // The settings the program replays when the helper becomes ready.
  void prepare(xpc::XPCConnection& c) {
    EXPECT_EQ(callThrough(c, [](auto& p, auto d) { p.tunnelInit("", "brask", "e2e", "brand", "model", "12", d); }), "");
    EXPECT_EQ(callThrough(c, [](auto& p, auto d) { p.setToken("", "brask", "u1", "tok", "dev", "1.0.0", d); }), "");
    EXPECT_EQ(
        callThrough(
            c, [](auto& p, auto d) { p.setHive("", "198.18.0.1", "8443", "hive.test", "udp", "0", "0", "off", d); }),
        "");
    EXPECT_EQ(callThrough(c, [](auto& p, auto d) { p.setForce("", "on", d); }), "");
  }

  std::string name_;
  std::string netnsEtc_;
  std::string etcOverlay_;
  bool up_ = false;
  std::unique_ptr<helper_test::InstalledHelper> helper_;
  std::unique_ptr<BackgroundProgram> helperProcess_;
  std::string pki_;
  std::unique_ptr<BackgroundProgram> hive_;
  std::unique_ptr<BackgroundProgram> web_;
};

class HelperTunnel : public ClientNamespace {
 protected:
  void SetUp() override {
    if (auto missing = missingRunModes(); !missing.empty())
      GTEST_SKIP() << "the engine has no run modes yet (missing " << missing << ")";
    ClientNamespace::SetUp();
    if (IsSkipped()) return;
    // The engine switches the host only when it knows a default gateway.
    ASSERT_EQ(system((std::string(BRASK_NETNS_PAIR) + " c " + name_ + " ip route add default via 198.18.0.1").c_str()),
              0);
  }

  std::string routesWithoutTheDevice() {
    return helper_test::withoutTunnelDeviceRoutes(runProgram(client({"ip", "route"})));
  }
};

// The engine's journal names a host route that an engine which died in an
// earlier helper added; the next helper's start removes it.
TEST_F(ClientNamespace, HostRouteLeftByACrashedInstanceIsRemovedAtStart) {
  const std::string veth = "v" + name_ + "-c";
  ASSERT_EQ(
      system((std::string(BRASK_NETNS_PAIR) + " c " + name_ + " ip route add 203.0.113.1 via 198.18.0.1").c_str()), 0);
  ASSERT_NE(runProgram(client({"ip", "route"})).find("203.0.113.1 via 198.18.0.1"), std::string::npos);
  helper_ = std::make_unique<helper_test::InstalledHelper>("leftroute");
  ASSERT_EQ(helper_->install(), std::nullopt);
  helper_->stop();
  const std::string folder = helper_->installation.paths.stateDir + "/host";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0700));
  std::ofstream(folder + "/journal.json")
      << R"({"system":"linux","mode":"tunnel","pid":0,"start":"","changes":[{"change":"server_route",)"
      << R"("server":"203.0.113.1","gateway":"198.18.0.1","device":")" << veth << R"(","done":true}]})";
  fs::permissions(folder + "/journal.json", fs::perms(0600));
  runHelperInClient();
  EXPECT_EQ(runProgram(client({"ip", "route"})).find("203.0.113.1"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder + "/journal.json"));
}

TEST_F(HelperTunnel, IosOnCarriesTrafficThroughHiveAndIosOffRestoresTheHost) {
  auto connection = startAll();
  const std::string routesBefore = runProgram(client({"ip", "route"}));
  const std::string resolvBefore = runProgram(client({"cat", "/etc/resolv.conf"}));

  EXPECT_EQ(callThrough(*connection, [](auto& p, auto d) { p.iosOn("", "0", "", false, d); }), "");
  const std::string routesOn = runProgram(client({"ip", "route"}));
  EXPECT_NE(routesOn.find("0.0.0.0/1"), std::string::npos) << routesOn;
  EXPECT_NE(routesOn.find("128.0.0.0/1"), std::string::npos) << routesOn;
  EXPECT_NE(runProgram(client({"cat", "/etc/resolv.conf"})), resolvBefore);
  int status = -1;
  const std::string page = runProgram(client({"curl", "-sS", "--max-time", "15", "http://203.0.113.1:8080/"}), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(page, kPage);

  EXPECT_EQ(callThrough(*connection, [](auto& p, auto d) { p.iosOff("", d); }), "");
  EXPECT_EQ(routesWithoutTheDevice(), routesBefore);
  EXPECT_EQ(runProgram(client({"cat", "/etc/resolv.conf"})), resolvBefore);
}

// The helper (and the engine in it) killed with SIGKILL while the tunnel is
// on leaves the namespace with the tunnel's resolver and the host route to
// hive; the helper's next start puts both back before it serves.
TEST_F(HelperTunnel, HelperKilledWhileOnIsUndoneByItsNextStart) {
  auto connection = startAll();
  const std::string routesBefore = runProgram(client({"ip", "route"}));
  const std::string resolvBefore = runProgram(client({"cat", "/etc/resolv.conf"}));
  EXPECT_EQ(callThrough(*connection, [](auto& p, auto d) { p.iosOn("", "0", "", false, d); }), "");
  const pid_t helper = helper_->pid();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  helperProcess_.reset();
  EXPECT_NE(runProgram(client({"cat", "/etc/resolv.conf"})), resolvBefore);
  EXPECT_NE(runProgram(client({"ip", "route"})), routesBefore);

  runHelperInClient();
  EXPECT_EQ(runProgram(client({"ip", "route"})), routesBefore);
  EXPECT_EQ(runProgram(client({"cat", "/etc/resolv.conf"})), resolvBefore);
  EXPECT_FALSE(fs::exists(helper_->installation.paths.stateDir + "/host/journal.json")) << helper_->log();
}

TEST_F(HelperTunnel, IosOnWithUseProxyServesTheLocalProxiesInstead) {
  auto connection = startAll();
  const std::string routesBefore = runProgram(client({"ip", "route"}));
  EXPECT_EQ(callThrough(*connection, [](auto& p, auto d) { p.iosOn("", "0", "", true, d); }), "");
  // The device exists in this mode too, but no route leads into it.
  EXPECT_EQ(routesWithoutTheDevice(), routesBefore);
  for (const auto& proxy : {std::string("http://127.0.0.1:9876"), std::string("socks5h://127.0.0.1:1234")}) {
    int status = -1;
    const std::string page =
        runProgram(client({"curl", "-sS", "--max-time", "15", "-x", proxy, "http://203.0.113.1:8080/"}), &status);
    EXPECT_EQ(status, 0) << proxy;
    EXPECT_EQ(page, kPage) << proxy;
  }
  EXPECT_EQ(callThrough(*connection, [](auto& p, auto d) { p.iosOff("", d); }), "");
}

}  // namespace
