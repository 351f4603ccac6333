#pragma once

#include "installer/helper_installation.h"
#include "installer/service_management.h"

#include <filesystem>
#include <functional>

namespace installer {

// The installer tool of the bundle at bundleRoot. The package's polkit action
// for the helper's installation names this path of the installed bundle, so
// that pkexec asks for that action's approval, with its own message.
std::string installerToolPath(const std::filesystem::path& bundleRoot);

// Installs the helper on this system. As root it does the privileged work in
// this process; otherwise it runs the installer tool through pkexec, which
// asks for an administrator's approval when the job is blessed, and a
// refusal there (pkexec's status 126 or 127) is the authorization's refusal.
// Programs run with argument vectors, never through a shell.
class LinuxServiceManagement final : public ServiceManagement {
 public:
  struct Options {
    HelperInstallation installation;
    // The tool that does the privileged work under pkexec.
    std::string installerTool;
    std::string pkexec = "/usr/bin/pkexec";
    // Whether this process already is root.
    std::function<bool()> isRoot;
  };
  explicit LinuxServiceManagement(Options options);

  std::optional<Authorization> authorizationCreate(const std::vector<std::string>& rights,
                                                   std::uint32_t flags) override;
  BlessResult jobBless(const std::string& label, const Authorization& authorization) override;
  void authorizationFree(const Authorization&, std::uint32_t) override {}

  // The argument vector that runs the installer tool under pkexec.
  std::vector<std::string> pkexecArguments() const;

  // Stops and removes the installed helper with its service: in this
  // process as root, else through the installer tool's "--uninstall" under
  // pkexec. Returns why it failed, or nothing.
  std::optional<std::string> uninstallHelper();

 private:
  Options options_;
};

}  // namespace installer
