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
struct ExtensionLaunch {
  // The extension's executable inside the bundle's PacketTunnel.appex.
  std::string executable;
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

  // The argument vector that starts the extension.
  std::vector<std::string> arguments() const;
};

// Starts the extension and waits until it writes "ready" on its standard
// output, which it does once its socket listens. Through pkexec the
// executable must belong to root and be writable by root alone, since root
// runs it. Returns why it did not start, or nothing.
std::optional<std::string> launchExtension(const ExtensionLaunch& launch);

}  // namespace netext
