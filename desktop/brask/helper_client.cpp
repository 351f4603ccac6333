/*
 * Turns outcomes from the installer, the connection's thread and the version deadline into calls
 * on the main queue. Installing goes through the `serviceManagement` option, connecting through
 * `makeConnection`, and both can be replaced by the caller. The version check works on a
 * connection that connectHelper returned earlier. Owners are held weakly throughout, so a pending
 * report never keeps one alive.
 */
#include "helper_client.h"

#include "bundle/bundle.h"
#include "bundle/version_order.h"
#include "dispatch/one_shot.h"
#include "installer/linux_service_management.h"
#include "xpc/unix_xpc_connection.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace brask {

// Reduces the sign of the bundle comparison to a name. With "1.9" installed and "1.10" expected, 9
// orders below 10, so the result is ascending, where plain text order would say the opposite.
VersionOrder compareDottedVersions(const std::string& installed, const std::string& expected) {
  const int order = bundle::compareDottedVersions(installed, expected);
  return order < 0 ? VersionOrder::ascending : order > 0 ? VersionOrder::descending : VersionOrder::same;
}

// Only functions the caller left empty are filled in, so a supplied connection maker or line
// writer stays in use.
HelperClient::HelperClient(dispatch::Scheduler& main, Options options) : main_(main), options_(std::move(options)) {
  if (!options_.makeConnection)
    options_.makeConnection = [socket = options_.paths.socketPath] {
      // The 0 is the user id of root, the owner the socket is expected to have.
      return std::make_shared<xpc::UnixXPCConnection>(socket, 0);
    };
  if (!options_.writeLine)
    options_.writeLine = [](const std::string& line) {
      // Standard output is block-buffered when it is a pipe or file; without the flush a line
      // could stay unseen until much later.
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
    };
}

HelperClient::Options HelperClient::defaultOptions(const bundle::Bundle& bundle) {
  installer::LinuxServiceManagement::Options install;
  install.installation.bundleDir = bundle.root().string();
  install.installation.allowedUid = ::getuid();
  std::error_code error;
  // The error code overload does not throw: if the link cannot be read, the path is left empty.
  install.installation.braskExecutable = std::filesystem::read_symlink("/proc/self/exe", error).string();
  install.installation.installDir = bundle.root().string();
  install.installerTool = installer::installerToolPath(bundle.root());
  Options options;
  // Copied before `install` is moved from on the next line. Sharing these paths makes
  // isHelperInstalled look where the installer's options point.
  options.paths = install.installation.paths;
  options.serviceManagement = std::make_shared<installer::LinuxServiceManagement>(std::move(install));
  return options;
}

std::optional<std::string> uninstallHelper(const bundle::Bundle& bundle) {
  installer::LinuxServiceManagement::Options options;
  options.installerTool = installer::installerToolPath(bundle.root());
  return installer::LinuxServiceManagement(std::move(options)).uninstallHelper();
}

// Tests only that the tool's file exists, not that the service runs or which build it is. A failed
// lookup also counts as not installed, since the error is swallowed.
bool HelperClient::isHelperInstalled() const {
  std::error_code error;
  return std::filesystem::exists(options_.paths.toolPath, error);
}

// Works in three steps: an empty authorization as a first test, one carrying the bless right, then
// the blessing itself. A failure at any of them throws, so a normal return means the job was
// blessed.
void HelperClient::installHelper() {
  auto& manager = *options_.serviceManagement;
  if (!manager.authorizationCreate({}, installer::kAuthorizationFlagPreAuthorize))
    throw XPCError::helperInstallation("Unable to get a valid empty authorization reference to load Helper daemon");
  // Shared by two checks, because the refusal can show up either here or in the result of
  // jobBless.
  const char* loadingRefused = "Unable to get a valid loading authorization reference to load Helper daemon";
  auto authorization =
      manager.authorizationCreate({installer::kBlessHelperRight}, installer::kAuthorizationFlagInteractionAllowed |
                                                                      installer::kAuthorizationFlagExtendRights |
                                                                      installer::kAuthorizationFlagPreAuthorize);
  if (!authorization) throw XPCError::helperInstallation(loadingRefused);
  installer::BlessResult blessed = manager.jobBless(kHelperLabel, *authorization);
  // Here the approval is asked for when the job is blessed; a refusal there
  // is the refusal of the loading authorization.
  if (blessed.refused) throw XPCError::helperInstallation(loadingRefused);
  if (!blessed.ok) throw XPCError::helperInstallation("Error while installing the Helper: " + blessed.error);
  manager.authorizationFree(*authorization, installer::kAuthorizationFlagDefaults);
}

// The task holds a bare `this`, so the client must live until it has run. The error line is
// written from the background thread; only `done` is handed to the main queue.
void HelperClient::reinstallHelper(std::function<void(bool installed)> done) {
  main_.background([this, done = std::move(done)] {
    bool installed = true;
    try {
      installHelper();
    } catch (const XPCError& error) {
      options_.writeLine(error.description());
      installed = false;
    }
    main_.post([done, installed] { done(installed); });
  });
}

std::shared_ptr<xpc::XPCConnection> HelperClient::connectHelper(std::weak_ptr<HelperOwner> owner,
                                                                std::function<void()> invalidationAction) {
  auto connection = options_.makeConnection();
  // Both handlers run on the connection's thread; anything that touches an
  // owner goes to the main queue first.
  connection->setInvalidationHandler([this, invalidationAction] {
    // The file is looked up when the invalidation happens, so the line reflects the state at that
    // moment, not at connecting time.
    options_.writeLine(isHelperInstalled() ? "Unable to connect to Helper although it is installed"
                                           : "Helper is not installed");
    if (invalidationAction) main_.post(invalidationAction);
  });
  connection->setInterruptionHandler([this, owner] {
    // The owner is locked inside the posted task, not before it: one destroyed while the task
    // waits is skipped.
    main_.post([owner] {
      if (auto plugin = owner.lock()) plugin->reconnectHelper();
    });
  });
  // Comes last so that both handlers are in place before the connection can deliver events.
  connection->resume();
  return connection;
}

// Three paths compete through one shot: the deadline, the call's error and the reply. The first to
// arrive reports and the later ones are dropped.
void HelperClient::checkHelperVersion(const std::shared_ptr<xpc::XPCConnection>& connection, const KIVXPC& expected,
                                      std::weak_ptr<HelperOwner> owner) {
  auto report = [owner](std::optional<bool> hasUpdate) {
    if (auto plugin = owner.lock()) plugin->helperVersionChecked(hasUpdate);
  };
  if (!connection) {
    options_.writeLine("Helper not initialized");
    main_.post([report] { report(std::nullopt); });
    return;
  }
  // Started before the proxy is requested, so the 5000 ms cover the whole exchange.
  auto shot = dispatch::OneShot::start(main_, kVersionCheckDeadline, [report] { report(std::nullopt); });
  auto unknown = shot.onMain([report] { report(std::nullopt); });
  auto proxy = connection->remoteObjectProxyWithErrorHandler([unknown](const xpc::XPCRemoteError&) { unknown(); });
  // Goes through the shot rather than straight to `report`; otherwise the deadline would report a
  // second time.
  if (!proxy) return unknown();
  // Installed "41" against expected "42" is ascending and reports true; "42" or "43" reports
  // false.
  auto compared = shot.onMain([report, bld = expected.bld](std::string build) {
    report(compareDottedVersions(build, bld) == VersionOrder::ascending);
  });
  proxy->getVersionWithCompletion([compared](std::string, std::string build) { compared(std::move(build)); });
}

}  // namespace brask
