/*
 * Does the work of root: installs, starts, stops and removes the helper, and installs the
 * extension. An installation passes through staging, where the bundle's files are copied and
 * verified, and only those copies are then put in place. The helper's tool is placed last and
 * started either directly or through systemd. Steps return a reason on failure and nothing on
 * success, and the first failure ends the work with the earlier steps left as they are. The same
 * settings can also be turned into command-line arguments and back.
 */
#include "installer/helper_installation.h"

#include "installer/bundle_manifest.h"
#include "loader/root_chain.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace installer {
namespace fs = std::filesystem;

namespace {

// Ties a flag to the field it fills. `toArguments` and `fromArguments` walk the same tables, so a
// new row serves both directions.
struct Flag {
  const char* name;
  std::string HelperInstallation::*text;
};

const Flag kTextFlags[] = {
    {"--label", &HelperInstallation::label},
    {"--bundle", &HelperInstallation::bundleDir},
    {"--brask", &HelperInstallation::braskExecutable},
    {"--install-dir", &HelperInstallation::installDir},
};

// A pointer to a member cannot reach into the nested `paths`, so those fields need their own
// table.
const struct {
  const char* name;
  std::string HelperPaths::*text;
} kPathFlags[] = {
    {"--tool", &HelperPaths::toolPath},
    {"--state-dir", &HelperPaths::stateDir},
    {"--socket", &HelperPaths::socketPath},
};

// Reads errno when called, so nothing that could change it may come between the failing call and
// this one.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Copies `from` beside `to` and renames it into place, so that `to` is never
// half written and a running copy of the old file keeps its own inode.
std::optional<std::string> placeFile(const fs::path& from, const fs::path& to, mode_t mode) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  const fs::path temporary = to.string() + ".new";
  // Clears what an interrupted run left, or a link of that name, so that the copy starts with a
  // new file.
  fs::remove(temporary, error);
  if (!fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error))
    return "installer: copy " + from.string() + " to " + temporary.string() + ": " + error.message();
  // Owner and mode are set on the temporary file, so the final name never shows a file without
  // them. The staged copies are 0600, and chmod, unlike a creation mode, is not narrowed by the
  // umask.
  if (::chown(temporary.c_str(), 0, 0) != 0 || ::chmod(temporary.c_str(), mode) != 0)
    return errnoText("installer: owner of " + temporary.string());
  if (::rename(temporary.c_str(), to.c_str()) != 0) return errnoText("installer: rename to " + to.string());
  return std::nullopt;
}

std::optional<std::string> writeSettings(const HelperInstallation& in) {
  nlohmann::json settings = {
      {"socket", in.paths.socketPath},           {"allowed_uids", {in.allowedUid}},
      {"brask_executable", in.braskExecutable},  {"install_dir", in.installDir},
      {"update_public_key", in.updatePublicKey},
  };
  const fs::path path = fs::path(in.paths.stateDir) / kSettingsFile;
  const fs::path temporary = path.string() + ".new";
  {
    // The inner scope closes the stream, and so flushes it, before the rename below puts the file
    // in place.
    std::ofstream file(temporary, std::ios::trunc);
    file << settings.dump(2) << "\n";
    if (!file) return "installer: cannot write " + temporary.string();
  }
  // The mode is narrowed before the rename, so the settings never stand under their final name
  // readable by others.
  if (::chmod(temporary.c_str(), 0600) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
    return errnoText("installer: settings " + path.string());
  return std::nullopt;
}

// A root-only folder for the copies of one installation, removed with it.
class Staging {
 public:
  explicit Staging(const std::string& parent) : path_(parent + "/.staging-XXXXXX") {
    // mkdtemp replaces the X's in `path_` itself and makes the folder 0700. The parent must exist
    // already. On failure the path is emptied, which callers test while errno still holds the
    // reason.
    if (!::mkdtemp(path_.data())) path_.clear();
  }
  ~Staging() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes every missing folder of `dir` root's, 0755.
std::optional<std::string> makeRootFolders(const fs::path& dir) {
  std::error_code error;
  std::vector<fs::path> missing;
  // The missing folders are noted before they are made, from the deepest upwards, so that folders
  // which already existed keep their owner and mode. If only /usr/local exists,
  // /usr/local/libexec/PrivilegedHelperTools gives two entries: itself and libexec.
  for (fs::path at = dir; !at.empty() && !fs::exists(at, error); at = at.parent_path()) missing.push_back(at);
  fs::create_directories(dir, error);
  if (error) return "installer: " + dir.string() + ": " + error.message();
  for (const fs::path& made : missing)
    if (::chown(made.c_str(), 0, 0) != 0 || ::chmod(made.c_str(), 0755) != 0)
      return errnoText("installer: folder " + made.string());
  return std::nullopt;
}

// Needs no chmod of its own, because `makeStateDir` has closed the folder to other users. The
// rename lets a reader see the old version or the new one, not a part of it.
std::optional<std::string> writeVersionRecord(const std::string& stateDir, const std::string& version) {
  const fs::path path = fs::path(stateDir) / kVersionRecordFile;
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << version << "\n";
    if (!file) return "installer: cannot write " + temporary.string();
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return errnoText("installer: version record " + path.string());
  return std::nullopt;
}

std::optional<std::string> makeStateDir(const std::string& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return "installer: state folder " + dir + ": " + error.message();
  // Unlike `makeRootFolders`, this also applies to a folder that existed before, so one left open
  // to others is narrowed to 0700.
  if (::chown(dir.c_str(), 0, 0) != 0 || ::chmod(dir.c_str(), 0700) != 0)
    return errnoText("installer: state folder " + dir);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> startInstalledHelper(const HelperPaths& paths) {
  if (auto refused = loader::checkRootChain(paths.toolPath)) return "installer: the helper is not started: " + *refused;
  // The helper reports over this pipe. Once this process has closed its write end, a helper that
  // dies early makes the read return 0, which ends the wait before the deadline.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return errnoText("installer: pipe");
  const std::string log = (fs::path(paths.stateDir) / kLogFile).string();
  const std::string readyFd = "3";
  // All strings and the argument array are made before the fork, since allocating memory in the
  // child could deadlock if another thread held the allocator's lock. `argv` points into `words`,
  // which must stay unchanged.
  std::vector<std::string> words = {paths.toolPath, "--state-dir", paths.stateDir, "--ready-fd", readyFd};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child < 0) return errnoText("installer: fork");
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setsid();
    // The process in between exits at once, so the helper is adopted by init and, not being a
    // session leader, cannot gain a controlling terminal. If this fork fails, the same exit is
    // taken, and the closed pipe reports it as a helper that did not start.
    if (::fork() != 0) ::_exit(0);
    int in = ::open("/dev/null", O_RDONLY);
    // Appending keeps the output of earlier runs.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::dup2(ready[1], 3);  // dup2 clears close-on-exec on the copy
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  // The wait below collects the short-lived process in between, not the helper, so it does not
  // block for the helper's lifetime.
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string said;
  pollfd wait{ready[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The line may arrive in pieces, such as "rea" and "dy\n". The time left is worked out anew each
  // turn, which holds the whole wait to 10 s.
  while (said.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit, so an expired deadline must leave the
    // loop first.
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  // Searching backwards from position 0 tests only the start of the text: "ready\n" passes and
  // "not ready\n" does not.
  if (said.rfind("ready", 0) == 0) return std::nullopt;
  return "installer: the helper did not start (see " + log + ")";
}

// Gives eight pairs of flag and value, 16 words in all. Their order is free, as `fromArguments`
// looks them up by name.
std::vector<std::string> HelperInstallation::toArguments() const {
  std::vector<std::string> arguments;
  for (const auto& flag : kTextFlags) arguments.insert(arguments.end(), {flag.name, this->*flag.text});
  for (const auto& flag : kPathFlags) arguments.insert(arguments.end(), {flag.name, paths.*flag.text});
  arguments.insert(arguments.end(), {"--uid", std::to_string(allowedUid)});
  return arguments;
}

// Requires each of the eight flags and refuses others. Fields without a flag, such as the public
// keys, keep their defaults.
std::optional<HelperInstallation> HelperInstallation::fromArguments(const std::vector<std::string>& arguments,
                                                                    std::string& error) {
  HelperInstallation installation;
  std::map<std::string, std::string> given;
  // Reads the words in pairs, and a flag given twice keeps its last value. With three words only
  // the first pair is read, and the odd count is then refused.
  for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) given[arguments[i]] = arguments[i + 1];
  if (arguments.size() % 2 != 0) {
    error = "installer: every flag needs a value";
    return std::nullopt;
  }
  auto take = [&](const char* name, std::string& into) {
    auto found = given.find(name);
    if (found == given.end()) {
      error = std::string("installer: missing ") + name;
      return false;
    }
    into = found->second;
    // Taken flags leave the map, so whatever remains at the end is unknown.
    given.erase(found);
    return true;
  };
  for (const auto& flag : kTextFlags)
    if (!take(flag.name, installation.*flag.text)) return std::nullopt;
  for (const auto& flag : kPathFlags)
    if (!take(flag.name, installation.paths.*flag.text)) return std::nullopt;
  std::string uid;
  if (!take("--uid", uid)) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(uid.c_str(), &end, 10);
  // `end` marks the first character that was not read, so "12x" stops at the x and is refused.
  // Empty text also ends at a zero byte and needs its own test.
  if (uid.empty() || *end != '\0') {
    error = "installer: --uid must be a number";
    return std::nullopt;
  }
  installation.allowedUid = static_cast<uid_t>(value);
  if (!given.empty()) {
    error = "installer: unknown flag " + given.begin()->first;
    return std::nullopt;
  }
  return installation;
}

void stopInstalledHelper(const HelperPaths& paths) {
  std::ifstream file(fs::path(paths.stateDir) / kPidFile);
  long pid = 0;
  // No readable pid file means there is nothing to stop; 0, negative numbers and init's pid 1 are
  // never accepted.
  if (!(file >> pid) || pid <= 1) return;
  std::error_code error;
  const std::string running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  // A recycled pid of another program is left alone; the tool may have been
  // replaced already, which the kernel shows as " (deleted)".
  if (running != paths.toolPath && running != paths.toolPath + " (deleted)") return;
  // Once open, the handle keeps naming this one process, so the signals below cannot hit another
  // that later receives the same number.
  int handle = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (handle < 0) return;
  ::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0);
  // A pidfd becomes readable when its process exits, which gives a timed wait even for a process
  // that is not our child: up to 5 s after SIGTERM, then up to 1 s after SIGKILL.
  pollfd gone{handle, POLLIN, 0};
  if (::poll(&gone, 1, 5000) <= 0) ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
  ::poll(&gone, 1, 1000);
  ::close(handle);
}

std::optional<std::string> uninstallHelperTool(const HelperPaths& paths, const SystemdService& systemd) {
  if (::geteuid() != 0) return std::string("installer: must run as root");
  // The service comes first, and a failure here leaves the tool and its state in place. The
  // process must be stopped before the state folder goes, because its pid is recorded there.
  if (auto failure = removeHelperService(systemd, paths)) return failure;
  stopInstalledHelper(paths);
  std::error_code error;
  for (const std::string& file : {paths.toolPath, paths.socketPath})
    if (fs::remove(file, error); error) return "installer: cannot remove " + file + ": " + error.message();
  if (fs::remove_all(paths.stateDir, error); error)
    return "installer: cannot remove " + paths.stateDir + ": " + error.message();
  return std::nullopt;
}

std::optional<std::string> installHelperTool(const HelperInstallation& in) {
  if (::geteuid() != 0) return std::string("installer: must run as root");
  // Asked once, so that stopping and starting take the same route.
  const bool underSystemd = in.systemd.running();
  std::string unit;
  if (underSystemd) {
    // A path the unit cannot name is refused before anything changes.
    if (auto refused = helperUnitText(in.paths, unit)) return refused;
    stopHelperService(in.systemd);
  }
  // Done on both routes, since a helper started directly would be known only by its pid file.
  stopInstalledHelper(in.paths);
  if (auto failure = makeStateDir(in.paths.stateDir)) return failure;
  // Must follow `makeStateDir`, which creates the parent and shuts other users out. Every return
  // below removes the staging folder.
  const Staging staging(in.paths.stateDir);
  if (staging.path().empty()) return errnoText("installer: staging folder in " + in.paths.stateDir);
  BundleManifest manifest;
  if (auto refused = stageVerifiedFiles(in.bundleDir, {kBundledHelper, kBundledCore}, staging.path(),
                                        in.manifestPublicKey, manifest))
    return refused;
  const fs::path staged(staging.path());
  // The order matters: the engine, settings and version are in place before the tool, whose
  // existence means that the helper is installed. A first installation that fails earlier thus
  // does not look complete.
  if (auto failure = placeFile(staged / kBundledCore, fs::path(in.paths.stateDir) / kCoreFile, 0644)) return failure;
  if (auto failure = writeSettings(in)) return failure;
  if (auto failure = writeVersionRecord(in.paths.stateDir, manifest.version)) return failure;
  if (auto failure = makeRootFolders(fs::path(in.paths.toolPath).parent_path())) return failure;
  if (auto failure = placeFile(staged / kBundledHelper, in.paths.toolPath, 0755)) return failure;
  if (!underSystemd) return startInstalledHelper(in.paths);
  // `startInstalledHelper` makes this check itself; the systemd route needs it here, before the
  // service is enabled.
  if (auto refused = loader::checkRootChain(in.paths.toolPath))
    return "installer: the helper is not started: " + *refused;
  return enableHelperService(in.systemd, in.paths);
}

// The constants that name the files in the manifest also name them under `installRoot`, so the
// installed layout follows the bundle's.
std::string ExtensionInstallation::executable() const { return installRoot + "/" + kBundledExtension; }
std::string ExtensionInstallation::core() const { return installRoot + "/" + kBundledCore; }

std::optional<std::string> installExtension(const ExtensionInstallation& in) {
  if (::geteuid() != 0) return std::string("installer: must run as root");
  // A relative root would depend on the working directory of the process that runs as root.
  if (in.installRoot.empty() || in.installRoot[0] != '/')
    return "installer: " + in.installRoot + " is not an absolute path";
  const fs::path executable = in.executable(), core = in.core();
  // Making these two folders also creates `installRoot`, which must exist before the staging
  // folder can be made in it.
  for (const fs::path& folder : {executable.parent_path(), core.parent_path()})
    if (auto failure = makeRootFolders(folder)) return failure;
  const Staging staging(in.installRoot);
  if (staging.path().empty()) return errnoText("installer: staging folder in " + in.installRoot);
  BundleManifest manifest;
  if (auto refused = stageVerifiedFiles(in.bundleDir, {kBundledExtension, kBundledCore}, staging.path(),
                                        in.manifestPublicKey, manifest))
    return refused;
  const fs::path staged(staging.path());
  // The engine goes first, so a newly placed executable already finds its matching engine.
  if (auto failure = placeFile(staged / kBundledCore, core, 0644)) return failure;
  if (auto failure = placeFile(staged / kBundledExtension, executable, 0755)) return failure;
  // The chain is checked on the final paths, after both files are placed. A refusal leaves them
  // there, so a caller must not start the extension after a failure.
  for (const fs::path& placed : {executable, core})
    if (auto refused = loader::checkRootChain(placed.string()))
      return "installer: the installed extension: " + *refused;
  return std::nullopt;
}

}  // namespace installer
