/*
 * Carries the helper's calls to the engine with mutex_ held, and remembers in options_,
 * initialized_, loopStarted_ and mode_ what the engine has been told. Settings are stored first
 * and passed on once initialized_ is set; tunnelInit sets it and replays what was waiting. iosOn
 * and iosOff then move mode_ between off, tunnel and proxy. The device texts of tunnelInit are
 * kept on disk so that a later helper process can initialise the engine by itself. Since mutex_ is
 * not recursive, setOptions and turnOff must be called without it, while applyOption, engine and
 * turnOffLocked expect it held.
 */
#include "helper_service.h"

#include "helper_version.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include "xpc/xpc_listener.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace helper {
namespace {

// Every engine function the helper calls: an engine without one of them is
// refused when it loads, so no call reaches a missing function.
const std::vector<std::string> kEngineFunctions = {
    "TunnelVersion", "TunnelInit", "TunnelOption", "TunnelAndProxyNewLoopWithoutStatus",
    "TunnelOn",      "TunnelOff",  "ProxyOn",      "ProxyOff"};

// Values of these options are secrets: logged only as redacted.
bool isSecret(const std::string& key) { return key == "Token"; }

using DeviceTexts = std::vector<std::string>;

}  // namespace

// A failure is silent and leaves the earlier device texts in place, because the real name is
// touched only by the final rename.
void HelperService::saveDeviceTexts(const std::vector<std::string>& texts) {
  // Written whole under another name and renamed; root's alone like the
  // rest of the state folder.
  const std::string part = deviceTextsPath_ + ".part";
  // O_TRUNC clears a part file left by an interrupted save, and O_NOFOLLOW makes the open fail if
  // that name is a symbolic link.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string bytes = nlohmann::json(texts).dump() + "\n";
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written || std::rename(part.c_str(), deviceTextsPath_.c_str()) != 0) std::remove(part.c_str());
}

// Returns five texts whatever the file holds, so the caller can index 0 to 4. A missing file,
// broken JSON or an array of four gives five empty texts; in an array of five, an entry such as 7
// becomes empty and the others are kept.
std::vector<std::string> HelperService::savedDeviceTexts() const {
  std::ifstream file(deviceTextsPath_);
  std::stringstream text;
  text << file.rdbuf();
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  DeviceTexts texts(5);
  if (json.is_array() && json.size() == 5)
    for (std::size_t i = 0; i < 5; ++i)
      if (json[i].is_string()) texts[i] = json[i].get<std::string>();
  return texts;
}

// The journal file is the signal both ways: its presence starts the engine, and its absence after
// TunnelInit means the undo is complete. If loading fails, initialized_ stays false and a later
// tunnelInit can still try.
void HelperService::restoreEarlierHostChanges() {
  std::lock_guard lock(mutex_);
  std::error_code error;
  if (initialized_ || !std::filesystem::exists(journalPath_, error)) return;
  log_("host: the engine left host changes behind; starting it to undo them");
  if (auto failure = engine_.load()) return log_(*failure);
  const DeviceTexts t = savedDeviceTexts();
  engine_.functions().TunnelInit(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str());
  initialized_ = true;
  log_(std::filesystem::exists(journalPath_, error) ? "host: some changes could not be undone, see the engine's log"
                                                    : "host: the earlier changes are undone");
}

HelperService::HelperService(const HelperSettings& settings, std::function<void()> requestExit,
                             std::function<void(const std::string&)> log)
    : requestExit_(std::move(requestExit)),
      log_(std::move(log)),
      engine_(settings.corePath(), kEngineFunctions, loader::CoreLibrary::Trust::rootChain),
      journalPath_(settings.engineJournalPath()),
      deviceTextsPath_(settings.deviceTextsPath()),
      updates_(settings.updatesDir(), settings.updatePublicKey, settings.installDir, settings.versionRecordPath()) {}

// Reports a load failure by throwing, which ends the calling operation before its completion runs;
// access reports the same failure in its reply instead.
const loader::CoreFunctions& HelperService::engine() {
  if (auto failure = engine_.load()) {
    log_(*failure);
    throw xpc::HelperFailure("helper: " + *failure);
  }
  return engine_.functions();
}

// An empty Token is logged as empty, so the log shows that it was cleared without revealing a
// value.
void HelperService::applyOption(const std::string& key, const std::string& value) {
  log_("option " + key + " = " + (isSecret(key) && !value.empty() ? "[redacted]" : value));
  // Options are applied only once the engine is initialised, so it is loaded.
  engine_.functions().TunnelOption(key.c_str(), value.c_str());
}

// A known key is overwritten in place, so options_ holds one entry per key and tunnelInit replays
// just the latest value. The whole list is handled under one lock, so no other operation sees half
// of it.
void HelperService::setOptions(std::vector<std::pair<std::string, std::string>> options) {
  std::lock_guard lock(mutex_);
  for (auto& [key, value] : options) {
    auto known = std::find_if(options_.begin(), options_.end(), [&](const auto& o) { return o.first == key; });
    if (known == options_.end())
      options_.emplace_back(key, value);
    else
      known->second = value;
    if (initialized_) applyOption(key, value);
  }
}

std::string HelperService::option(const std::string& key) const {
  for (const auto& [known, value] : options_)
    if (known == key) return value;
  return "";
}

// The tunnel or proxy goes off before the exit is requested, since the engine that must undo its
// host changes runs in this process.
void HelperService::exitHelper() {
  log_("exitHelper");
  turnOff();
  requestExit_();
}

// Needs neither the engine nor the mutex, so it answers even while a long operation such as an
// update holds the lock.
void HelperService::getVersionWithCompletion(VersionReply completion) {
  completion(BRASK_HELPER_VERSION, BRASK_HELPER_BUILD);
}

// Loads the engine without initialising it; success here does not yet allow iosOn.
void HelperService::access(const std::string&, AccessReply completion) {
  std::lock_guard lock(mutex_);
  if (auto failure = engine_.load()) {
    log_(*failure);
    return completion(false, "1000", *failure);
  }
  completion(true, "0", "ready");
}

void HelperService::tunnelInit(const std::string&, const std::string& deviceApp, const std::string& deviceName,
                               const std::string& deviceBrand, const std::string& deviceModel,
                               const std::string& deviceOsVersion, Done completion) {
  {
    std::lock_guard lock(mutex_);
    // TunnelInit is called on every request, even when the engine is initialised; if engine()
    // throws, nothing is saved and no option is replayed.
    const int again = engine().TunnelInit(deviceApp.c_str(), deviceName.c_str(), deviceBrand.c_str(),
                                          deviceModel.c_str(), deviceOsVersion.c_str());
    log_(again ? "tunnelInit: the engine was initialised already" : "tunnelInit: engine initialised");
    saveDeviceTexts({deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion});
    // Runs once per process: from here on setOptions passes new values to the engine directly.
    if (!initialized_) {
      initialized_ = true;
      for (const auto& [key, value] : options_) applyOption(key, value);
    }
  }
  completion();
}

void HelperService::getTunnelVersion(const std::string&, TextReply completion) {
  std::lock_guard lock(mutex_);
  completion(engine().TunnelVersion());
}

void HelperService::iosOn(const std::string&, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
                          Done completion) {
  // Must come before the lock below, because setOptions takes the same mutex. The two modes are
  // therefore stored even if the call then fails for want of tunnelInit, and reach the engine even
  // if the mode is already on.
  setOptions({{"TLSMode", tlsMode}, {"DNSMode", dnsMode}});
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) throw xpc::HelperFailure("helper: iosOn before tunnelInit");
    const Mode wanted = useProxy ? Mode::kProxy : Mode::kTunnel;
    const loader::CoreFunctions& core = engine();
    // With mode_ at kTunnel and useProxy true, TunnelOff runs first, then ProxyOn, and mode_ ends
    // at kProxy. Starting from kOff, turnOffLocked returns at once.
    if (mode_ != wanted) {
      // The one engine loop serves the tunnel device and the local proxies
      // together, so switching between the two never needs a second loop.
      if (!loopStarted_) {
        // loopStarted_ is not cleared when the mode goes off, so a later iosOn reuses the running
        // loop.
        core.TunnelAndProxyNewLoopWithoutStatus();
        loopStarted_ = true;
        log_("engine loop started");
      }
      turnOffLocked();
      (useProxy ? core.ProxyOn : core.TunnelOn)();
      mode_ = wanted;
      log_(useProxy ? "iosOn: proxy on" : "iosOn: tunnel on");
    } else {
      // The engine does not remember that it is on; a second TunnelOn would
      // save the tunnel's own DNS servers as the ones to restore.
      log_("iosOn: already on");
    }
  }
  completion();
}

// The caller holds mutex_. mode_ selects the matching off function, and a call while off does
// nothing, so repeated iosOff calls still succeed.
void HelperService::turnOffLocked() {
  if (mode_ == Mode::kOff) return;
  const bool proxy = mode_ == Mode::kProxy;
  // A mode is on only after the engine was loaded.
  (proxy ? engine_.functions().ProxyOff : engine_.functions().TunnelOff)();
  mode_ = Mode::kOff;
  log_(proxy ? "proxy off" : "tunnel off");
}

// Logs a HelperFailure instead of passing it on, so exitHelper still reaches requestExit_.
void HelperService::turnOff() {
  std::lock_guard lock(mutex_);
  try {
    turnOffLocked();
  } catch (const xpc::HelperFailure& failure) {
    log_(failure.what());
  }
}

void HelperService::iosOff(const std::string&, Done completion) {
  {
    std::lock_guard lock(mutex_);
    turnOffLocked();
  }
  completion();
}

// Completion means the values are stored; before tunnelInit the engine has not received them yet.
void HelperService::setHive(const std::string&, const std::string& ip, const std::string& port, const std::string& hive,
                            const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                            const std::string& downloadSpeedLimit, const std::string& ipv6Enable, Done completion) {
  setOptions({{"HiveIP", ip},
              {"HivePort", port},
              {"Hive", hive},
              {"DNSProtocol", dnsProtocol},
              {"LinkupLimit", uploadSpeedLimit},
              {"LinkdownLimit", downloadSpeedLimit},
              {"IPv6", ipv6Enable}});
  completion();
}

void HelperService::setToken(const std::string&, const std::string& app, const std::string& uid,
                             const std::string& token, const std::string& device, const std::string& version,
                             Done completion) {
  setOptions({{"App", app}, {"UID", uid}, {"Token", token}, {"Device", device}, {"Version", version}});
  completion();
}

void HelperService::setForce(const std::string&, const std::string& state, Done completion) {
  setOptions({{"ForceRouting", state}});
  completion();
}

void HelperService::setRule(const std::string&, const std::string& rules, Done completion) {
  setOptions({{"DomainRules", rules}});
  completion();
}

// processID is only logged. The lock is held for the whole installation, so tunnel operations wait
// for it, and an empty failure in the reply means the package was installed.
void HelperService::inAppUpdateWithPath(const std::string& installerPath, std::int32_t processID, UpdateReply reply) {
  // The package is read with the rights of the user who asks.
  const std::optional<xpc::PeerCredentials> caller = xpc::XPCListener::currentPeer();
  if (!caller) throw xpc::HelperFailure("update: the asking user is not known");
  std::lock_guard lock(mutex_);
  log_("update: package " + installerPath + " for process " + std::to_string(processID) + " of uid " +
       std::to_string(caller->uid));
  auto failure = updates_.install(installerPath, {caller->uid, caller->gid});
  log_(failure ? *failure : "update: installed");
  reply(failure);
}

}  // namespace helper
