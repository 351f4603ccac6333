#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace netext {

// How the system starts the packet-tunnel extension: as root (through
// pkexec, which asks for an administrator's approval, when this process is
// not root), detached from the program (its own session, reparented to
// init) so that the tunnel outlives the program.
//
// Root never runs the bundle's copy, which its user can change: each launch
// first installs the extension and its engine from the bundle into a
// root-owned folder, checked against the bundle's signed manifest
// (installer::installExtension), and runs only that installed copy, once
// every folder from / down to it is root's alone.
struct ExtensionLaunch {
  // The program's bundle, where the extension comes from.
  std::string bundleDir;
  // The root-owned folder the extension is installed into and run from.
  std::string installRoot;
  // The installer tool that pkexec runs to install and start the extension
  // when this process is not root.
  std::string installerTool;
  std::string socketPath;
  // Where the extension writes its log once it has started.
  std::string logPath;
  // The only peer the extension serves: this user running this program.
  uid_t allowedUid = 0;
  std::string clientExecutable;
  // Words put before the command line, as a wrapper that runs the extension
  // in another network namespace; empty in the program.
  std::vector<std::string> prefix;
  std::string pkexec = "/usr/bin/pkexec";
  bool asRoot = false;
  // How long the extension may take to say it serves (the approval dialog
  // of pkexec waits for the user).
  std::chrono::seconds readyTimeout{60};

  // The installed extension's executable.
  std::string executable() const;
  // The extension's own arguments.
  std::vector<std::string> extensionArguments() const;
  // The argument vector that starts the extension: the installed copy as
  // root, or the installer tool under pkexec, which installs it and then
  // becomes it.
  std::vector<std::string> arguments() const;
};

// Installs the extension, starts the installed copy and waits until it
// writes "ready" on its standard output, which it does once its socket
// listens. Returns why it did not start, or nothing.
std::optional<std::string> launchExtension(const ExtensionLaunch& launch);

}  // namespace netext
