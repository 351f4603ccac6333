/*
 * Keeps the tunnel configurations in one JSON file and pairs each identifier with a single live
 * session. Loading turns the file's entries into new managers; saving reads the file again,
 * replaces or appends one entry and writes the whole list back. Both then give the manager to its
 * session, so the session reports the configuration as last loaded or saved. One mutex guards the
 * file access and the session map, and it is released before sessionFor or a completion is called,
 * since sessionFor locks it again.
 */
#include "netext/linux_tunnel_provider_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace netext {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

NEError storeError(const std::string& what) {
  return NEError{kVPNErrorDomain, kVPNErrorConfigurationReadWriteFailed, "tunnel configurations: " + what};
}

// The stored list; a missing file is an empty list.
std::optional<Json> readStore(const std::string& path, std::string& why) {
  std::error_code missing;
  if (!fs::exists(path, missing)) return Json::array();
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // With exceptions turned off, malformed text gives a discarded value that is not an object, so
  // it fails the check below. An empty file therefore counts as unreadable, unlike a missing one,
  // and save stops instead of replacing it.
  Json store = Json::parse(text.str(), nullptr, false);
  if (!file || !store.is_object() || !store.contains("configurations") || !store["configurations"].is_array()) {
    why = "cannot read " + path;
    return std::nullopt;
  }
  return store["configurations"];
}

// Writes a temporary file beside the store and renames it over the old one. Both are in the same
// folder, so the rename swaps them in one step and a reader finds either the old list or the new
// one, not half of each.
std::optional<std::string> writeStore(const std::string& path, const Json& configurations) {
  std::error_code error;
  // The error is not looked at here: without the folder the temporary file cannot be opened, and
  // the stream check below reports that.
  fs::create_directories(fs::path(path).parent_path(), error);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << Json{{"configurations", configurations}}.dump(2) << "\n";
    if (!file) return "cannot write " + temporary;
  }
  ::chmod(temporary.c_str(), 0600);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return "cannot replace " + path;
  return std::nullopt;
}

Json recordOf(const TunnelProviderManager& manager) {
  Json record = {{"identifier", manager.identifier},
                 {"enabled", manager.enabled},
                 {"localizedDescription", manager.localizedDescription}};
  // The key is left out when there is no protocol configuration, so that readRecord can tell
  // "none" from one with default values.
  if (manager.protocolConfiguration)
    record["protocol"] = {{"serverAddress", manager.protocolConfiguration->serverAddress},
                          {"disconnectOnSleep", manager.protocolConfiguration->disconnectOnSleep}};
  return record;
}

// Keys that are absent fall back to defaults: an entry holding only an identifier loads as
// disabled, with no description, and its protocol configuration is left untouched.
void readRecord(const Json& record, TunnelProviderManager& manager) {
  manager.identifier = record.value("identifier", "");
  manager.enabled = record.value("enabled", false);
  manager.localizedDescription = record.value("localizedDescription", "");
  if (record.contains("protocol") && record["protocol"].is_object()) {
    const Json& protocol = record["protocol"];
    manager.protocolConfiguration =
        TunnelProviderProtocol{protocol.value("serverAddress", ""), protocol.value("disconnectOnSleep", false)};
  }
}

std::string newIdentifier() {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string id;
  // Each draw from 0 to 15 picks one hexadecimal digit, 10 giving 'A' for instance, so 32 draws
  // make a 128-bit identifier.
  for (int i = 0; i < 32; ++i) id.push_back("0123456789ABCDEF"[digit(random)]);
  return id;
}

std::string configHome() {
  // A variable that is set but empty counts as unset. With HOME=/home/user and no XDG_CONFIG_HOME
  // the result is /home/user/.config.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return config;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.config";
}

}  // namespace

std::shared_ptr<LinuxTunnelProviderSystem> LinuxTunnelProviderSystem::make(Options options) {
  return std::shared_ptr<LinuxTunnelProviderSystem>(new LinuxTunnelProviderSystem(std::move(options)));
}

LinuxTunnelProviderSystem::Options LinuxTunnelProviderSystem::defaultOptions(const std::string& bundleRoot,
                                                                             const std::string& bundleIdentifier) {
  // The name goes into the store, install, socket and log paths, so two bundles with different
  // identifiers do not share them: "org.example.app" gives the socket
  // /run/org.example.app.PacketTunnel.sock.
  const std::string name = bundleIdentifier.empty() ? "brask" : bundleIdentifier;
  Options options;
  options.storePath = configHome() + "/" + name + "/tunnel-configurations.json";
  ExtensionLaunch& launch = options.session.launch;
  launch.bundleDir = bundleRoot;
  launch.installRoot = "/usr/local/libexec/" + name;
  launch.installerTool = bundleRoot + "/Library/LaunchServices/helper-installer";
  launch.socketPath = "/run/" + name + ".PacketTunnel.sock";
  launch.logPath = "/var/log/" + name + ".PacketTunnel.log";
  launch.allowedUid = ::getuid();
  std::error_code error;
  // Read from the kernel's link, so it is the path of the running executable however the program
  // was invoked.
  launch.clientExecutable = fs::read_symlink("/proc/self/exe", error).string();
  launch.asRoot = ::geteuid() == 0;
  options.session.log = [](const std::string& line) { std::fprintf(stderr, "netext: %s\n", line.c_str()); };
  return options;
}

void LinuxTunnelProviderSystem::loadAllFromPreferences(LoadCompletion completion) {
  std::string why;
  std::optional<Json> records;
  {
    std::lock_guard lock(mutex_);
    records = readStore(options_.storePath, why);
  }
  if (!records) return completion({}, storeError(why));
  std::vector<std::shared_ptr<TunnelProviderManager>> managers;
  for (const Json& record : *records) {
    // Entries that are not objects are passed over here, and save writes them back unchanged.
    if (!record.is_object()) continue;
    auto manager = makeManager();
    readRecord(record, *manager);
    // An entry without an identifier is still returned but gets no session; connectionFor then
    // gives an invalid connection for it until it is saved.
    if (!manager->identifier.empty()) sessionFor(manager->identifier)->setManager(manager);
    managers.push_back(std::move(manager));
  }
  completion(std::move(managers), std::nullopt);
}

void LinuxTunnelProviderSystem::save(const std::shared_ptr<TunnelProviderManager>& manager,
                                     std::function<void(std::optional<NEError>)> completion) {
  std::optional<std::string> failure;
  {
    // Held from reading to writing, so that two saves through this object cannot both start from
    // the same list and lose one of the changes.
    std::lock_guard lock(mutex_);
    std::string why;
    auto records = readStore(options_.storePath, why);
    if (!records) {
      failure = why;
    } else {
      // Kept apart from the manager until the file is written. After a failed save a new manager
      // still has no identifier and so still counts as unsaved.
      const std::string identifier = manager->identifier.empty() ? newIdentifier() : manager->identifier;
      Json record = recordOf(*manager);
      record["identifier"] = identifier;
      bool replaced = false;
      for (Json& known : *records) {
        if (!known.is_object() || known.value("identifier", "") != identifier) continue;
        known = record;
        replaced = true;
      }
      if (!replaced) records->push_back(record);
      failure = writeStore(options_.storePath, *records);
      if (!failure) manager->identifier = identifier;
    }
  }
  if (failure) return completion(storeError(*failure));
  sessionFor(manager->identifier)->setManager(manager);
  completion(std::nullopt);
}

std::shared_ptr<VPNConnection> LinuxTunnelProviderSystem::connectionFor(
    const std::shared_ptr<TunnelProviderManager>& manager) {
  if (manager->identifier.empty()) return makeInvalidConnection(manager, "the tunnel configuration is not saved");
  return sessionFor(manager->identifier);
}

// Looks up and creates under one lock, so callers asking at the same time for one identifier share
// one session instead of each attaching to the extension.
std::shared_ptr<ExtensionSession> LinuxTunnelProviderSystem::sessionFor(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto& session = sessions_[identifier];
  if (!session) {
    // Held weakly because the session, kept in sessions_, owns this callback; a strong pointer
    // would keep the system alive through its own map. Once the system is gone, status changes are
    // dropped.
    std::weak_ptr<TunnelProviderSystem> weak = weak_from_this();
    session = ExtensionSession::make(options_.session, [weak](const std::shared_ptr<VPNConnection>& connection) {
      if (auto self = std::static_pointer_cast<LinuxTunnelProviderSystem>(weak.lock())) self->announce(connection);
    });
  }
  return session;
}

}  // namespace netext
