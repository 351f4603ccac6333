#pragma once

#include "netext/vpn_connection.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace packet_tunnel {

// Engine options as (key, value) pairs, in the order they are set.
using EngineOptions = std::vector<std::pair<std::string, std::string>>;

// The engine options of a start: each start option the extension knows,
// under the engine's key ("ip" is "HiveIP", "force" is "ForceRouting",
// "rules" is "DomainRules", ...). The five device texts are not options:
// they go to TunnelInit.
EngineOptions engineOptionsOfStart(const netext::StartOptions& options);

// The five device texts of a start, in TunnelInit's order (app, name,
// brand, model, OS version); absent ones empty.
std::vector<std::string> deviceTextsOfStart(const netext::StartOptions& options);

// The engine options of one setting message ("sethive", "settoken",
// "setforce", "setrule"): every member of its command, which must all be
// texts. Absent with `why` for anything else.
std::optional<EngineOptions> engineOptionsOfMessage(const nlohmann::json& message, std::string& why);

// The text member `key` of a message; empty when it is missing or no text.
std::string textMember(const nlohmann::json& message, const char* key);

// Whether the engine option's value is a secret, logged only as redacted.
bool isSecretOption(const std::string& key);

}  // namespace packet_tunnel
