#include "dispatcher.h"

#include <array>

namespace backend {
namespace {

constexpr std::array<const char*, 6> commonFieldNames = {"app", "version", "lang", "platform", "device", "channel"};

// The first problem with the common fields, or "" when they are complete.
std::string commonFieldsProblem(const ApiRequest& request) {
  for (const char* name : commonFieldNames)
    if (!request.params.contains(name) || request.text(name).empty()) return std::string("missing ") + name;
  if (request.text("platform") != "macos") return "unknown platform " + request.text("platform");
  return "";
}

}  // namespace

ApiReply Dispatcher::handle(const ApiRequest& request) {
  const Route* route = router_.find(request.path);
  std::optional<Override> override = scenario_.take(request.path, request.port);
  scenario_.log(request, override.has_value());
  if (!route && !override) return ApiReply::failure(404, "not found", "no such path: " + request.path);

  if (override && override->delayMs > 0) scenario_.sleepFor(override->delayMs);
  // An override replaces the answer whatever the request looked like, so a
  // test can script errors without having to get every field right.
  ApiReply normal = route ? normalAnswer(request, *route) : ApiReply::ok(nlohmann::ordered_json::object());
  return override ? applyOverride(*override, std::move(normal)) : normal;
}

ApiReply Dispatcher::normalAnswer(const ApiRequest& request, const Route& route) const {
  if (!request.malformed.empty()) return ApiReply::failure(400, "invalid request", request.malformed);
  if (route.needsSignature && request.signature != SignatureVerdict::ok)
    return ApiReply::failure(
        403, "invalid sign",
        request.signature == SignatureVerdict::missing ? "signature missing" : "signature mismatch");
  if (route.needsCommonFields) {
    if (const std::string problem = commonFieldsProblem(request); !problem.empty())
      return ApiReply::failure(400, "invalid request", problem);
  }
  try {
    return route.handler(request);
  } catch (const std::exception& e) {
    return ApiReply::failure(500, "internal error", e.what());
  }
}

}  // namespace backend
