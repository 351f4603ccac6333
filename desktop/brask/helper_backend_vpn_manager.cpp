/*
 * Splits the manager's calls in two. Engine calls pass their arguments to `core_` and hand back
 * what it returns; the others run their completion on the caller's stack before returning, so a
 * caller must be ready for the callback inside its own call. Nothing is stored by the refused
 * calls, so they need no order among themselves.
 */
#include "helper_backend_vpn_manager.h"

namespace brask {
namespace {

// One text shared by the refusals below, so a caller gets the same reason whichever call it made.
const char* const kNoExtension = "vpn manager: this bundle has no packet-tunnel extension";

}  // namespace

void HelperBackendVPNManager::access(Completion completion) { completion(kNoExtension); }

void HelperBackendVPNManager::tunnelInit(const std::string& app, const std::string& deviceName,
                                         const std::string& deviceBrand, const std::string& deviceModel,
                                         const std::string& deviceOsVersion) {
  core_.tunnelInit(app, deviceName, deviceBrand, deviceModel, deviceOsVersion);
}

std::optional<std::string> HelperBackendVPNManager::getTunnelVersion() { return core_.tunnelVersion(); }

std::optional<std::string> HelperBackendVPNManager::tunnelProperty(const std::string& key) {
  return core_.tunnelProperty(key);
}

// Asking for the status is not a failure: it answers a plain false, with no error text.
void HelperBackendVPNManager::status(StatusCompletion completion) { completion(false); }

void HelperBackendVPNManager::start(const std::optional<std::string>&, Completion completion) {
  completion(kNoExtension);
}

void HelperBackendVPNManager::stop(Completion completion) { completion(kNoExtension); }

// The parameters are unnamed because none is read: empty or malformed values get the same answer
// as good ones.
void HelperBackendVPNManager::setHive(const std::string&, const std::string&, const std::string&,
                                      const std::optional<std::string>&, const std::optional<std::string>&,
                                      const std::optional<std::string>&, const std::optional<std::string>&,
                                      Completion completion) {
  completion(kNoExtension);
}

void HelperBackendVPNManager::setToken(const std::string&, const std::string&, const std::string&, const std::string&,
                                       const std::string&, Completion completion) {
  completion(kNoExtension);
}

void HelperBackendVPNManager::setForce(const std::string&, Completion completion) { completion(kNoExtension); }

void HelperBackendVPNManager::setRule(const std::string&, Completion completion) { completion(kNoExtension); }

// This completion takes a result and an error, so the refusal pairs an absent result with the
// text.
void HelperBackendVPNManager::sendStunRequest(const std::optional<std::string>&, const std::optional<std::string>&,
                                              bool, StunCompletion completion) {
  completion(std::nullopt, kNoExtension);
}

}  // namespace brask
