/*
 * Turns stored settings into helper calls and tells whether a call's required fields are present.
 * The senders do not check: they dereference the required values, which is undefined for an absent
 * one, so the matching test has to pass first.
 */
#include "stored_settings.h"

#include <utility>

namespace brask {

void sendToken(xpc::KIVHelperProtocol& helper, const std::string& dylib, const StoredSettings& s,
               xpc::KIVHelperProtocol::Done done) {
  helper.setToken(dylib, *s.app, *s.uid, *s.token, *s.device, *s.version, std::move(done));
}

void sendHive(xpc::KIVHelperProtocol& helper, const std::string& dylib, const StoredSettings& s,
              xpc::KIVHelperProtocol::Done done) {
  // A default stands in for an absent value only; a stored empty text is sent as it is.
  helper.setHive(dylib, *s.ip, *s.port, *s.hive, s.dnsProtocol.value_or("tls"), s.uploadSpeedLimit.value_or("6400"),
                 s.downloadSpeedLimit.value_or("0"), s.ipv6Enable.value_or("off"), std::move(done));
}

void sendForce(xpc::KIVHelperProtocol& helper, const std::string& dylib, const StoredSettings& s,
               xpc::KIVHelperProtocol::Done done) {
  helper.setForce(dylib, s.state.value_or("on"), std::move(done));
}

void sendRule(xpc::KIVHelperProtocol& helper, const std::string& dylib, const StoredSettings& s,
              xpc::KIVHelperProtocol::Done done) {
  helper.setRule(dylib, *s.rules, std::move(done));
}

bool hasToken(const StoredSettings& s) { return s.app && s.uid && s.token && s.device && s.version; }
// The four optional settings are not tested, because sendHive has a default for each.
bool hasHive(const StoredSettings& s) { return s.ip && s.port && s.hive; }
bool hasState(const StoredSettings& s) { return s.state.has_value(); }
bool hasRules(const StoredSettings& s) { return s.rules.has_value(); }

}  // namespace brask
