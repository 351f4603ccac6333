#include "helper_client.h"

#include "bundle/bundle.h"
#include "dispatch/one_shot.h"
#include "installer/linux_service_management.h"
#include "installer/update_key.h"
#include "xpc/unix_xpc_connection.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace brask {
namespace {

std::vector<std::string> splitDots(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') parts.emplace_back();
    else parts.back().push_back(c);
  }
  return parts;
}

std::string joinDots(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "." : "") + parts[i];
  return text;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Numeric ordering: runs of digits compare by value (leading zeros aside, a
// longer run is larger), everything else byte by byte.
int compareNumeric(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      std::size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::size_t lengthA = endA - startA, lengthB = endB - startB;
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      if (int c = a.compare(startA, lengthA, b, startB, lengthB); c != 0) return c < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

VersionOrder compareDottedVersions(const std::string& installed, const std::string& expected) {
  std::vector<std::string> a = splitDots(installed), b = splitDots(expected);
  while (a.size() < b.size()) a.push_back("0");
  while (b.size() < a.size()) b.push_back("0");
  const int order = compareNumeric(joinDots(a), joinDots(b));
  return order < 0 ? VersionOrder::ascending : order > 0 ? VersionOrder::descending : VersionOrder::same;
}

HelperClient::HelperClient(dispatch::Scheduler& main, Options options) : main_(main), options_(std::move(options)) {
  if (!options_.makeConnection)
    options_.makeConnection = [socket = options_.paths.socketPath] {
      return std::make_shared<xpc::UnixXPCConnection>(socket, 0);
    };
  if (!options_.writeLine)
    options_.writeLine = [](const std::string& line) {
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
    };
}

HelperClient::Options HelperClient::defaultOptions(const bundle::Bundle& bundle) {
  installer::LinuxServiceManagement::Options install;
  const std::filesystem::path tools = bundle.root() / "Library" / "LaunchServices";
  install.installation.helperSource = (tools / kHelperLabel).string();
  install.installation.coreSource = (bundle.privateFrameworksPath() / "libcore.so").string();
  install.installation.allowedUid = ::getuid();
  std::error_code error;
  install.installation.braskExecutable = std::filesystem::read_symlink("/proc/self/exe", error).string();
  install.installation.installDir = bundle.root().string();
  install.installation.updatePublicKey = installer::kUpdateSigningPublicKey;
  install.installerTool = (tools / "helper-installer").string();
  Options options;
  options.paths = install.installation.paths;
  options.serviceManagement = std::make_shared<installer::LinuxServiceManagement>(std::move(install));
  return options;
}

bool HelperClient::isHelperInstalled() const {
  std::error_code error;
  return std::filesystem::exists(options_.paths.toolPath, error);
}

void HelperClient::installHelper() {
  auto& manager = *options_.serviceManagement;
  if (!manager.authorizationCreate({}, installer::kAuthorizationFlagPreAuthorize))
    throw XPCError::helperInstallation("Unable to get a valid empty authorization reference to load Helper daemon");
  const char* loadingRefused = "Unable to get a valid loading authorization reference to load Helper daemon";
  auto authorization = manager.authorizationCreate(
      {installer::kBlessHelperRight}, installer::kAuthorizationFlagInteractionAllowed |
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
    options_.writeLine(isHelperInstalled() ? "Unable to connect to Helper although it is installed"
                                           : "Helper is not installed");
    if (invalidationAction) main_.post(invalidationAction);
  });
  connection->setInterruptionHandler([this, owner] {
    main_.post([owner] {
      if (auto plugin = owner.lock()) plugin->reconnectHelper();
    });
  });
  connection->resume();
  return connection;
}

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
  auto shot = dispatch::OneShot::start(main_, kVersionCheckDeadline, [report] { report(std::nullopt); });
  auto unknown = shot.onMain([report] { report(std::nullopt); });
  auto proxy = connection->remoteObjectProxyWithErrorHandler([unknown](const xpc::XPCRemoteError&) { unknown(); });
  if (!proxy) return unknown();
  auto compared = shot.onMain([report, bld = expected.bld](std::string build) {
    report(compareDottedVersions(build, bld) == VersionOrder::ascending);
  });
  proxy->getVersionWithCompletion([compared](std::string, std::string build) { compared(std::move(build)); });
}

}  // namespace brask
