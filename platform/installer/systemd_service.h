#pragma once

#include <optional>
#include <string>
#include <vector>

namespace installer {

struct HelperPaths;

// The helper as a system service where systemd is the init system: the unit
// "com.tamblor.app.helper.service" starts it at boot (so host changes an
// earlier run left are undone before anyone connects) and again after a
// crash. Where systemd does not run (containers, the tests' namespaces) the
// installer starts the helper itself.
//
// The paths are set in code only, never from the installer tool's
// arguments: whoever runs the tool cannot choose what root runs.
struct SystemdService {
  std::string systemctl = "/usr/bin/systemctl";
  // Where the local administrator's units live.
  std::string unitDir = "/etc/systemd/system";
  // Exists while systemd runs as the init system (the test of sd_booted).
  std::string bootedMarker = "/run/systemd/system";

  bool running() const;
  std::string unitPath() const;
};

inline constexpr const char* kHelperUnit = "com.tamblor.app.helper.service";

// The unit that runs the helper at `paths`, or why it cannot be written: a
// path with characters the unit syntax would interpret (white space, "%",
// "$", "\", quotes, ";") is refused rather than escaped.
std::optional<std::string> helperUnitText(const HelperPaths& paths, std::string& text);

// Whether the unit file at `unitPath` is the one written for `paths` (its
// ExecStart runs that tool), so that an uninstall never removes a unit it
// did not write.
bool unitRunsHelper(const std::string& unitPath, const HelperPaths& paths);

// Runs systemctl with `arguments`, waiting for its end. Returns why it
// failed, or nothing.
std::optional<std::string> runSystemctl(const SystemdService& systemd, const std::vector<std::string>& arguments);

// Writes the helper's unit (root, 0644), reloads systemd, enables the unit
// and restarts it; the helper tells systemd it is ready once its socket
// listens, so the restart returns then. Returns why it failed, or nothing.
std::optional<std::string> enableHelperService(const SystemdService& systemd, const HelperPaths& paths);

// Stops the service before its files are replaced; nothing when no unit is
// installed.
void stopHelperService(const SystemdService& systemd);

// Disables and stops the unit written for `paths` and removes it. Returns
// why something stayed behind, or nothing.
std::optional<std::string> removeHelperService(const SystemdService& systemd, const HelperPaths& paths);

}  // namespace installer
