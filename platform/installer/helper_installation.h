#pragma once

#include "installer/systemd_service.h"
#include "installer/update_key.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace installer {

// Where an installed helper lives. The defaults are this system's stand-ins
// for the tool folder of privileged helpers; tests point them elsewhere.
struct HelperPaths {
  // The helper's executable. Its existence means "the helper is installed".
  std::string toolPath = "/usr/local/libexec/PrivilegedHelperTools/com.tamblor.app.helper";
  // Root-only folder: the engine copy the helper loads, its settings, pid
  // file, log, host-change record and update packages.
  std::string stateDir = "/var/lib/com.tamblor.app.helper";
  // The service's socket ("Mach service") that the program connects to.
  std::string socketPath = "/run/com.tamblor.app.helper.sock";
};

// Everything the privileged step needs to install and start the helper.
struct HelperInstallation {
  std::string label = "com.tamblor.app.helper";
  HelperPaths paths;
  // The program's bundle, which holds the helper and the engine to install
  // and the signed manifest they are checked against.
  std::string bundleDir;
  // The only peer the helper will serve: this user running this program.
  uid_t allowedUid = 0;
  std::string braskExecutable;
  // Where self-update packages are unpacked: the program's bundle folder.
  std::string installDir;
  // PEM public keys that sign self-update packages and the bundle's
  // manifest: the build's update signing key. Neither is taken from the
  // installer tool's arguments, so whoever runs the tool cannot choose what
  // root will later install.
  std::string updatePublicKey = kUpdateSigningPublicKey;
  std::string manifestPublicKey = kUpdateSigningPublicKey;
  // The service manager the helper runs under when systemd runs; not among
  // the tool's arguments either.
  SystemdService systemd;

  // The installer tool's arguments that carry this installation, and back.
  std::vector<std::string> toArguments() const;
  static std::optional<HelperInstallation> fromArguments(const std::vector<std::string>& arguments, std::string& error);
};

// The file names inside HelperPaths::stateDir.
inline constexpr const char* kCoreFile = "libcore.so";
inline constexpr const char* kSettingsFile = "helper.json";
inline constexpr const char* kPidFile = "helper.pid";
inline constexpr const char* kLogFile = "helper.log";
inline constexpr const char* kVersionRecordFile = "bundle-version";

// The privileged work, run as root (in the program's process when it is
// root, else in the installer tool under pkexec): stops an installed helper
// that runs, copies the helper and the engine from the bundle into a
// root-only staging folder and checks them against the bundle's signed
// manifest (a changed file is refused), installs the engine and the
// helper's settings into its state folder and the helper at its tool path,
// and starts it once the whole chain of its tool path is root's alone:
// where systemd runs, as the enabled service com.tamblor.app.helper.service,
// else directly. Returns once it serves its socket, or why it failed.
std::optional<std::string> installHelperTool(const HelperInstallation& installation);

// Starts the installed helper detached from this process (its own session,
// reparented to init) and waits until it writes "ready" on the pipe it is
// given, which it does once its socket listens; its output goes to the
// state folder's log. Returns why it did not start, or nothing.
std::optional<std::string> startInstalledHelper(const HelperPaths& paths);

// The packet-tunnel extension as root installs it: its executable and its
// engine copy from the bundle, checked against the bundle's signed manifest,
// in a root-owned folder laid out as the bundle is, so the extension finds
// its engine where it would in the bundle:
//
//   <installRoot>/PlugIns/PacketTunnel.appex/PacketTunnel   0755
//   <installRoot>/Frameworks/libcore.so                     0644
struct ExtensionInstallation {
  std::string bundleDir;
  std::string installRoot;
  std::string manifestPublicKey = kUpdateSigningPublicKey;

  std::string executable() const;
  std::string core() const;
};

// Installs (or replaces) the extension as root, staging and verifying as the
// helper's installation does, and checks the chain of both installed files.
// Returns why it failed, or nothing.
std::optional<std::string> installExtension(const ExtensionInstallation& installation);

// Stops the helper whose pid the state folder records, when that process
// still runs the tool; waits at most 5 s before it kills it.
void stopInstalledHelper(const HelperPaths& paths);

// Stops the installed helper and removes it: its service unit (when it is
// the one written for these paths), its tool, its state folder and its
// socket. Returns why something stayed behind, or nothing.
std::optional<std::string> uninstallHelperTool(const HelperPaths& paths, const SystemdService& systemd = {});

}  // namespace installer
