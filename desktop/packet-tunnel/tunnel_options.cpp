/*
 * Translates start options and the program's setting messages into the engine's option keys. Both
 * routes take the keys from one table; a second table says which members each message must carry.
 * A start may leave options out and they are skipped, while a message with one bad member yields
 * no options at all, so the caller cannot apply half of it.
 */
#include "tunnel_options.h"

#include <map>

namespace packet_tunnel {
namespace {

struct Mapping {
  const char* given;
  const char* engine;
};

// Start option or message member, and the engine option it sets.
const Mapping kOptions[] = {
    {"app", "App"},
    {"ip", "HiveIP"},
    {"port", "HivePort"},
    {"hive", "Hive"},
    {"dnsProtocol", "DNSProtocol"},
    {"uploadSpeedLimit", "LinkupLimit"},
    {"downloadSpeedLimit", "LinkdownLimit"},
    {"ipv6Enable", "IPv6"},
    {"uid", "UID"},
    {"token", "Token"},
    {"device", "Device"},
    {"version", "Version"},
    {"force", "ForceRouting"},
    {"rules", "DomainRules"},
    {"tlsMode", "TLSMode"},
};

// Null for a name outside the table. engineOptionsOfMessage makes a std::string of the result, so
// each member listed in messageMembers needs a row in kOptions, "state" by way of "force".
const char* engineKey(const std::string& given) {
  for (const Mapping& mapping : kOptions)
    if (given == mapping.given) return mapping.engine;
  return nullptr;
}

// The members of each setting message, in the order they are set; each
// sets the engine option of the start option of its name, except the
// force-routing state, which is "state" in its message and "force" at start.
const std::map<std::string, std::vector<const char*>>& messageMembers() {
  // Built on first use; the language makes this initialisation thread-safe, which matters as
  // messages come in on several link threads.
  static const std::map<std::string, std::vector<const char*>> members = {
      {"sethive", {"ip", "port", "hive", "dnsProtocol", "uploadSpeedLimit", "downloadSpeedLimit", "ipv6Enable"}},
      {"settoken", {"app", "uid", "token", "device", "version"}},
      {"setforce", {"state"}},
      {"setrule", {"rules"}},
  };
  return members;
}

}  // namespace

EngineOptions engineOptionsOfStart(const netext::StartOptions& options) {
  EngineOptions engine;
  // Walking the table instead of the options fixes the order to the table's and ignores start
  // options it does not list.
  for (const Mapping& mapping : kOptions)
    if (auto found = options.find(mapping.given); found != options.end())
      engine.emplace_back(mapping.engine, found->second);
  return engine;
}

std::vector<std::string> deviceTextsOfStart(const netext::StartOptions& options) {
  std::vector<std::string> texts;
  for (const char* key : {"deviceApp", "deviceName", "deviceBrand", "deviceModel", "deviceOsVersion"}) {
    auto found = options.find(key);
    // An absent text still takes its place, because startTunnel reads the positions 0 to 4.
    texts.push_back(found == options.end() ? "" : found->second);
  }
  return texts;
}

std::optional<EngineOptions> engineOptionsOfMessage(const nlohmann::json& message, std::string& why) {
  const std::string cmd = textMember(message, "cmd");
  auto members = messageMembers().find(cmd);
  if (members == messageMembers().end()) {
    why = "unknown message \"" + cmd + "\"";
    return std::nullopt;
  }
  EngineOptions engine;
  for (const std::string member : members->second) {
    auto value = message.find(member);
    if (value == message.end() || !value->is_string()) {
      why = cmd + ": \"" + member + "\" is missing or not a text";
      return std::nullopt;
    }
    // For example, "setforce" with "state" set to "1" gives the pair ForceRouting, "1".
    engine.emplace_back(engineKey(member == "state" ? "force" : member), value->get<std::string>());
  }
  return engine;
}

std::string textMember(const nlohmann::json& message, const char* key) {
  auto found = message.is_object() ? message.find(key) : message.end();
  return found != message.end() && found->is_string() ? found->get<std::string>() : "";
}

// Compares the engine's key, "Token", not the start option's "token"; setOption passes the
// engine's key.
bool isSecretOption(const std::string& key) { return key == "Token"; }

}  // namespace packet_tunnel
