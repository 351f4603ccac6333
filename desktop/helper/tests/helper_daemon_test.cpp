// The helper daemon as the installer starts it: peer checks, the engine it
// loads, and self-update packages; and its service in this process over a
// recording engine, to see the order in which it drives `core`.
#include "helper_service.h"
#include "helper_version.h"
#include "installed_helper.h"
#include "update_package.h"
#include "update_signing.h"

#include "xpc/frame.h"
#include "xpc/unix_xpc_connection.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using helper_test::callThrough;
using helper_test::InstalledHelper;
using helper_test::publicPem;
using helper_test::signFile;

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

std::string versionThrough(xpc::XPCConnection& connection) {
  return callThrough(connection, [](xpc::KIVHelperProtocol& p, auto done) {
    p.getVersionWithCompletion([done](std::string, std::string) { done(); });
  });
}

class HelperDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
  }
  std::shared_ptr<xpc::UnixXPCConnection> connect(InstalledHelper& helper) {
    auto connection = std::make_shared<xpc::UnixXPCConnection>(helper.installation.paths.socketPath, 0);
    connection->resume();
    return connection;
  }
};

TEST_F(HelperDaemon, InstalledProgramOfTheAllowedUserIsServed) {
  InstalledHelper helper("served");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  auto connection = connect(helper);
  EXPECT_EQ(versionThrough(*connection), "");
  struct stat tool {};
  ASSERT_EQ(::stat(helper.installation.paths.toolPath.c_str(), &tool), 0);
  EXPECT_EQ(tool.st_uid, 0u);
  EXPECT_EQ(tool.st_mode & 07777, 0755u);
  EXPECT_NE(helper.log().find("accepted"), std::string::npos);
}

TEST_F(HelperDaemon, ExitHelperEndsTheDaemon) {
  InstalledHelper helper("exit");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  auto connection = connect(helper);
  ASSERT_EQ(versionThrough(*connection), "");
  connection->remoteObjectProxyWithErrorHandler(nullptr)->exitHelper();
  for (int i = 0; i < 1000 && helper.log().find("stopped") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(helper.log().find("stopping on exitHelper"), std::string::npos) << helper.log();
  EXPECT_FALSE(fs::exists(helper.installation.paths.socketPath));
}

TEST_F(HelperDaemon, PeerWithAnotherUidIsRefusedBeforeAnyCall) {
  InstalledHelper helper("uid");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  const std::string socketPath = helper.installation.paths.socketPath;
  // The child becomes another user and speaks the protocol by hand: it must
  // get the refusal frame and nothing else.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    const std::string call = xpc::encodeFrame(R"({"id":1,"op":"getVersionWithCompletion:","args":[]})");
    [[maybe_unused]] ssize_t sent = ::send(s, call.data(), call.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(s, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    ::_exit(got.find("\"refused\":\"uid 65534 is not allowed\"") != std::string::npos && got.find("reply") == std::string::npos ? 0 : 12);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(helper.log().find("uid 65534 refused: uid 65534 is not allowed"), std::string::npos) << helper.log();
}

TEST_F(HelperDaemon, PeerRunningAnotherProgramIsRefused) {
  InstalledHelper helper("exe");
  helper.installation.braskExecutable = "/usr/bin/true";
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  auto connection = connect(helper);
  const std::string why = versionThrough(*connection);
  EXPECT_NE(why.find("refused by the helper: executable " + helper_test::selfExecutable() +
                     " is not the installed program"),
            std::string::npos)
      << why;
}

TEST_F(HelperDaemon, SettingsWritableByOthersAreNotServed) {
  InstalledHelper helper("settings");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  helper.stop();
  fs::permissions(helper.settingsPath(), fs::perms(0666));
  // Started by hand, it refuses to run at all.
  const std::string command = helper.installation.paths.toolPath + " --state-dir " + helper.installation.paths.stateDir;
  EXPECT_NE(std::system(command.c_str()), 0);
}

TEST_F(HelperDaemon, CoreWithoutRunModesAnswersIosOnWithAClearError) {
  InstalledHelper helper("core");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  auto connection = connect(helper);
  // The path a caller sends is not what is loaded: a bogus one still works.
  std::string accessed;
  EXPECT_EQ(callThrough(*connection, [&](xpc::KIVHelperProtocol& p, auto done) {
              p.access("/tmp/not-a-core.so", [&, done](bool ok, std::string, std::string message) {
                accessed = ok ? "ok" : message;
                done();
              });
            }),
            "");
  EXPECT_EQ(accessed, "ok");
  EXPECT_EQ(callThrough(*connection, [](xpc::KIVHelperProtocol& p, auto done) {
              p.tunnelInit("/tmp/not-a-core.so", "brask", "host", "brand", "model", "12", done);
            }),
            "");
  void* core = ::dlopen(BRASK_BUNDLE_DIR "/Frameworks/libcore.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(core, nullptr);
  const bool hasRunModes = ::dlsym(core, "TunnelAndProxyNewLoopWithoutStatus") && ::dlsym(core, "TunnelOn");
  if (hasRunModes) GTEST_SKIP() << "this core has its run modes; the end-to-end test covers iosOn";
  EXPECT_EQ(callThrough(*connection, [](xpc::KIVHelperProtocol& p, auto done) { p.iosOn("", "0", "", false, done); }),
            "helper: the loaded core has no TunnelAndProxyNewLoopWithoutStatus");
  EXPECT_FALSE(fs::exists(helper.installation.paths.stateDir + "/host/journal.json"));
}

// The engine's journal in the state folder names a host route of an engine
// that died in an earlier helper: the next helper starts its engine before it
// serves, and the engine's replay removes the record (the route itself is
// long gone: its interface does not exist, so nothing on this machine
// changes).
TEST_F(HelperDaemon, LeftoversOfAnEarlierEngineAreUndoneAtStart) {
  InstalledHelper helper("leftover");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  helper.stop();
  const std::string folder = helper.installation.paths.stateDir + "/host";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0700));
  const nlohmann::json record = {
      {"system", "linux"}, {"mode", "tunnel"}, {"pid", 0}, {"start", ""},
      {"changes", {{{"change", "server_route"}, {"server", "198.51.100.7"}, {"gateway", "192.0.2.1"},
                    {"device", "brasknone0"}, {"done", true}}}}};
  writeFile(folder + "/journal.json", record.dump());
  fs::permissions(folder + "/journal.json", fs::perms(0600));
  ASSERT_EQ(installer::startInstalledHelper(helper.installation.paths), std::nullopt) << helper.log();
  EXPECT_FALSE(fs::exists(folder + "/journal.json")) << helper.log();
  EXPECT_NE(helper.log().find("host: the earlier changes are undone"), std::string::npos) << helper.log();
}

// The service in this process over the recording engine.
class HelperOverRecordingCore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brask-recording-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms(0700));
    fs::copy_file(RECORDING_CORE_PATH, dir_ / "libcore.so", fs::copy_options::overwrite_existing);
    fs::permissions(dir_ / "libcore.so", fs::perms(0644));
    settings_.stateDir = dir_.string();
    service_ = makeService();
  }
  std::unique_ptr<helper::HelperService> makeService() {
    return std::make_unique<helper::HelperService>(settings_, [] {}, [this](const std::string& line) {
      log_ += line + "\n";
    });
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> recorded() {
    void* core = ::dlopen((dir_ / "libcore.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* calls = reinterpret_cast<std::vector<std::string> (*)()>(::dlsym(core, "RecordedCalls"));
    return calls ? calls() : std::vector<std::string>{};
  }

  fs::path dir_;
  helper::HelperSettings settings_;
  std::unique_ptr<helper::HelperService> service_;
  std::string log_;
};

TEST_F(HelperOverRecordingCore, SettingsBecomeEngineOptionsAfterTunnelInitAndRunModesFollow) {
  auto done = [] {};
  service_->setRule("", "(a|b)\\.test", done);
  service_->setToken("", "brask", "u-1", "secret-token-42", "dev-9", "1.0.0", done);
  service_->tunnelInit("", "brask", "host", "brand", "model", "12.1", done);
  service_->setHive("", "198.18.0.1", "8443", "hive.test", "tls", "6400", "0", "off", done);
  service_->setForce("", "on", done);
  service_->iosOn("", "7", "hide", false, done);
  const std::vector<std::string> expected = {
      "TunnelInit brask,host,brand,model,12.1",
      // What came before TunnelInit is applied right after it, in order.
      "DomainRules=(a|b)\\.test", "App=brask", "UID=u-1", "Token=secret-token-42", "Device=dev-9", "Version=1.0.0",
      "HiveIP=198.18.0.1", "HivePort=8443", "Hive=hive.test", "DNSProtocol=tls", "LinkupLimit=6400",
      "LinkdownLimit=0", "IPv6=off", "ForceRouting=on", "TLSMode=7", "DNSMode=hide",
      "TunnelAndProxyNewLoopWithoutStatus", "TunnelOn"};
  EXPECT_EQ(recorded(), expected);

  // On again in the same mode changes nothing; the other mode switches.
  service_->iosOn("", "7", "hide", false, done);
  service_->iosOn("", "7", "hide", true, done);
  service_->iosOff("", done);
  service_->iosOff("", done);
  const std::vector<std::string> all = recorded();
  std::vector<std::string> tail(all.begin() + static_cast<long>(expected.size()), all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"TLSMode=7", "DNSMode=hide", "TLSMode=7", "DNSMode=hide", "TunnelOff",
                                            "ProxyOn", "ProxyOff"}));
  EXPECT_EQ(log_.find("secret-token-42"), std::string::npos);
  EXPECT_NE(log_.find("option Token = [redacted]"), std::string::npos);
}

TEST_F(HelperOverRecordingCore, IosOnBeforeTunnelInitIsRefused) {
  EXPECT_THROW(service_->iosOn("", "0", "", false, [] {}), xpc::HelperFailure);
  EXPECT_EQ(recorded(), std::vector<std::string>{});
}

// A helper that starts while the engine's journal holds changes calls
// TunnelInit at once, with the device texts of the program's last
// tunnelInit; without a journal it waits for the program.
TEST_F(HelperOverRecordingCore, JournalOfADeadEngineStartsTheEngineAtOnce) {
  service_->restoreEarlierHostChanges();
  EXPECT_EQ(recorded(), std::vector<std::string>{});
  service_->tunnelInit("", "brask", "host", "brand", "model", "12.1", [] {});
  fs::create_directories(dir_ / "host");
  writeFile((dir_ / "host" / "journal.json").string(), "{}");
  auto next = makeService();
  next->restoreEarlierHostChanges();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"TunnelInit brask,host,brand,model,12.1",
                                                   "TunnelInit brask,host,brand,model,12.1"}));
  // Options now reach the engine as they come.
  next->setForce("", "on", [] {});
  EXPECT_EQ(recorded().back(), "ForceRouting=on");
}

// Self-update packages: signed tar archives.
class UpdatePackages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brask-update-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "content");
    fs::create_directories(dir_ / "bundle");
    writeFile((dir_ / "content" / "Brask.new").string(), "new program\n");
    package_ = (dir_ / "brask_mac.pkg").string();
    ASSERT_EQ(std::system(("tar -czf " + package_ + " -C " + (dir_ / "content").string() + " Brask.new").c_str()), 0);
    key_ = helper_test::makeUpdateKey();
  }
  void TearDown() override {
    EVP_PKEY_free(key_);
    for (auto* other : others_) EVP_PKEY_free(other);
    fs::remove_all(dir_);
  }
  EVP_PKEY* otherKey() { return others_.emplace_back(helper_test::makeUpdateKey()); }
  static void sign(const std::string& path, EVP_PKEY* key) { signFile(path, key); }
  helper::UpdatePackage updater() const {
    return helper::UpdatePackage((dir_ / "state" / "updates").string(), publicPem(key_), (dir_ / "bundle").string());
  }
  bool installedNew() const { return fs::exists(dir_ / "bundle" / "Brask.new"); }

  fs::path dir_;
  std::string package_;
  EVP_PKEY* key_ = nullptr;
  std::vector<EVP_PKEY*> others_;
};

TEST_F(UpdatePackages, SignedPackageIsUnpackedIntoTheBundle) {
  sign(package_, key_);
  EXPECT_EQ(updater().install(package_), std::nullopt);
  EXPECT_EQ(readFile((dir_ / "bundle" / "Brask.new").string()), "new program\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "state" / "updates"));  // the copies are gone
}

TEST_F(UpdatePackages, PackagesThatFailTheCheckInstallNothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* error;
  };
  const Case cases[] = {
      {"signed by another key", [this] { sign(package_, otherKey()); },
       "update: the package's signature is not valid"},
      {"changed after signing",
       [this] {
         sign(package_, key_);
         std::ofstream(package_, std::ios::app) << "x";
       },
       "update: the package's signature is not valid"},
      {"no signature", [this] { fs::remove(package_ + ".sig"); }, "update: cannot open"},
      {"a symbolic link",
       [this] {
         sign(package_, key_);
         fs::rename(package_, package_ + ".real");
         fs::create_symlink(package_ + ".real", package_);
       },
       "update: cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare();
    auto error = updater().install(package_);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind(c.error, 0), 0u) << *error;
    EXPECT_FALSE(installedNew());
    fs::remove_all(dir_);
  }
}

TEST_F(HelperDaemon, UpdateThroughTheHelperIsVerifiedThere) {
  InstalledHelper helper("update");
  EVP_PKEY* key = helper_test::makeUpdateKey();
  helper.installation.updatePublicKey = publicPem(key);
  fs::create_directories(helper.installation.installDir);
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  const std::string package = helper.dir + "/brask_mac.pkg";
  writeFile(helper.dir + "/Brask.new", "new\n");
  ASSERT_EQ(std::system(("tar -czf " + package + " -C " + helper.dir + " Brask.new").c_str()), 0);
  auto connection = connect(helper);
  auto update = [&] {
    std::optional<std::string> error = "no reply";
    callThrough(*connection, [&](xpc::KIVHelperProtocol& p, auto done) {
      p.inAppUpdateWithPath(package, ::getpid(), [&, done](std::optional<std::string> e) {
        error = e;
        done();
      });
    });
    return error;
  };
  EXPECT_EQ(update().value_or(""), "update: cannot open " + package + ".sig: No such file or directory");
  // Signed with the helper's key, it is installed.
  signFile(package, key);
  EVP_PKEY_free(key);
  EXPECT_EQ(update(), std::nullopt) << helper.log();
  EXPECT_EQ(readFile(helper.installation.installDir + "/Brask.new"), "new\n");
}

}  // namespace
