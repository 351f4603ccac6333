// The NetworkExtension back end end to end: the VPN channel plug-in with the
// tunnel manager over this machine's tunnel provider system, which launches
// the packet-tunnel extension as root inside a network namespace made for
// the test. With a recording `core` the extension's engine calls are seen
// one by one; with the real `core` and hive in the server namespace the
// traffic goes through the tunnel.
#include "child_process.h"
#include "installed_helper.h"
#include "tunnel_provider_vpn_manager.h"
#include "vpn_plugin.h"
#include "vpn_plugin_fakes.h"

#include "dispatch/fake_scheduler.h"
#include "installer/bundle_manifest.h"
#include "netext/extension_launcher.h"
#include "netext/linux_tunnel_provider_system.h"
#include "netext/provider_wire.h"
#include "notifications/fake_user_notification_center.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using embedding::MethodResponse;
using helper_test::BackgroundProgram;
using helper_test::runProgram;

MethodResponse ok(Json value = nullptr) { return MethodResponse::success(std::move(value)); }

std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits (bounded, about 15 s) until `done` holds.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A client and a server namespace, a bundle of the test's own holding the
// extension and the given `core`, and the program's parts over it.
class ExtensionInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the extension runs as root in a network namespace";
    name_ = "pt" + std::to_string(::getpid() % 100000);
    dir_ = fs::temp_directory_path() / ("brask-extension-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(system((std::string(BRASK_NETNS_PAIR) + " up " + name_).c_str()), 0);
    up_ = true;
    // `ip netns exec` gives the client namespace this resolver file, which
    // is the one the engine changes while the tunnel is on.
    netnsEtc_ = "/etc/netns/" + name_ + "-c";
    fs::create_directories(netnsEtc_);
    std::ofstream(netnsEtc_ + "/resolv.conf") << "nameserver 198.18.0.1\n";
    setenv("RECORDING_CORE_LOG", calls().c_str(), 1);
  }

  void TearDown() override {
    plugin_.reset();
    stopExtension();
    unsetenv("RECORDING_CORE_LOG");
    unsetenv("SSL_CERT_FILE");
    if (up_) {
      [[maybe_unused]] int ignored = system((std::string(BRASK_NETNS_PAIR) + " down " + name_).c_str());
      fs::remove_all(netnsEtc_);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path calls() const { return dir_ / "core-calls"; }
  fs::path socket() const { return dir_ / "extension.sock"; }
  fs::path extensionLog() const { return dir_ / "extension.log"; }
  std::vector<std::string> inClient(std::vector<std::string> words) const {
    words.insert(words.begin(), {BRASK_NETNS_PAIR, "c", name_});
    return words;
  }
  std::vector<std::string> inServer(std::vector<std::string> words) const {
    words.insert(words.begin(), {BRASK_NETNS_PAIR, "s", name_});
    return words;
  }

  void layOutBundle(const fs::path& core) {
    const fs::path extension = dir_ / "bundle" / "PlugIns" / "PacketTunnel.appex";
    fs::create_directories(extension);
    fs::create_directories(dir_ / "bundle" / "Frameworks");
    fs::copy_file(fs::path(BRASK_BUNDLE_DIR) / "PlugIns" / "PacketTunnel.appex" / "PacketTunnel",
                  extension / "PacketTunnel");
    fs::copy_file(core, dir_ / "bundle" / "Frameworks" / "libcore.so");
    helper_test::signBundleManifest((dir_ / "bundle").string(),
                                    {installer::kBundledExtension, installer::kBundledCore});
  }
  fs::path installed() const { return dir_ / "installed"; }

  // The extension runs in the client namespace, in a mount namespace whose
  // /etc is an overlay on a tmpfs with the client namespace's resolver file
  // bound in again: the engine works on that file as on the real one, and
  // the copy it saves beside it lands in the overlay, never in the
  // machine's /etc. The mounts go with the extension's mount namespace.
  std::vector<std::string> launchPrefix() const {
    return inClient(helper_test::withEtcOverlay((dir_ / "etc-overlay").string(), {}));
  }

  // The program's parts as the running program makes them, with the
  // extension started in the client namespace.
  void startProgram() {
    netext::LinuxTunnelProviderSystem::Options system;
    system.storePath = (dir_ / "store.json").string();
    netext::ExtensionLaunch& launch = system.session.launch;
    launch.bundleDir = (dir_ / "bundle").string();
    launch.installRoot = installed().string();
    launch.socketPath = socket().string();
    launch.logPath = extensionLog().string();
    launch.allowedUid = ::getuid();
    launch.clientExecutable = fs::read_symlink("/proc/self/exe").string();
    launch.asRoot = true;
    launch.prefix = launchPrefix();
    system.session.extensionUid = 0;
    system.session.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      sessionLog_ += line + "\n";
    };
    brask::TunnelProviderVPNManager::Options manager;
    manager.system = netext::LinuxTunnelProviderSystem::make(system);
    manager.main = &main_;
    manager.corePath = (dir_ / "bundle" / "Frameworks" / "libcore.so").string();
    manager.bundleIdentifier = "com.tamblor.app";
    brask::VPNPlugin::Options options;
    options.main = &main_;
    options.vpn = brask::TunnelProviderVPNManager::make(manager);
    options.hasPacketTunnel = true;
    options.dylib = manager.corePath;
    options.notifications = std::make_shared<notifications::FakeUserNotificationCenter>();
    plugin_ = brask::VPNPlugin::make(std::move(options));
  }

  std::optional<MethodResponse> call(const std::string& method, Json arguments = nullptr) {
    return vpn_test::callUntilAnswered(*plugin_, main_, method, std::move(arguments), 2000);
  }
  bool statusBecomes(bool connected) {
    return eventually([&] { return call("get_status") == ok(connected); });
  }

  void connectSequence(const std::string& hiveIp) {
    EXPECT_EQ(call("access"), ok());
    EXPECT_EQ(call("init", {{"app", "brask"},
                            {"device_name", "box"},
                            {"device_brand", "brand"},
                            {"device_model", "model"},
                            {"device_os_version", "12"}}),
              ok());
    EXPECT_EQ(call("set_token",
                   {{"app", "brask"}, {"uid", "u1"}, {"token", "s3cr3t"}, {"device", "dev1"}, {"version", "1.0.0"}}),
              ok());
    EXPECT_EQ(call("set_hive", {{"ip", hiveIp}, {"port", "8443"}, {"hive", "hive.test"}, {"dnsProtocol", "udp"}}),
              ok());
    EXPECT_EQ(call("set_force_routing", {{"state", "on"}}), ok());
    EXPECT_EQ(call("on"), ok("0"));
  }

  // Ends an extension the test left running, by the pid behind its socket.
  void stopExtension() {
    std::string why;
    const int fd = netext::connectToExtension(socket().string(), 0, why);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) ::kill(peer.pid, SIGTERM);
    ::close(fd);
    eventually([&] { return !fs::exists(socket()); });
  }

  std::string sessionLog() {
    std::lock_guard lock(logMutex_);
    return sessionLog_;
  }

  dispatch::FakeScheduler main_;
  std::mutex logMutex_;
  std::string sessionLog_;
  std::string name_;
  std::string netnsEtc_;
  bool up_ = false;
  fs::path dir_;
  std::shared_ptr<brask::VPNPlugin> plugin_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ExtensionInNamespace, RunsTheTunnelTakesSettingsAndOutlivesTheProgram) {
  layOutBundle(DIRECT_RECORDING_CORE_PATH);
  startProgram();
  connectSequence("198.18.0.1");
  ASSERT_TRUE(statusBecomes(true)) << readFile(extensionLog());
  const std::string started = readFile(calls());
  EXPECT_TRUE(contains(started, "TunnelInit brask,box,brand,model,12\n")) << started;
  EXPECT_TRUE(contains(started, "HiveIP=198.18.0.1\nHivePort=8443\n")) << started;
  EXPECT_TRUE(contains(started, "TunnelOn\n")) << started;
  EXPECT_FALSE(contains(readFile(extensionLog()), "s3cr3t")) << "the token never reaches the log";
  // The extension's interface is in the client namespace, not here.
  EXPECT_TRUE(contains(runProgram(inClient({"ip", "-4", "addr"})), "100.64.164.2"));

  // A setting while connected reaches the engine in the running extension.
  EXPECT_EQ(call("set_hive", {{"ip", "198.18.0.1"}, {"port", "9443"}, {"hive", "hive.test"}}), ok());
  EXPECT_TRUE(contains(readFile(calls()), "HivePort=9443\n"));

  // A STUN query from the extension, answered from the server namespace.
  // The query goes out once the responder is bound: one sent before would be lost.
  BackgroundProgram stun(inServer({STUN_RESPONDER_PROGRAM, "198.18.0.1", "3478"}));
  ASSERT_TRUE(helper_test::waitUntil([&] { return helper_test::listensOnUdp(inServer({}), 3478); }));
  const std::optional<MethodResponse> stunAnswer = call("get_stun_ip", {{"server", "198.18.0.1"}, {"port", "3478"}});
  ASSERT_TRUE(stunAnswer && stunAnswer->value.is_object()) << (stunAnswer ? stunAnswer->value.dump() : "no answer");
  EXPECT_EQ(stunAnswer->value["ip"], "198.18.0.2");
  EXPECT_EQ(stunAnswer->value["family"], "IPv4");

  // Only the program may use the extension's socket.
  const std::string refused = runProgram({"timeout", "5", "socat", "-u", "UNIX-CONNECT:" + socket().string(), "-"});
  EXPECT_TRUE(contains(refused, "\"refused\"")) << refused;

  // The program quits; the tunnel stays up, and the next run finds it.
  plugin_.reset();
  ASSERT_TRUE(fs::exists(socket()));
  startProgram();
  EXPECT_EQ(call("access"), ok());
  EXPECT_EQ(call("get_status"), ok(true));
  EXPECT_FALSE(contains(readFile(calls()), "TunnelOff"));

  EXPECT_EQ(call("off"), ok());
  EXPECT_TRUE(statusBecomes(false));
  EXPECT_TRUE(eventually([&] { return !fs::exists(socket()); })) << "the extension ends with its tunnel";
  EXPECT_TRUE(contains(readFile(calls()), "TunnelOff\n"));
}

// Root runs only the installed copy, and installs only what the bundle's
// signed manifest names: an engine or extension a user replaced in the
// bundle, or an install folder others may write, never runs.
TEST_F(ExtensionInNamespace, ABundleAUserChangedOrAnOpenInstallFolderNeverRuns) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* refusal;
  };
  const Case cases[] = {
      {"the bundle's engine replaced",
       [this] { std::ofstream(dir_ / "bundle" / "Frameworks" / "libcore.so", std::ios::app) << "planted"; },
       "Frameworks/libcore.so does not match the bundle's signed manifest; refused"},
      {"the bundle's extension replaced",
       [this] {
         fs::remove(dir_ / "bundle" / "PlugIns" / "PacketTunnel.appex" / "PacketTunnel");
         fs::copy_file("/bin/true", dir_ / "bundle" / "PlugIns" / "PacketTunnel.appex" / "PacketTunnel");
       },
       "PacketTunnel.appex/PacketTunnel does not match the bundle's signed manifest; refused"},
      {"the install folder group-writable",
       [this] {
         fs::create_directories(installed());
         fs::permissions(installed(), fs::perms(0775));
       },
       "can be written by others than root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "bundle");
    fs::remove_all(installed());
    layOutBundle(DIRECT_RECORDING_CORE_PATH);
    c.change();
    startProgram();
    connectSequence("198.18.0.1");
    EXPECT_TRUE(eventually([&] { return contains(sessionLog(), c.refusal); })) << sessionLog();
    EXPECT_EQ(call("get_status"), ok(false));
    EXPECT_FALSE(fs::exists(calls())) << "no engine call was made";
    EXPECT_FALSE(fs::exists(socket()));
    plugin_.reset();
  }
}

// Without root the launch runs the installer tool under pkexec, which
// installs the extension and then becomes the installed copy: a changed
// bundle is refused on the line the launcher reads, and a good one runs
// from the install folder (here it only answers its usage line).
TEST_F(ExtensionInNamespace, TheInstallerToolRunsOnlyTheInstalledCopy) {
  layOutBundle(DIRECT_RECORDING_CORE_PATH);
  netext::ExtensionLaunch launch;
  launch.bundleDir = (dir_ / "bundle").string();
  launch.installRoot = installed().string();
  launch.installerTool = BRASK_BUNDLE_DIR "/Library/LaunchServices/helper-installer";
  launch.pkexec = "/usr/bin/env";
  std::vector<std::string> words = launch.arguments();
  ASSERT_EQ(words.at(1), launch.installerTool);
  words.push_back("--no-such-flag");
  int status = -1;
  const std::string usage = runProgram(words, &status);
  EXPECT_TRUE(contains(usage, "error: usage: PacketTunnel")) << usage;
  EXPECT_TRUE(fs::exists(installed() / installer::kBundledCore));

  std::ofstream(dir_ / "bundle" / installer::kBundledCore, std::ios::app) << "planted";
  const std::string refused = runProgram(words, &status);
  EXPECT_EQ(refused.rfind("error: installer: ", 0), 0u) << refused;
  EXPECT_TRUE(contains(refused, "does not match the bundle's signed manifest")) << refused;
  EXPECT_NE(status, 0);
}

// The real engine's run modes, resolved as the extension resolves them.
std::string missingRunModes() {
  void* core = ::dlopen(BRASK_BUNDLE_DIR "/Frameworks/libcore.so", RTLD_NOW | RTLD_LOCAL);
  if (!core) return "libcore.so cannot be loaded";
  std::string missing;
  for (const char* name : {"TunnelDirectLoop", "TunnelOn", "TunnelOff"})
    if (!::dlsym(core, name)) missing += std::string(missing.empty() ? "" : ", ") + name;
  return missing;
}

class RealEngineExtension : public ExtensionInNamespace {
 protected:
  void SetUp() override {
    if (auto missing = missingRunModes(); !missing.empty())
      GTEST_SKIP() << "libcore.so has no " << missing << " yet: the extension cannot bring the tunnel up";
    ExtensionInNamespace::SetUp();
  }
};

TEST_F(RealEngineExtension, CarriesTrafficThroughHive) {
  const std::string pki = (dir_ / "pki").string();
  ASSERT_EQ(system(("MAKE_CERTS_KEY=ec " BRASK_MAKE_CERTS " " + pki + " hive.test 198.18.0.1").c_str()), 0);
  // The extension, launched as root by this root process, keeps this
  // process's environment: its engine trusts hive's certificate through
  // the test CA.
  setenv("SSL_CERT_FILE", (pki + "/ca.crt").c_str(), 1);
  BackgroundProgram hive(
      inServer({HIVE_PROGRAM, "--name", "hive.test", "--cert", pki + "/server.crt", "--key", pki + "/server.key",
                "--listen", "198.18.0.1:8443", "--resolver", "203.0.113.1:53", "--log", (dir_ / "hive.jsonl").string(),
                "--ready-file", (dir_ / "hive.ready").string()}));
  const std::string page = "behind tunnel\n";
  std::ofstream(dir_ / "page.http") << "HTTP/1.0 200 OK\r\nContent-Length: " << page.size() << "\r\n\r\n" << page;
  BackgroundProgram web(inServer(
      {"socat", "-U", "TCP-LISTEN:8080,bind=203.0.113.1,reuseaddr,fork", "OPEN:" + (dir_ / "page.http").string()}));
  // Both serve from the background: the tunnel goes up only once they
  // listen, so that a slow start is never taken for a dead tunnel.
  ASSERT_TRUE(helper_test::waitUntil([&] { return fs::exists(dir_ / "hive.ready"); })) << "hive did not start";
  ASSERT_TRUE(helper_test::waitUntil([&] { return helper_test::listensOnTcp(inServer({}), 8080); }))
      << "the web target did not start";
  // The engine sets its routes up beside the host's default route; the
  // hive log shows that the page came through the tunnel.
  ASSERT_EQ(runProgram(inClient({"ip", "route", "add", "default", "via", "198.18.0.1"})), "");
  layOutBundle(fs::path(BRASK_BUNDLE_DIR) / "Frameworks" / "libcore.so");
  startProgram();
  connectSequence("198.18.0.1");
  ASSERT_TRUE(statusBecomes(true)) << readFile(extensionLog());

  int status = -1;
  EXPECT_EQ(runProgram(inClient({"curl", "-sS", "--max-time", "15", "http://203.0.113.1:8080/"}), &status), page);
  EXPECT_EQ(status, 0);
  const std::string routes = runProgram(inClient({"ip", "route"}));
  EXPECT_TRUE(contains(routes, "0.0.0.0/1")) << routes;
  EXPECT_TRUE(eventually([&] { return contains(readFile(dir_ / "hive.jsonl"), "203.0.113.1"); }))
      << readFile(dir_ / "hive.jsonl");
  EXPECT_EQ(
      call("set_hive", {{"ip", "198.18.0.1"}, {"port", "8443"}, {"hive", "hive.test"}, {"uploadSpeedLimit", "5000"}}),
      ok());
  EXPECT_TRUE(contains(readFile(extensionLog()), "option LinkupLimit = 5000"));

  EXPECT_EQ(call("off"), ok());
  EXPECT_TRUE(statusBecomes(false));
  EXPECT_TRUE(eventually([&] { return !fs::exists(socket()); }));
  EXPECT_FALSE(contains(runProgram(inClient({"ip", "route"})), "0.0.0.0/1")) << "the host is as it was";
  EXPECT_EQ(readFile(netnsEtc_ + "/resolv.conf"), "nameserver 198.18.0.1\n");
}

}  // namespace
