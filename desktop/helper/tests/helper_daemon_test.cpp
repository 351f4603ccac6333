// The helper daemon as the installer starts it: peer checks, the engine it
// loads, and self-update packages; and its service in this process over a
// recording engine, to see the order in which it drives `core`.
#include "child_process.h"
#include "helper_service.h"
#include "helper_version.h"
#include "installed_helper.h"
#include "update_package.h"
#include "update_signing.h"

#include "installer/bundle_manifest.h"
#include "installer/linux_service_management.h"
#include "xpc/frame.h"
#include "xpc/unix_xpc_connection.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <utility>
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

// Makes one round trip and drops the two strings it returns; the result is what callThrough
// reports, empty after a success and otherwise the text that tells why the call failed.
std::string versionThrough(xpc::XPCConnection& connection) {
  return callThrough(connection, [](xpc::KIVHelperProtocol& p, auto done) {
    p.getVersionWithCompletion([done](std::string, std::string) { done(); });
  });
}

// Fixture for the tests that install and run the real daemon. It holds no state of its own: each
// test makes an InstalledHelper under a different name, and connect opens a client connection to
// that helper's socket.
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
  // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison, so 0755
  // also proves that none of them is set on this root-owned tool.
  EXPECT_EQ(tool.st_mode & 07777, 0755u);
  EXPECT_NE(helper.log().find("accepted"), std::string::npos);
}

TEST_F(HelperDaemon, ExitHelperEndsTheDaemon) {
  InstalledHelper helper("exit");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  auto connection = connect(helper);
  ASSERT_EQ(versionThrough(*connection), "");
  connection->remoteObjectProxyWithErrorHandler(nullptr)->exitHelper();
  // The call does not wait for the daemon's end, so the log is polled for main's last line, up to
  // 1000 times 10 ms, about 10 s. That line comes after listener.stop(), so the socket check below
  // does not race with it.
  for (int i = 0; i < 1000 && helper.log().find("stopped") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // main logs "exitHelper" only when sigwait returned SIGUSR1, so this line tells the requested
  // end apart from one by SIGTERM or SIGINT.
  EXPECT_NE(helper.log().find("stopping on exitHelper"), std::string::npos) << helper.log();
  EXPECT_FALSE(fs::exists(helper.installation.paths.socketPath));
}

// The uninstall path: the running helper ends, and its tool, state folder
// and socket are gone; a second uninstall finds nothing to do.
TEST_F(HelperDaemon, UninstallStopsAndRemovesTheHelper) {
  InstalledHelper helper("uninstall");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  const pid_t pid = helper.pid();
  // Checked before the kill below, which with signal 0 only asks whether a process exists: kill(0,
  // 0) addresses the caller's own process group and would succeed without any helper.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, 0), 0);
  const auto& paths = helper.installation.paths;
  // As root, "brask --uninstall-helper" does the work in its own process.
  installer::LinuxServiceManagement::Options root;
  root.installation = helper.installation;
  root.isRoot = [] { return true; };
  EXPECT_EQ(installer::LinuxServiceManagement(root).uninstallHelper(), std::nullopt);
  // The exe link is tested and not the folder: an ended process that nobody has waited for yet
  // keeps its /proc folder, but its exe link no longer resolves.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/exe"));
  for (const std::string& path : {paths.toolPath, paths.stateDir, paths.socketPath})
    EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_EQ(installer::uninstallHelperTool(paths, helper.installation.systemd), std::nullopt);
}

// Starts the unit's command as systemd does for a service of Type=notify:
// in a session of its own, with NOTIFY_SOCKET naming a datagram socket of
// ours. Gives the first message the helper sends there ("" after 30 s).
std::string startAsSystemdWould(const std::string& unitPath, const std::string& notifyPath, const std::string& log) {
  std::string command;
  std::ifstream unit(unitPath);
  for (std::string line; std::getline(unit, line);)
    if (line.rfind("ExecStart=", 0) == 0) command = line.substr(10);
  std::vector<std::string> words;
  // A plain split at white space is enough, with no handling of quotes, because the installer
  // refuses a tool path with a space, as the systemd test below checks.
  std::istringstream split(command);
  for (std::string word; split >> word;) words.push_back(word);
  if (words.empty()) return "";

  // Bound before the helper starts, so that its message waits in the socket's queue even when it
  // is sent before poll is reached.
  const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
  if (notify < 0 || ::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    // Reparented away from this test, as a service is not its starter's child.
    ::setsid();
    // The first child leads the new session and exits at once, its own child goes on to become the
    // helper, and the waitpid below collects only the first.
    if (::fork() != 0) ::_exit(0);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::waitpid(child, nullptr, 0);
  std::string message;
  pollfd wait{notify, POLLIN, 0};
  if (::poll(&wait, 1, 30000) == 1) {
    char buffer[512];
    const ssize_t n = ::recv(notify, buffer, sizeof buffer, 0);
    if (n > 0) message.assign(buffer, static_cast<std::size_t>(n));
  }
  ::close(notify);
  return message;
}

// Where systemd runs, the helper is its service: the installer writes the
// unit, reloads systemd, enables the unit and restarts it (a systemctl that
// records its calls stands in for systemd's own). Started from the unit's
// command as systemd starts it, the helper reports ready once it serves. A
// reinstall stops the service first; the uninstall disables it and removes
// the unit with the helper; a path the unit cannot name is refused.
TEST_F(HelperDaemon, UnderSystemdTheHelperIsAnEnabledService) {
  InstalledHelper helper("systemd");
  auto& systemd = helper.installation.systemd;
  // The test's own folder stands as the marker of a booted systemd, so the outcome does not depend
  // on whether systemd runs on this machine.
  systemd.bootedMarker = helper.dir;
  systemd.systemctl = helper.dir + "/systemctl";
  const std::string calls = helper.dir + "/systemctl.calls";
  // The script only appends its arguments, one line for each call. It starts and stops nothing,
  // which is why the unit's command is run by startAsSystemdWould further down.
  writeFile(systemd.systemctl, "#!/bin/sh\necho \"$*\" >> " + calls + "\n");
  fs::permissions(systemd.systemctl, fs::perms(0755));
  const std::string unit = systemd.unitPath();
  const auto& paths = helper.installation.paths;

  ASSERT_EQ(helper.install(), std::nullopt);
  // The order matters: systemd has to read its units again before enable and restart can see the
  // new one.
  EXPECT_EQ(readFile(calls),
            "daemon-reload\nenable com.tamblor.app.helper.service\nrestart com.tamblor.app.helper.service\n");
  struct stat unitFile {};
  ASSERT_EQ(::stat(unit.c_str(), &unitFile), 0);
  EXPECT_EQ(unitFile.st_uid, 0u);
  EXPECT_EQ(unitFile.st_mode & 07777, 0644u);
  const std::string text = readFile(unit);
  for (const std::string& line :
       std::vector<std::string>{"Type=notify", "Restart=on-failure", "WantedBy=multi-user.target",
                                "ExecStart=" + paths.toolPath + " --state-dir " + paths.stateDir})
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
  // Where the tool exists it must both exit with 0 and print nothing. The unit's path is handed to
  // sh as "$0", so the shell does not parse it as code, and 2>&1 brings the complaints into the
  // output that runProgram captures.
  if (fs::exists("/usr/bin/systemd-analyze")) {
    int status = -1;
    const std::string complaints =
        helper_test::runProgram({"/bin/sh", "-c", "/usr/bin/systemd-analyze verify \"$0\" 2>&1", unit}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(complaints, "");
  }

  const std::string ready = startAsSystemdWould(unit, helper.dir + "/notify", paths.stateDir + "/helper.log");
  EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready << helper.log();
  auto connection = connect(helper);
  EXPECT_EQ(versionThrough(*connection), "");
  // Kept to look for this process after the reinstall: the recording systemctl ends nothing, so
  // the old helper has to be ended by other means.
  const pid_t first = helper.pid();

  fs::remove(calls);
  ASSERT_EQ(helper.install(), std::nullopt);
  EXPECT_EQ(readFile(calls),
            "stop com.tamblor.app.helper.service\ndaemon-reload\nenable com.tamblor.app.helper.service\n"
            "restart com.tamblor.app.helper.service\n");
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first) + "/exe")) << "the reinstall replaced the running helper";

  fs::remove(calls);
  EXPECT_EQ(installer::uninstallHelperTool(paths, systemd), std::nullopt);
  EXPECT_EQ(readFile(calls), "disable --now com.tamblor.app.helper.service\ndaemon-reload\n");
  for (const std::string& path : {unit, paths.toolPath, paths.stateDir, paths.socketPath})
    EXPECT_FALSE(fs::exists(path)) << path;

  // In ExecStart a space separates words, % begins a specifier and $ a variable; the semicolon and
  // the relative path must be refused just the same.
  for (const char* unsafe : {"/opt/my helper", "/opt/%n", "/opt/$HOME", "/opt/a;b", "relative"}) {
    fs::remove(calls);
    helper.installation.paths.toolPath = unsafe;
    const auto refused = helper.install();
    ASSERT_TRUE(refused.has_value()) << unsafe;
    EXPECT_NE(refused->find("cannot be named in a systemd unit"), std::string::npos) << *refused;
    // The file of calls was removed just before, so its absence shows that the refusal came before
    // systemctl was run at all.
    EXPECT_FALSE(fs::exists(calls)) << unsafe;
  }
}

TEST_F(HelperDaemon, PeerWithAnotherUidIsRefusedBeforeAnyCall) {
  InstalledHelper helper("uid");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  const std::string socketPath = helper.installation.paths.socketPath;
  // The child becomes another user and speaks the protocol by hand: it must
  // get the refusal frame and nothing else.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The exit codes tell the steps apart: 10 for the change of ids, 11 for the connection, 12 for a
  // wrong answer. _exit ends the child without going on in the test or running the exit handlers
  // it has from the parent.
  if (child == 0) {
    // The group ids go first, since a process that has given up root may no longer change them.
    // Real, effective and saved ids are all set, so that no saved root id is left to return to.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    const std::string call = xpc::encodeFrame(R"({"id":1,"op":"getVersionWithCompletion:","args":[]})");
    // The helper may refuse and close before this call is sent. MSG_NOSIGNAL keeps that from
    // killing the child, and the result is ignored because the answer read below decides.
    [[maybe_unused]] ssize_t sent = ::send(s, call.data(), call.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[512];
    // The loop ends when the helper closes the connection or a read fails, so the test also relies
    // on the helper hanging up after a refusal.
    ssize_t n;
    while ((n = ::read(s, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    ::_exit(got.find("\"refused\":\"uid 65534 is not allowed\"") != std::string::npos &&
                    got.find("reply") == std::string::npos
                ? 0
                : 12);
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
  EXPECT_NE(
      why.find("refused by the helper: executable " + helper_test::selfExecutable() + " is not the installed program"),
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
  // main returns 1 when the settings fail to load, and std::system passes that on as a status
  // other than 0. A helper that accepted the file would go on serving, and this call would not
  // return.
  EXPECT_NE(std::system(command.c_str()), 0);
}

// The installer installs only what the bundle's signed manifest names, from
// its own root-only copies, and starts the helper only from a tool path
// whose every folder is root's alone.
TEST_F(HelperDaemon, InstallerRefusesAChangedBundleAndAnOpenToolFolder) {
  // Each case spoils one thing, in a fresh copy of the bundle or in the tool folder, and names a
  // piece of the refusal it expects.
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle, InstalledHelper& helper)> change;
    const char* refusal;
  };
  const Case cases[] = {
      {"the engine replaced by a user",
       [](const fs::path& bundle, InstalledHelper&) {
         std::ofstream(bundle / "Frameworks" / "libcore.so", std::ios::app) << "planted";
       },
       "Frameworks/libcore.so does not match the bundle's signed manifest; refused"},
      {"the helper replaced by a user",
       [](const fs::path& bundle, InstalledHelper&) {
         const fs::path tool = bundle / "Library" / "LaunchServices" / "com.tamblor.app.helper";
         fs::remove(tool);
         fs::copy_file("/bin/true", tool);
       },
       "com.tamblor.app.helper does not match the bundle's signed manifest; refused"},
      {"a manifest written by someone else",
       [](const fs::path& bundle, InstalledHelper&) {
         // A blank after the JSON leaves its meaning as it was, so only a signature over the exact
         // bytes can notice the change.
         std::ofstream(bundle / "Resources" / "Manifest.json", std::ios::app) << " ";
       },
       "is not signed by the update signing key; refused"},
      {"the engine a link to the real one",
       [](const fs::path& bundle, InstalledHelper&) {
         fs::remove(bundle / "Frameworks" / "libcore.so");
         // The link leads to the unchanged engine, whose contents would match the manifest, so it
         // is refused for being a link. The expected text is that of ELOOP, which open gives for a
         // link under O_NOFOLLOW.
         fs::create_symlink(BRASK_BUNDLE_DIR "/Frameworks/libcore.so", bundle / "Frameworks" / "libcore.so");
       },
       "libcore.so: Too many levels of symbolic links"},
      {"the tool folder group-writable",
       [](const fs::path&, InstalledHelper& helper) {
         const fs::path folder = fs::path(helper.installation.paths.toolPath).parent_path();
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms(0775));
       },
       "the helper is not started: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledHelper helper("tampered");
    const fs::path bundle = fs::path(helper.dir) / "source";
    for (const char* file : {installer::kBundledHelper, installer::kBundledCore, installer::kManifestFile,
                             installer::kManifestSignatureFile}) {
      fs::create_directories((bundle / file).parent_path());
      fs::copy_file(fs::path(BRASK_BUNDLE_DIR) / file, bundle / file);
    }
    helper.installation.bundleDir = bundle.string();
    c.change(bundle, helper);
    const auto refused = helper.install();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(c.refusal), std::string::npos) << *refused;
    EXPECT_EQ(helper.pid(), 0) << "the helper never ran";
    EXPECT_FALSE(fs::exists(helper.installation.paths.socketPath));
  }
}

// 2,000 connections of a user the helper does not serve, all held open at
// once, cost the helper no thread; the program is served meanwhile.
TEST_F(HelperDaemon, ManyRefusedPeersLeaveTheHelperBoundedAndServing) {
  InstalledHelper helper("flood");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  const std::string socketPath = helper.installation.paths.socketPath;
  // The kernel keeps one entry for each thread of a process in this folder, so counting the
  // entries counts the helper's threads.
  const std::string tasks = "/proc/" + std::to_string(helper.pid()) + "/task";
  auto threads = [&] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator(tasks)) ++count;
    return count;
  };
  const std::size_t before = threads();
  // Two pipes keep the processes in step: the child writes to ready once it has its refusals, then
  // waits on release until the parent has counted the threads and made its own call.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 2000 sockets can exceed the usual limit on open files. It is raised before the ids are
    // dropped, because a process without privileges may not raise its hard limit.
    rlimit files{4096, 4096};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(9);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    std::vector<int> open;
    for (int i = 0; i < 2000; ++i) {
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, socketPath.c_str());
      if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
      open.push_back(s);
    }
    // Every one of them has its refusal before the parent looks.
    for (int s : open) {
      char buffer[128];
      if (::read(s, buffer, sizeof buffer) <= 0) ::_exit(12);
    }
    [[maybe_unused]] ssize_t said = ::write(ready[1], "x", 1);
    char wait;
    [[maybe_unused]] ssize_t heard = ::read(release[0], &wait, 1);
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the flood did not get its refusals";
  // Counted before the parent connects, so that a thread serving the parent's own connection is
  // not taken for one of the flood's.
  const std::size_t during = threads();
  auto connection = connect(helper);
  EXPECT_EQ(versionThrough(*connection), "") << "the program is served during the flood";
  [[maybe_unused]] ssize_t sent = ::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LE(during, before) << "refused peers got threads";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(HelperDaemon, TheCallersEnginePathIsNeverLoaded) {
  InstalledHelper helper("core");
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  auto connection = connect(helper);
  // The path a caller sends is not what is loaded: a bogus one still works.
  std::string accessed;
  EXPECT_EQ(callThrough(*connection,
                        [&](xpc::KIVHelperProtocol& p, auto done) {
                          // access answers with three values while callThrough waits for done, so
                          // the answer is stored first and `accessed` is set by the time
                          // callThrough returns.
                          p.access("/tmp/not-a-core.so", [&, done](bool ok, std::string, std::string message) {
                            accessed = ok ? "ok" : message;
                            done();
                          });
                        }),
            "");
  EXPECT_EQ(accessed, "ok");
  EXPECT_EQ(callThrough(*connection,
                        [](xpc::KIVHelperProtocol& p, auto done) {
                          p.tunnelInit("/tmp/not-a-core.so", "brask", "host", "brand", "model", "12", done);
                        }),
            "");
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
  const nlohmann::json record = {{"system", "linux"},
                                 {"mode", "tunnel"},
                                 {"pid", 0},
                                 {"start", ""},
                                 {"changes",
                                  {{{"change", "server_route"},
                                    {"server", "198.51.100.7"},
                                    {"gateway", "192.0.2.1"},
                                    {"device", "brasknone0"},
                                    {"done", true}}}}};
  writeFile(folder + "/journal.json", record.dump());
  fs::permissions(folder + "/journal.json", fs::perms(0600));
  ASSERT_EQ(installer::startInstalledHelper(helper.installation.paths), std::nullopt) << helper.log();
  // main has earlier changes undone before it starts its listener, so a helper that serves has
  // already dealt with the journal.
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
    state_ = dir_;
    settings_.stateDir = dir_.string();
    service_ = makeService();
  }
  // The exit callback does nothing, so a service that is asked to end cannot stop the test
  // process; the log lines gather in log_ for the tests to search.
  std::unique_ptr<helper::HelperService> makeService() {
    return std::make_unique<helper::HelperService>(
        settings_, [] {}, [this](const std::string& line) { log_ += line + "\n"; });
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A service over a state folder of its own holding `core`: a library
  // stays loaded once mapped, so each engine needs its own path.
  void serveFrom(const std::string& name, const char* core, uid_t owner = 0) {
    state_ = dir_ / name;
    fs::create_directories(state_);
    fs::permissions(state_, fs::perms(0700));
    fs::copy_file(core, state_ / "libcore.so", fs::copy_options::overwrite_existing);
    fs::permissions(state_ / "libcore.so", fs::perms(0644));
    if (owner != 0) {
      ASSERT_EQ(::chown((state_ / "libcore.so").c_str(), owner, owner), 0);
    }
    settings_.stateDir = state_.string();
    service_ = std::make_unique<helper::HelperService>(
        settings_, [] {}, [this](const std::string& line) { log_ += line + "\n"; });
  }
  bool loaded() const {
    // RTLD_NOLOAD gives a handle only when the library is mapped already and null otherwise, so
    // asking does not itself load the engine. A handle counts as one more reference, which dlclose
    // gives back.
    void* core = ::dlopen((state_ / "libcore.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (core) ::dlclose(core);
    return core != nullptr;
  }

  // Asks the copy of the engine that the service has loaded for the calls it received. Where
  // RecordedCalls is not found the list is empty, which the tests read as no call made.
  std::vector<std::string> recorded() {
    void* core = ::dlopen((state_ / "libcore.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* calls = reinterpret_cast<std::vector<std::string> (*)()>(::dlsym(core, "RecordedCalls"));
    return calls ? calls() : std::vector<std::string>{};
  }

  fs::path dir_;
  fs::path state_;
  helper::HelperSettings settings_;
  std::unique_ptr<helper::HelperService> service_;
  std::string log_;
};

TEST_F(HelperOverRecordingCore, SettingsBecomeEngineOptionsAfterTunnelInitAndRunModesFollow) {
  auto done = [] {};
  // The empty first argument is the engine path a caller may send. setRule and setToken come
  // before tunnelInit on purpose, so their options have to be held back until the engine is
  // initialised.
  service_->setRule("", "(a|b)\\.test", done);
  service_->setToken("", "brask", "u-1", "secret-token-42", "dev-9", "1.0.0", done);
  service_->tunnelInit("", "brask", "host", "brand", "model", "12.1", done);
  service_->setHive("", "198.18.0.1", "8443", "hive.test", "tls", "6400", "0", "off", done);
  service_->setForce("", "on", done);
  service_->iosOn("", "7", "hide", false, done);
  // One call can become several options: setToken gives App, UID, Token, Device and Version, in
  // the order of its arguments. iosOn gives TLSMode and DNSMode, then the loop's start and
  // TunnelOn, because its last argument, false, picks the tunnel.
  const std::vector<std::string> expected = {
      "TunnelInit brask,host,brand,model,12.1",
      // What came before TunnelInit is applied right after it, in order.
      "DomainRules=(a|b)\\.test", "App=brask", "UID=u-1", "Token=secret-token-42", "Device=dev-9", "Version=1.0.0",
      "HiveIP=198.18.0.1", "HivePort=8443", "Hive=hive.test", "DNSProtocol=tls", "LinkupLimit=6400", "LinkdownLimit=0",
      "IPv6=off", "ForceRouting=on", "TLSMode=7", "DNSMode=hide", "TunnelAndProxyNewLoopWithoutStatus", "TunnelOn"};
  EXPECT_EQ(recorded(), expected);

  // On again in the same mode changes nothing; the other mode switches.
  service_->iosOn("", "7", "hide", false, done);
  service_->iosOn("", "7", "hide", true, done);
  service_->iosOff("", done);
  service_->iosOff("", done);
  const std::vector<std::string> all = recorded();
  std::vector<std::string> tail(all.begin() + static_cast<long>(expected.size()), all.end());
  // The repeated iosOn sends only its two options. The one with true sends them again, then
  // TunnelOff before ProxyOn, so the tunnel is off before the proxy goes on, and the loop is not
  // started a second time. The first iosOff gives ProxyOff, the second nothing.
  EXPECT_EQ(tail, (std::vector<std::string>{"TLSMode=7", "DNSMode=hide", "TLSMode=7", "DNSMode=hide", "TunnelOff",
                                            "ProxyOn", "ProxyOff"}));
  EXPECT_EQ(log_.find("secret-token-42"), std::string::npos);
  EXPECT_NE(log_.find("option Token = [redacted]"), std::string::npos);
}

// An engine without every function the helper calls is refused when it
// loads, with what it lacks, and nothing of it is ever called.
TEST_F(HelperOverRecordingCore, PartialEngineIsRefusedWhenItLoads) {
  serveFrom("partial", DIRECT_RECORDING_CORE_PATH);
  std::string message;
  // access reports the refusal in its message, whereas tunnelInit below, whose completion takes no
  // error, throws a HelperFailure.
  service_->access("", [&](bool ok, std::string, std::string text) { message = ok ? "ok" : text; });
  EXPECT_EQ(message, "engine " + (state_ / "libcore.so").string() +
                         " is incomplete: it has no TunnelAndProxyNewLoopWithoutStatus, ProxyOn, ProxyOff");
  EXPECT_THROW(service_->tunnelInit("", "brask", "host", "brand", "model", "12.1", [] {}), xpc::HelperFailure);
  EXPECT_TRUE(recorded().empty()) << "nothing of the refused engine is called";
}

// As root the engine copy is loaded only from a chain root alone can change.
TEST_F(HelperOverRecordingCore, EngineAnotherUserCouldChangeIsNeverLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "the chain is checked when the helper is root";
  serveFrom("users", RECORDING_CORE_PATH, 65534);
  EXPECT_THROW(service_->tunnelInit("", "brask", "host", "brand", "model", "12.1", [] {}), xpc::HelperFailure);
  EXPECT_NE(log_.find("libcore.so is not owned by root"), std::string::npos) << log_;
  // This asks for more than an empty list of calls: a library's initialisers run as part of
  // loading it, before any function is called.
  EXPECT_FALSE(loaded()) << "none of its code ran";
}

TEST_F(HelperOverRecordingCore, IosOnBeforeTunnelInitIsRefused) {
  // An option that comes early is held back for later, but turning the tunnel on early is refused
  // outright.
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
  // Even an empty JSON object counts: the engine is started because the journal is there, not
  // because of changes listed in it.
  writeFile((dir_ / "host" / "journal.json").string(), "{}");
  // The second service plays the helper started after the first one's death. Both use the same
  // library path, so their calls add up in one list, which is why TunnelInit is expected twice.
  auto next = makeService();
  next->restoreEarlierHostChanges();
  EXPECT_EQ(recorded(), (std::vector<std::string>{"TunnelInit brask,host,brand,model,12.1",
                                                  "TunnelInit brask,host,brand,model,12.1"}));
  // Options now reach the engine as they come.
  next->setForce("", "on", [] {});
  EXPECT_EQ(recorded().back(), "ForceRouting=on");
}

// Self-update packages: signed tar archives of a bundle.
class UpdatePackages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brask-update-" + std::to_string(::getpid()));
    // Emptied first because one test runs SetUp again for each of its cases, and each needs the
    // same start: version 1 installed, version 2 packed, no signature yet.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "content" / "Resources");
    fs::create_directories(dir_ / "bundle" / "Resources");
    fs::create_directories(dir_ / "state");
    fs::permissions(dir_ / "state", fs::perms(0700));
    writeFile((dir_ / "content" / "Brask.new").string(), "new program\n");
    setVersion(dir_ / "content", "2");
    setVersion(dir_ / "bundle", "1");
    package_ = (dir_ / "brask_mac.pkg").string();
    pack();
    key_ = helper_test::makeUpdateKey();
  }
  void TearDown() override {
    // exchange leaves key_ null, so a second TearDown, run by gtest after a loop over cases, frees
    // nothing twice; EVP_PKEY_free accepts null.
    EVP_PKEY_free(std::exchange(key_, nullptr));
    for (auto* other : others_) EVP_PKEY_free(other);
    others_.clear();
    fs::remove_all(dir_);
  }
  static void setVersion(const fs::path& bundle, const std::string& version) {
    writeFile((bundle / "Resources" / "Info.json").string(), nlohmann::json{{"CFBundleVersion", version}}.dump());
  }
  // Packs the content folder (with `extra` words for tar) into the package.
  void pack(const std::string& extra = "") {
    fs::remove(package_);
    // Packing "." makes the member names begin with "./", which the transforms and the expected
    // messages below rely on. The archive is a new file each time, so it has to be signed again
    // after a pack.
    ASSERT_EQ(std::system(("tar -czf " + package_ + " " + extra + " -C " + (dir_ / "content").string() + " .").c_str()),
              0);
  }
  EVP_PKEY* otherKey() { return others_.emplace_back(helper_test::makeUpdateKey()); }
  static void sign(const std::string& path, EVP_PKEY* key) { signFile(path, key); }
  // Made anew for each use over the same folders, so what one install leaves for the next, such as
  // the version record, is kept on disk.
  helper::UpdatePackage updater() const {
    return helper::UpdatePackage((dir_ / "state" / "updates").string(), publicPem(key_), (dir_ / "bundle").string(),
                                 (dir_ / "state" / "bundle-version").string());
  }
  std::optional<std::string> install(helper::UpdatePackage::Caller caller = {::getuid(), ::getgid()}) const {
    return updater().install(package_, caller);
  }
  bool installedNew() const { return fs::exists(dir_ / "bundle" / "Brask.new"); }
  bool nothingLeftInUpdates() const {
    return !fs::exists(dir_ / "state" / "updates") || fs::is_empty(dir_ / "state" / "updates");
  }

  fs::path dir_;
  std::string package_;
  EVP_PKEY* key_ = nullptr;
  std::vector<EVP_PKEY*> others_;
};

TEST_F(UpdatePackages, SignedNewerPackageIsMovedIntoTheBundle) {
  sign(package_, key_);
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(readFile((dir_ / "bundle" / "Brask.new").string()), "new program\n");
  EXPECT_EQ(helper::bundleVersionIn((dir_ / "bundle" / "Resources" / "Info.json").string()), "2");
  EXPECT_EQ(readFile((dir_ / "state" / "bundle-version").string()), "2\n");
  EXPECT_TRUE(nothingLeftInUpdates()) << "the copies and the staging folder are gone";
  // The same package again, or an older one, is a replay: refused, whatever
  // the user has since written into the bundle's own Info.json.
  setVersion(dir_ / "bundle", "0");
  EXPECT_EQ(install(), "update: the package's version 2 is not newer than the installed version 2");
  setVersion(dir_ / "content", "3");
  pack();
  sign(package_, key_);
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(updater().installedVersion(), "3");
}

TEST_F(UpdatePackages, PackagesThatFailTheCheckInstallNothing) {
  // SetUp leaves the package unsigned, so a case that is meant to get past the signature check
  // signs it in prepare, after any repacking.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* error;
  };
  const Case cases[] = {
      {"signed by another key", [this] { sign(package_, otherKey()); }, "update: the package's signature is not valid"},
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
         // The signature stays beside the link and the target is the signed package itself, so the
         // link is the sole reason to refuse.
         fs::rename(package_, package_ + ".real");
         fs::create_symlink(package_ + ".real", package_);
       },
       "update: cannot open"},
      {"an older version",
       [this] {
         setVersion(dir_ / "content", "0.9");
         pack();
         sign(package_, key_);
       },
       "update: the package's version 0.9 is not newer than the installed version 1"},
      {"the same version",
       [this] {
         // 1.0 and 1 count as the same version, so a missing part is taken as 0. Compared as text,
         // "1.0" would sort after "1" and pass as newer.
         setVersion(dir_ / "content", "1.0");
         pack();
         sign(package_, key_);
       },
       "update: the package's version 1.0 is not newer than the installed version 1"},
      {"no version",
       [this] {
         fs::remove(dir_ / "content" / "Resources" / "Info.json");
         pack();
         sign(package_, key_);
       },
       "update: the package has no version"},
      {"a member that is a symbolic link",
       [this] {
         // Once unpacked, such a link would send later members under Frameworks/ to wherever it
         // points, so the member is refused for its type.
         fs::create_symlink("/etc/shadow", dir_ / "content" / "Frameworks");
         pack();
         sign(package_, key_);
       },
       "update: the package member ./Frameworks is a symbolic link"},
      {"a member with an absolute name",
       [this] {
         // --absolute-names keeps tar from stripping the leading slash, and the transform gives
         // Brask.new a name outside the bundle.
         pack("--absolute-names --transform 's,^\\./Brask.new,/tmp/brask-planted,'");
         sign(package_, key_);
       },
       "update: the package member /tmp/brask-planted has an absolute name"},
      {"a member that goes up a folder",
       [this] {
         // Followed from the bundle folder, this name leads out of Resources and then out of the
         // bundle, to dir_/escaped, which the loop below looks for.
         pack("--transform 's,^\\./Brask.new,Resources/../../escaped,'");
         sign(package_, key_);
       },
       "update: the package member Resources/../../escaped goes up a folder"},
      {"a symbolic link planted in the bundle",
       [this] {
         fs::create_directories(dir_ / "elsewhere");
         // The package is a good one here and the trap is in its target: the bundle's Resources
         // becomes a link, through which the package's Resources/Info.json would be written into
         // elsewhere.
         fs::remove_all(dir_ / "bundle" / "Resources");
         fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "bundle" / "Resources");
         sign(package_, key_);
       },
       "is a symbolic link; the update is refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once before the test and TearDown once after it; the calls in this loop
    // give each case a folder, a package and a key of its own.
    SetUp();
    c.prepare();
    auto error = install();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    EXPECT_EQ(error->rfind("update: ", 0), 0u) << *error;
    EXPECT_FALSE(installedNew());
    EXPECT_FALSE(fs::exists("/tmp/brask-planted"));
    EXPECT_FALSE(fs::exists(dir_ / "escaped"));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "Info.json")) << "nothing is written through a planted link";
    EXPECT_TRUE(nothingLeftInUpdates());
    TearDown();
  }
}

// The package is read with the asking user's rights: what that user cannot
// read is refused, and a file in a folder the user cannot enter gets the
// same answer whether it exists or not.
TEST_F(UpdatePackages, PackageIsReadWithTheAskingUsersRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper reads as another user only when it is root";
  sign(package_, key_);
  const helper::UpdatePackage::Caller nobody{65534, 65534};
  EXPECT_EQ(install(nobody), std::nullopt) << "a package every user may read";
  // Version 2 is installed by now, so the package has to be 3 to be turned away for its
  // permissions and not for its version.
  setVersion(dir_ / "content", "3");
  pack();
  sign(package_, key_);
  // Root could read a file of mode 0600, so "Permission denied" shows that the file is opened with
  // the caller's rights.
  fs::permissions(package_, fs::perms(0600));
  EXPECT_EQ(install(nobody), "update: cannot open " + package_ + ": Permission denied");
  fs::create_directories(dir_ / "private");
  fs::permissions(dir_ / "private", fs::perms(0700));
  const std::string hidden = (dir_ / "private" / "brask_mac.pkg").string();
  fs::copy_file(package_, hidden);
  const helper::UpdatePackage updates = updater();
  EXPECT_EQ(updates.install(hidden, nobody), "update: cannot open " + hidden + ": Permission denied");
  // With root's rights a missing file would give "No such file or directory" and so tell the
  // caller what a closed folder holds.
  const std::string absent = (dir_ / "private" / "absent.pkg").string();
  EXPECT_EQ(updates.install(absent, nobody), "update: cannot open " + absent + ": Permission denied");
  EXPECT_EQ(updater().installedVersion(), "2");
}

TEST_F(HelperDaemon, UpdateThroughTheHelperIsVerifiedThere) {
  InstalledHelper helper("update");
  EVP_PKEY* key = helper_test::makeUpdateKey();
  // The helper takes its key from the settings written at install, so it has to be set first; the
  // private half stays in this process for signing.
  helper.installation.updatePublicKey = publicPem(key);
  fs::create_directories(helper.installation.installDir);
  ASSERT_EQ(helper.install(), std::nullopt) << helper.log();
  const std::string package = helper.dir + "/brask_mac.pkg";
  writeFile(helper.dir + "/Brask.new", "new\n");
  ASSERT_EQ(std::system(("tar -czf " + package + " -C " + helper.dir + " Brask.new").c_str()), 0);
  auto connection = connect(helper);
  auto update = [&] {
    // Filled in beforehand, so that a callback that never comes is not taken for a success, which
    // is an empty optional.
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
  // Signed, but without a version.
  signFile(package, key);
  // The signature holds now, so the check goes on to the version; this archive has only Brask.new
  // at its top and no Resources/Info.json.
  EXPECT_EQ(update().value_or(""), "update: the package has no version (Resources/Info.json \"CFBundleVersion\")");
  // Signed with the helper's key and newer, it is installed.
  fs::create_directories(helper.dir + "/content/Resources");
  fs::rename(helper.dir + "/Brask.new", helper.dir + "/content/Brask.new");
  writeFile(helper.dir + "/content/Resources/Info.json", R"({"CFBundleVersion": "2"})");
  ASSERT_EQ(std::system(("tar -czf " + package + " -C " + helper.dir + "/content .").c_str()), 0);
  signFile(package, key);
  // The last signature is made, so the key can go before the update runs: the helper checks with
  // the public text it got at install.
  EVP_PKEY_free(key);
  EXPECT_EQ(update(), std::nullopt) << helper.log();
  EXPECT_EQ(readFile(helper.installation.installDir + "/Brask.new"), "new\n");
}

}  // namespace
