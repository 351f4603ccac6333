#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// The host of a site address ("https://www.example.org/a" or "example.org").
std::string hostOf(std::string url) {
  if (const size_t scheme = url.find("://"); scheme != std::string::npos) url = url.substr(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const size_t port = url.rfind(':'); port != std::string::npos) url = url.substr(0, port);
  if (url.rfind("www.", 0) == 0) url = url.substr(4);
  return url;
}

ApiReply webContents(const DataStore& data, const ApiRequest& request) {
  const std::string type = request.text("content_type");
  const std::string language = request.text("content_language");
  const auto& file = data.require("web_contents");
  if (!file.contains(type) || !file[type].contains(language))
    return ApiReply::failure(404, "not found", "no " + type + " contents for language " + language);
  return ApiReply::ok({{"status", "ok"}, {"content", file[type][language]}});
}

ApiReply inAppMessages(const DataStore& data, const Ledger& ledger, const ApiRequest& request) {
  const auto& file = data.require("in_app_messages");
  ordered_json messages = file.value("all", ordered_json::array());
  if (const std::string token = request.text("token"); !token.empty()) {
    const std::optional<ordered_json> user = ledger.userByToken(token);
    if (!user) return ApiReply::failure(401, "invalid token", "invalid token");
    const auto& own = file.value("by_user", ordered_json::object());
    const std::string uid = user->value("uid", "");
    if (own.contains(uid))
      for (const auto& message : own[uid]) messages.push_back(message);
  }
  return ApiReply::ok({{"status", "ok"}, {"in_app_messages", messages}});
}

ApiReply webLogo(const DataStore& data, const ApiRequest& request) {
  const std::string host = hostOf(request.text("url"));
  if (host.empty()) return ApiReply::refusal("invalid url");
  const auto& logos = data.require("web_logos").value("logos", ordered_json::object());
  if (!logos.contains(host)) return ApiReply::refusal("not found");
  return ApiReply::ok({{"status", "ok"}, {"base64_logo", logos[host]}});
}

}  // namespace

void addContentRoutes(Router& router, const DataStore& data, const Ledger& ledger) {
  router.add({"/api/v3/web-contents"}, {.handler = [&data](const ApiRequest& r) { return webContents(data, r); }});
  router.add({"/api/v3/in-app-message/get"},
             {.handler = [&data, &ledger](const ApiRequest& r) { return inAppMessages(data, ledger, r); }});
  router.add({"/api/v3/web-logo"}, {.handler = [&data](const ApiRequest& r) { return webLogo(data, r); }});
}

}  // namespace backend
