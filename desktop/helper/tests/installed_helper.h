#pragma once

#include "installer/helper_installation.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace helper_test {

// A helper installed for one test under a folder of its own: the bundle's
// helper and engine, serving this test program run by this user. Stopped
// and removed when the object goes.
class InstalledHelper {
 public:
  // `name` keeps the folders of tests that run at once apart.
  explicit InstalledHelper(const std::string& name);
  ~InstalledHelper();

  installer::HelperInstallation installation;
  std::string dir;

  std::optional<std::string> install() { return installer::installHelperTool(installation); }
  void stop() { installer::stopInstalledHelper(installation.paths); }
  // The running helper's pid from its pid file, or 0.
  pid_t pid() const;
  std::string log() const;
  std::string settingsPath() const { return installation.paths.stateDir + "/helper.json"; }
};

// The path of this test program, as the helper sees its peers.
std::string selfExecutable();

}  // namespace helper_test
