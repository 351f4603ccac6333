/*
 * Reads and sets how often a systemd user timer starts the fetch, through a drop-in file that
 * overrides the timer unit's own values. Setting writes the drop-in if its text differs, then has
 * a running user manager reload and enable the timer. Reading parses the same drop-in and falls
 * back to the default. Errors come back as text, and an empty optional means success.
 */
#include "schedule/fetch_timer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace schedule {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset.
std::string environmentOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The text is compared as a whole with the file on disk, so any change of wording here makes
// existing drop-ins count as changed. The "min" suffix is what fetchInterval expects.
std::string dropInText(int minutes) {
  // The empty assignments clear the package's own values before ours.
  const std::string span = std::to_string(minutes) + "min";
  return "# Written by Brask: the configuration's update interval.\n[Timer]\nOnStartupSec=\nOnStartupSec=" + span +
         "\nOnUnitActiveSec=\nOnUnitActiveSec=" + span + "\n";
}

// An absent file gives no value, while an empty one gives an empty string.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::optional<std::string> runUserSystemctl(const FetchTimer& timer, std::vector<std::string> arguments) {
  std::vector<std::string> words = {timer.systemctl, "--user"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which must not change or go away until the spawn is done.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn does not search PATH, so `systemctl` has to be a path to the program.
  if (int error = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
    return "cannot run " + timer.systemctl + ": " + std::strerror(error);
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  std::string joined;
  for (const auto& argument : arguments) joined += " " + argument;
  // A child that did not exit normally, such as one killed by a signal, is reported as -1.
  return "systemctl --user" + joined + " ended with status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

FetchTimer FetchTimer::forThisUser() {
  FetchTimer timer;
  timer.configHome = environmentOr("XDG_CONFIG_HOME", environmentOr("HOME", "/") + "/.config");
  timer.runtimeDir = environmentOr("XDG_RUNTIME_DIR", "");
  return timer;
}

bool FetchTimer::userSystemdRunning() const {
  // The user's manager is taken to run when its private socket exists; with no runtime directory
  // the answer is no.
  struct stat status {};
  return !runtimeDir.empty() && ::stat((runtimeDir + "/systemd/private").c_str(), &status) == 0 &&
         S_ISSOCK(status.st_mode);
}

std::string FetchTimer::dropInPath() const {
  return configHome + "/systemd/user/" + kFetchTimerUnit + ".d/interval.conf";
}

std::string FetchTimer::enabledLinkPath() const {
  return configHome + "/systemd/user/timers.target.wants/" + kFetchTimerUnit;
}

int fetchInterval(const FetchTimer& timer) {
  const std::optional<std::string> text = readFile(timer.dropInPath());
  if (!text) return kDefaultFetchMinutes;
  // The last value given is the one systemd keeps.
  int minutes = kDefaultFetchMinutes;
  std::istringstream lines(*text);
  const std::string key = "OnUnitActiveSec=";
  for (std::string line; std::getline(lines, line);) {
    // Skips the empty assignment that only clears earlier values.
    if (line.rfind(key, 0) != 0 || line.size() == key.size()) continue;
    const std::string value = line.substr(key.size());
    char* end = nullptr;
    const long parsed = std::strtol(value.c_str(), &end, 10);
    // Everything after the digits must be exactly "min", and the value must lie between 1 minute
    // and a day: "90min" gives 90, while "2h" or "0min" leaves the value found so far.
    if (parsed >= 1 && parsed <= 24 * 60 && std::string(end) == "min") minutes = static_cast<int>(parsed);
  }
  return minutes;
}

std::optional<std::string> setFetchInterval(const FetchTimer& timer, int minutes) {
  // Zero and negative intervals become one minute.
  minutes = std::max(minutes, 1);
  const std::string path = timer.dropInPath();
  const std::string text = dropInText(minutes);
  // An absent file also counts as changed, since an empty optional differs from any string.
  const bool changed = readFile(path) != text;
  if (changed) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (error) return "cannot make " + fs::path(path).parent_path().string() + ": " + error.message();
    // Written beside the target and renamed over it, so a reader finds the old text or the new
    // one. The inner block closes the stream before the rename.
    const std::string temporary = path + ".new";
    {
      std::ofstream file(temporary, std::ios::trunc);
      file << text;
      if (!file.flush()) return "cannot write " + temporary;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) return "cannot write " + path + ": " + std::strerror(errno);
  }
  // Without a running user manager the written file is all that can be done, and that counts as
  // success.
  if (!timer.userSystemdRunning()) return std::nullopt;
  // The manager has to read the new drop-in before the timer is enabled and started.
  if (changed) {
    if (auto failure = runUserSystemctl(timer, {"daemon-reload"})) return failure;
  }
  std::error_code error;
  // With the text unchanged and the link in place, systemctl is not run at all. The link itself is
  // checked, not whether its target exists.
  if (changed || !fs::is_symlink(timer.enabledLinkPath(), error)) {
    if (auto failure = runUserSystemctl(timer, {"enable", "--now", kFetchTimerUnit})) return failure;
  }
  return std::nullopt;
}

}  // namespace schedule
