/*
 * Serves the manager's interface without a tunnel extension. The init, version and property calls
 * go straight through to `core_`, while calls that would need the extension finish immediately
 * with an error. Those completions run before the call returns, so code after the call already
 * sees their effects.
 */
#include "in_process_vpn_manager.h"

namespace brask {
namespace {

// Has static lifetime, so a completion may keep the pointer itself without it dangling.
const char* const kNoExtension = "vpn manager: this bundle has no packet-tunnel extension";

}  // namespace

void InProcessVPNManager::access(Completion completion) { completion(kNoExtension); }

void InProcessVPNManager::tunnelInit(const std::string& app, const std::string& deviceName,
                                     const std::string& deviceBrand, const std::string& deviceModel,
                                     const std::string& deviceOsVersion) {
  core_.tunnelInit(app, deviceName, deviceBrand, deviceModel, deviceOsVersion);
}

std::optional<std::string> InProcessVPNManager::getTunnelVersion() { return core_.tunnelVersion(); }

std::optional<std::string> InProcessVPNManager::tunnelProperty(const std::string& key) {
  return core_.tunnelProperty(key);
}

// Reports false through the normal answer, so a caller polling the status sees no error.
void InProcessVPNManager::status(StatusCompletion completion) { completion(false); }

void InProcessVPNManager::start(const std::optional<std::string>&, Completion completion) {
  completion(kNoExtension);
}

// Stopping is refused as well, even though start never succeeds here; the error says nothing about
// a tunnel still running.
void InProcessVPNManager::stop(Completion completion) { completion(kNoExtension); }

void InProcessVPNManager::setHive(const std::string&, const std::string&, const std::string&,
                                  const std::optional<std::string>&, const std::optional<std::string>&,
                                  const std::optional<std::string>&, const std::optional<std::string>&,
                                  Completion completion) {
  completion(kNoExtension);
}

// No credential passed in is read or kept, so repeating the call changes nothing.
void InProcessVPNManager::setToken(const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&, Completion completion) {
  completion(kNoExtension);
}

void InProcessVPNManager::setForce(const std::string&, Completion completion) { completion(kNoExtension); }

void InProcessVPNManager::setRule(const std::string&, Completion completion) { completion(kNoExtension); }

// The first argument, the result, is absent; the reason comes second.
void InProcessVPNManager::sendStunRequest(const std::optional<std::string>&, const std::optional<std::string>&, bool,
                                          StunCompletion completion) {
  completion(std::nullopt, kNoExtension);
}

}  // namespace brask
