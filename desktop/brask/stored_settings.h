#pragma once

#include "xpc/helper_protocol.h"

#include <optional>
#include <string>

namespace brask {

// The last value of every setting the channel was given; absent is distinct
// from the empty text. Each call of a storing method overwrites all of its
// method's fields; nothing else clears them. They are what the helper gets
// again when it becomes ready.
struct StoredSettings {
  using Text = std::optional<std::string>;
  bool useProxy = false;
  Text tlsMode, dnsMode;
  Text ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable;
  Text app, uid, token, device, version;
  Text state;
  Text rules;
  Text deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion;
  Text property;
};

// Whether the fields that a setting's helper call needs are all present.
bool hasToken(const StoredSettings& s);
bool hasHive(const StoredSettings& s);
bool hasState(const StoredSettings& s);
bool hasRules(const StoredSettings& s);

// The helper calls that carry stored settings, `dylib` first, with the
// defaults the helper gets for absent optional values. Used by the channel
// commands and by the replay. Each needs the fields its test above
// checks, except sendForce, whose absent state is sent as "on".
void sendToken(xpc::KIVHelperProtocol& helper, const std::string& dylib, const StoredSettings& s,
               xpc::KIVHelperProtocol::Done done);
void sendHive(xpc::KIVHelperProtocol& helper, const std::string& dylib, const StoredSettings& s,
              xpc::KIVHelperProtocol::Done done);
void sendForce(xpc::KIVHelperProtocol& helper, const std::string& dylib, const StoredSettings& s,
               xpc::KIVHelperProtocol::Done done);
void sendRule(xpc::KIVHelperProtocol& helper, const std::string& dylib, const StoredSettings& s,
              xpc::KIVHelperProtocol::Done done);

}  // namespace brask
