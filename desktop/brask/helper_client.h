#pragma once

#include "kiv_xpc.h"
#include "xpc_error.h"

#include "dispatch/scheduler.h"
#include "installer/helper_installation.h"
#include "installer/service_management.h"
#include "xpc/xpc_connection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bundle {
class Bundle;
}

namespace brask {

// The helper's label, which is also the name of its service.
inline constexpr const char* kHelperLabel = "com.tamblor.app.helper";

// What the VPN channel plug-in offers the helper client. Both are called on
// the main queue.
class HelperOwner {
 public:
  virtual ~HelperOwner() = default;
  // The connection was interrupted: make it ready again.
  virtual void reconnectHelper() = 0;
  // The version check's report: false current, true outdated, absent unknown.
  virtual void helperVersionChecked(std::optional<bool> hasUpdate) = 0;
};

// "brask --uninstall-helper": stops and removes the installed helper and
// its service, through pkexec's approval unless this process is root.
// Returns why it failed, or nothing.
std::optional<std::string> uninstallHelper(const bundle::Bundle& bundle);

// Installed compared with expected.
enum class VersionOrder { ascending, same, descending };

// Compares two dotted build texts: the shorter is padded with "0"
// components, then both are compared whole with runs of digits ordered by
// their numeric value and everything else byte by byte.
VersionOrder compareDottedVersions(const std::string& installed, const std::string& expected);

// The program's side of the privileged helper: installing it, connecting to
// it and checking its version. Called on the main queue, except
// installHelper, which blocks its thread while the user is asked to approve.
// Diagnostics are lines on standard output. The client must outlive the
// connections it opens: their handlers use it.
class HelperClient {
 public:
  struct Options {
    installer::HelperPaths paths;
    // Required for installHelper.
    std::shared_ptr<installer::ServiceManagement> serviceManagement;
    // Makes a (not yet resumed) connection to the helper's service; by
    // default over its socket, owned by root.
    std::function<std::shared_ptr<xpc::XPCConnection>()> makeConnection;
    std::function<void(const std::string&)> writeLine;
  };

  static constexpr dispatch::Duration kVersionCheckDeadline{5000};

  HelperClient(dispatch::Scheduler& main, Options options);

  // This system's installer for the helper the bundle carries, for the user
  // running this program.
  static Options defaultOptions(const bundle::Bundle& bundle);

  bool isHelperInstalled() const;

  // Installs or replaces the helper; raises XPCError on failure.
  void installHelper();

  // Runs installHelper on the background queue; `done` gets whether it
  // succeeded, on the main queue.
  void reinstallHelper(std::function<void(bool installed)> done);

  // Opens and resumes a connection. Its invalidation writes why and hands
  // `invalidationAction` (when given) to the main queue; its interruption
  // hands the owner's reconnectHelper to the main queue when there is an
  // owner that still exists.
  std::shared_ptr<xpc::XPCConnection> connectHelper(std::weak_ptr<HelperOwner> owner,
                                                    std::function<void()> invalidationAction);

  // Asks the helper for its build and reports, exactly once, to the owner's
  // helperVersionChecked: true when the installed build is older than
  // `expected.bld`, false when it is the same or newer, absent when there is
  // no connection, the call fails or no answer comes within 5 s.
  void checkHelperVersion(const std::shared_ptr<xpc::XPCConnection>& connection, const KIVXPC& expected,
                          std::weak_ptr<HelperOwner> owner);

 private:
  dispatch::Scheduler& main_;
  Options options_;
};

}  // namespace brask
