/*
 * Serves the node list in a flat and a grouped form, plus region names and region extras. Both
 * node routes filter through `visibleNodes`, which matches the user type and country against each
 * node's tags and strips the tags from the answer. The grouped form then sorts the result into
 * lists by `typeOf`.
 */
#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because the unsigned subtraction would wrap for a shorter text. For
  // "vip-admin" and "-admin" the comparison starts at 9 - 6 = 3.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether a tag list lets `value` see the node; no list lets everyone.
bool tagAdmits(const ordered_json& node, const char* tag, const std::string& value) {
  // A missing list and an empty one are opposites: the first admits everyone, the second no one.
  if (!node.contains(tag)) return true;
  for (const auto& entry : node[tag])
    if (entry.is_string() && entry.get<std::string>() == value) return true;
  return false;
}

// The nodes that a user type and a country see, their tags removed.
ordered_json visibleNodes(const DataStore& data, const std::string& utype, const std::string& country) {
  // A user type ending in "-admin" skips the user-type tags, but the country tags still apply.
  const bool admin = endsWith(utype, "-admin");
  ordered_json nodes = ordered_json::array();
  for (const auto& node : data.require("nodes")["nodes"]) {
    if (!admin && !tagAdmits(node, "_utypes", utype)) continue;
    if (!tagAdmits(node, "_countries", country)) continue;
    // Each node is rebuilt without its keys that start with "_", which leaves the stored data as
    // it was.
    ordered_json answer = ordered_json::object();
    for (const auto& [key, value] : node.items())
      if (key.empty() || key[0] != '_') answer[key] = value;
    nodes.push_back(std::move(answer));
  }
  return nodes;
}

// "mode" takes precedence over "type" and must be text, or `get` throws; a node with neither is
// grouped under "other".
std::string typeOf(const ordered_json& node) {
  if (node.contains("mode")) return node["mode"].get<std::string>();
  return node.value("type", "other");
}

}  // namespace

void addNodeRoutes(Router& router, const DataStore& data) {
  router.add(
      {"/api/v3/node/get"}, {.handler = [&data](const ApiRequest& request) {
        return ApiReply::ok(
            {{"status", "ok"}, {"node_list", visibleNodes(data, request.text("utype"), request.text("country_code"))}});
      }});
  // The older form groups the nodes by type in a map, with one entry that
  // is no list (the client takes the lists only).
  router.add({"/light/dispatch/v2?cmd=nodev2"}, {.handler = [&data](const ApiRequest& request) {
               ordered_json byType = ordered_json::object();
               for (auto& node : visibleNodes(data, request.text("utype"), request.text("country_code"))) {
                 // The type must be read before the node is moved into its list below.
                 const std::string type = typeOf(node);
                 if (!byType.contains(type)) byType[type] = ordered_json::array();
                 byType[type].push_back(std::move(node));
               }
               // Set after the loop, so this text holds even if a node type were also called
               // "updated".
               byType["updated"] = "2026-12-01";
               return ApiReply::ok({{"status", "ok"}, {"node", byType}});
             }});
  router.add({"/api/v3/node/region", "/api/all/node_region"}, {.handler = [&data](const ApiRequest& request) {
               const ordered_json& names = data.require("regions")["names"];
               const std::string lang = request.text("lang");
               // An unlisted language falls back to English, so the data must always have an "en"
               // entry.
               return ApiReply::ok(names.contains(lang) ? names[lang] : names["en"]);
             }});
  router.add(
      {"/api/v3/node/region/miscellaneous", "/api/all/node_region/miscellaneous"},
      {.handler = [&data](const ApiRequest&) { return ApiReply::ok(data.require("regions")["miscellaneous"]); }});
}

}  // namespace backend
