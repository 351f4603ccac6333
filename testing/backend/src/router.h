// Requests as every front (HTTPS, message transport) hands them over, the
// answers handlers give, and the table from request path to handler.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "signature.h"

namespace backend {

struct ApiRequest {
  // The route key: the URL path, or for the older dispatcher the path with
  // its "?cmd=" word ("/light/dispatch/v2?cmd=const").
  std::string path;
  // "post" (HTTPS JSON body), "get" (HTTPS query) or "kiv" (message transport).
  std::string transport;
  // The parameters in the order they arrived; GET values are texts.
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  SignatureVerdict signature = SignatureVerdict::missing;
  uint16_t port = 0;
  // The caller's address as the listener saw it ("" on the message transport).
  std::string remoteAddress;
  // Why the request could not be read (a body that is not a JSON object);
  // empty for a readable one. Such a request is logged, then refused.
  std::string malformed;

  // The text form of a parameter ("" when absent); numbers and booleans
  // come back in their JSON spelling, so GET and POST read alike.
  std::string text(const std::string& key) const;
};

struct ApiReply {
  int status = 200;
  nlohmann::ordered_json data;         // answered as {"data": data}
  nlohmann::ordered_json error;        // when not null, answered as {"error": error}
  std::optional<std::string> rawBody;  // sent unchanged instead of JSON
  std::string contentType = "application/json; charset=utf-8";
  bool drop = false;
  // Message transport: the connection stays open after the answer.
  bool keepOpen = false;
  // HTTPS only, for raw bodies: see Override (include/backend/server.h).
  bool chunked = false;
  bool gzip = false;
  std::optional<long long> truncateAfter;
  std::optional<long long> generatedBytes;

  static ApiReply ok(nlohmann::ordered_json data);
  // {"error": {"code": status, "reason": reason, "message": message}}.
  static ApiReply failure(int status, const std::string& reason, const std::string& message);
  // A 200 answer whose data is {"status": "fail", "reason": reason}, the way
  // the backend refuses a well-formed request.
  static ApiReply refusal(const std::string& reason);

  // The body as the HTTPS front sends it.
  std::string httpBody() const;
  // The reply object as the message transport sends it: the data itself,
  // or {"error": ...}.
  std::string messageBody() const;
};

using Handler = std::function<ApiReply(const ApiRequest&)>;

struct Route {
  bool needsSignature = true;     // the request must carry a valid signature
  bool needsCommonFields = true;  // the request must carry the six common fields
  Handler handler;
};

class Router {
 public:
  // Registers one handler under every given path (current and older forms).
  void add(const std::vector<std::string>& paths, Route route);
  // Registers a handler for every path that begins with `prefix`; an exact
  // path wins over a prefix, a longer prefix over a shorter one.
  void addPrefix(const std::string& prefix, Route route);
  const Route* find(const std::string& path) const;
  std::vector<std::string> paths() const;

 private:
  std::map<std::string, Route> routes_;
  std::map<std::string, Route> prefixes_;
};

// The route key of a URL path and its query parameters.
std::string routeKey(const std::string& path, const nlohmann::ordered_json& params);

}  // namespace backend
