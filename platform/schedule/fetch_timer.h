#pragma once

#include <optional>
#include <string>

namespace schedule {

// The background-fetch schedule of one user: the package's systemd user
// timer "com.tamblor.app.background-fetch.timer", which runs
// "brask --background-fetch" every `fetchInterval` minutes. The interval
// lives in the user's drop-in of the timer, which systemd reads and, where
// no user systemd runs, the running program's own timer reads too.
struct FetchTimer {
  std::string systemctl = "/usr/bin/systemctl";
  // $XDG_CONFIG_HOME, else ~/.config.
  std::string configHome;
  // $XDG_RUNTIME_DIR; empty without a user session.
  std::string runtimeDir;

  // The paths of this process's user.
  static FetchTimer forThisUser();

  // Whether a systemd user manager runs for this user (its private socket exists).
  bool userSystemdRunning() const;
  std::string dropInPath() const;
  // The link that enabling the timer makes.
  std::string enabledLinkPath() const;
};

inline constexpr const char* kFetchTimerUnit = "com.tamblor.app.background-fetch.timer";
inline constexpr int kDefaultFetchMinutes = 15;

// The interval the drop-in names; kDefaultFetchMinutes without a drop-in
// or with one that cannot be read.
int fetchInterval(const FetchTimer& timer);

// Writes `minutes` (at least 1) to the drop-in when it names another value
// and, where a user systemd runs, reloads it and enables and starts the
// timer unless that was done already. Returns why something failed, or
// nothing.
std::optional<std::string> setFetchInterval(const FetchTimer& timer, int minutes);

}  // namespace schedule
