/*
 * Manages the helper's systemd unit: builds its text, installs and starts it, stops it, and
 * removes it again. Work on the service goes through runSystemctl, which waits for each command
 * and turns a bad ending into a message. The ExecStart line ties installation and removal
 * together, because a unit is recognised as the helper's own by that line alone. No state is kept
 * between calls; what is installed is read from the file system each time.
 */
#include "installer/systemd_service.h"

#include "installer/helper_installation.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace installer {
namespace fs = std::filesystem;

namespace {

// Characters that stand for themselves in a unit's ExecStart: anything else
// (white space, quotes, "%" specifiers, "$" variables, "\" escapes, ";")
// would change what systemd runs.
bool plainUnitPath(const std::string& path) {
  // Relative and empty paths are refused too. The explicit ranges keep the answer independent of
  // the locale; for example "/opt/My App/helper" fails at its space.
  if (path.empty() || path[0] != '/') return false;
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '_' || c == '-' || c == '+' || c == '@' || c == ':' || c == ',';
    if (!plain) return false;
  }
  return true;
}

// This line is both written into the unit and searched for by unitRunsHelper. If its form changes,
// units installed earlier no longer match and removeHelperService leaves them in place.
std::string execStartOf(const HelperPaths& paths) {
  return "ExecStart=" + paths.toolPath + " --state-dir " + paths.stateDir;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

// lstat does not follow links, so a symbolic link at the marker's path does not count as a running
// systemd.
bool SystemdService::running() const {
  struct stat marker {};
  return ::lstat(bootedMarker.c_str(), &marker) == 0 && S_ISDIR(marker.st_mode);
}

std::string SystemdService::unitPath() const { return (fs::path(unitDir) / kHelperUnit).string(); }

std::optional<std::string> helperUnitText(const HelperPaths& paths, std::string& text) {
  // Both paths are checked before text is assigned, so a refusal leaves the caller's string as it
  // was.
  for (const std::string* path : {&paths.toolPath, &paths.stateDir})
    if (!plainUnitPath(*path))
      return "installer: " + *path + " cannot be named in a systemd unit (only letters, digits and / . _ - + @ : ,)";
  text =
      "# The privileged helper of Brask, written by its installer (helper-installer),\n"
      "# which also removes it when the helper is uninstalled.\n"
      "[Unit]\n"
      "Description=Brask privileged helper\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "# The helper tells systemd it is ready once its socket listens.\n"
      "Type=notify\n" +
      execStartOf(paths) +
      "\n"
      "Restart=on-failure\n"
      "RestartSec=2\n"
      "# SIGTERM goes to the helper alone, which undoes its host changes and\n"
      "# waits for the commands it runs for that.\n"
      "KillMode=mixed\n"
      "TimeoutStopSec=15\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return std::nullopt;
}

bool unitRunsHelper(const std::string& unitPath, const HelperPaths& paths) {
  std::ifstream unit(unitPath);
  const std::string wanted = execStartOf(paths);
  // The whole line must be equal, so a trailing space or an added option is no match. A unit that
  // cannot be opened yields no lines and therefore false.
  for (std::string line; std::getline(unit, line);)
    if (line == wanted) return true;
  return false;
}

std::optional<std::string> runSystemctl(const SystemdService& systemd, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {systemd.systemctl};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (int error = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
    return "installer: cannot run " + systemd.systemctl + ": " + std::strerror(error);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return "installer: systemctl " + joined(arguments) + " ended with status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

std::optional<std::string> enableHelperService(const SystemdService& systemd, const HelperPaths& paths) {
  std::string text;
  if (auto refused = helperUnitText(paths, text)) return refused;
  std::error_code error;
  // Only a folder created here has its mode set, which makes it 0755 whatever the umask; an
  // existing one keeps its mode.
  if (!fs::exists(systemd.unitDir, error)) {
    fs::create_directories(systemd.unitDir, error);
    if (error) return "installer: " + systemd.unitDir + ": " + error.message();
    ::chmod(systemd.unitDir.c_str(), 0755);
  }
  const std::string path = systemd.unitPath();
  const std::string temporary = path + ".new";
  {
    std::ofstream unit(temporary, std::ios::trunc);
    unit << text;
    if (!unit) return "installer: cannot write " + temporary;
  }
  // Owner and mode are set while the file still has its temporary name. The rename stays within
  // one folder, so it replaces an older unit in a single step.
  if (::chown(temporary.c_str(), 0, 0) != 0 || ::chmod(temporary.c_str(), 0644) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0)
    return "installer: unit " + path + ": " + std::strerror(errno);
  // The order matters: systemd has to reread its units before it can enable and start the new one.
  // restart also starts a service that was stopped. The first failure ends the sequence and leaves
  // the unit file installed.
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"daemon-reload"}, {"enable", kHelperUnit}, {"restart", kHelperUnit}})
    if (auto failure = runSystemctl(systemd, step)) return *failure + " (see journalctl -u " + kHelperUnit + ")";
  return std::nullopt;
}

void stopHelperService(const SystemdService& systemd) {
  std::error_code error;
  if (!fs::exists(systemd.unitPath(), error)) return;
  if (auto failure = runSystemctl(systemd, {"stop", kHelperUnit})) std::fprintf(stderr, "%s\n", failure->c_str());
}

std::optional<std::string> removeHelperService(const SystemdService& systemd, const HelperPaths& paths) {
  const std::string path = systemd.unitPath();
  std::error_code error;
  // A missing unit and one with a different ExecStart both count as nothing to remove, which is
  // reported as success.
  if (!fs::exists(path, error) || !unitRunsHelper(path, paths)) return std::nullopt;
  // Without a running systemd, disable still removes the unit's links.
  const bool running = systemd.running();
  std::vector<std::string> disable = {"disable"};
  if (running) disable.push_back("--now");
  disable.push_back(kHelperUnit);
  // A failed disable is only printed, so the unit file is still removed below.
  if (auto failure = runSystemctl(systemd, disable)) std::fprintf(stderr, "%s\n", failure->c_str());
  if (fs::remove(path, error); error) return "installer: cannot remove " + path + ": " + error.message();
  // The reload comes after the removal so that systemd forgets the unit. Its failure is returned
  // although the file is already gone.
  if (running) return runSystemctl(systemd, {"daemon-reload"});
  return std::nullopt;
}

}  // namespace installer
