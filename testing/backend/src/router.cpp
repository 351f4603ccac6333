/*
 * Turns request parameters into text, builds the reply bodies for both transports, and maps
 * request paths to handlers. A body is chosen in a fixed order: rawBody, then error, then data.
 * Lookup takes a key in the form routeKey produces, tries the exact paths and then falls back to
 * the prefixes.
 */
#include "router.h"

namespace backend {

using nlohmann::ordered_json;

std::string ApiRequest::text(const std::string& key) const {
  if (!params.contains(key)) return "";
  const auto& value = params[key];
  // Strings are returned without JSON quotes, which dump would add; the number 5 comes back as 5
  // either way.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

ApiReply ApiReply::ok(ordered_json data) {
  ApiReply reply;
  reply.data = std::move(data);
  return reply;
}

ApiReply ApiReply::failure(int status, const std::string& reason, const std::string& message) {
  ApiReply reply;
  reply.status = status;
  reply.error = {{"code", status}, {"reason", reason}, {"message", message}};
  return reply;
}

ApiReply ApiReply::refusal(const std::string& reason) { return ok({{"status", "fail"}, {"reason", reason}}); }

namespace {

std::string dumpLenient(const ordered_json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw
  // while a reply is being built.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string ApiReply::httpBody() const {
  if (rawBody) return *rawBody;
  if (!error.is_null()) return dumpLenient({{"error", error}});
  return dumpLenient({{"data", data}});
}

std::string ApiReply::messageBody() const {
  if (rawBody) return *rawBody;
  if (!error.is_null()) return dumpLenient({{"error", error}});
  return dumpLenient(data);
}

void Router::add(const std::vector<std::string>& paths, Route route) {
  for (const auto& path : paths) routes_[path] = route;
}

void Router::addPrefix(const std::string& prefix, Route route) { prefixes_[prefix] = std::move(route); }

// The result points into the tables and is null when nothing matches.
const Route* Router::find(const std::string& path) const {
  if (const auto it = routes_.find(path); it != routes_.end()) return &it->second;
  const Route* found = nullptr;
  // For /a/b/c with prefixes /a/ and /a/b/, the length goes from 3 to 5 and the second wins. An
  // empty prefix also matches, as the last resort.
  size_t foundLength = 0;
  for (const auto& [prefix, route] : prefixes_)
    if (path.rfind(prefix, 0) == 0 && prefix.size() >= foundLength) {
      found = &route;
      foundLength = prefix.size();
    }
  return found;
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, route] : routes_) out.push_back(path);
  return out;
}

std::string routeKey(const std::string& path, const ordered_json& params) {
  // The older generation multiplexes one path by its "cmd" word.
  if (path == "/light/dispatch/v2" && params.contains("cmd") && params["cmd"].is_string())
    return path + "?cmd=" + params["cmd"].get<std::string>();
  return path;
}

}  // namespace backend
