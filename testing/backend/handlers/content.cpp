/*
 * Serves web contents, in-app messages and web logos from data files, and pictures and pages from
 * a media folder. The first three are JSON replies looked up by request parameters, with the
 * ledger consulted only to tie a token to a user's own messages. The media routes skip the
 * signature and common fields, map the rest of the path to a file below a folder and return its
 * raw bytes with a type chosen from the extension.
 */
#include "handlers.h"

#include <fstream>
#include <optional>
#include <sstream>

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
  // Both levels are checked before the lookup below, since indexing a const JSON object requires
  // the key to exist.
  if (!file.contains(type) || !file[type].contains(language))
    return ApiReply::failure(404, "not found", "no " + type + " contents for language " + language);
  return ApiReply::ok({{"status", "ok"}, {"content", file[type][language]}});
}

ApiReply inAppMessages(const DataStore& data, const Ledger& ledger, const ApiRequest& request) {
  const auto& file = data.require("in_app_messages");
  // This is a copy, so appending a user's own messages leaves the stored data untouched.
  ordered_json messages = file.value("all", ordered_json::array());
  // The token is optional: without one the caller gets just the shared messages, while a token
  // that matches no user is an error rather than a fallback to them.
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
  const auto& file = data.require("web_logos");
  // Hosts with a scripted reply (a found site without a logo, a refusal).
  if (const auto& replies = file.value("replies", ordered_json::object()); replies.contains(host))
    return ApiReply::ok(replies[host]);
  const auto& logos = file.value("logos", ordered_json::object());
  if (!logos.contains(host)) return ApiReply::refusal("not found");
  return ApiReply::ok({{"status", "ok"}, {"base64_logo", logos[host]}});
}

const std::string webMediaPrefix = "/proxy/web-content/";

// The comparison is case-sensitive and sees the last extension only; whatever is not listed goes
// out as plain bytes.
std::string mediaType(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".gif") return "image/gif";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".html") return "text/html; charset=utf-8";
  return "application/octet-stream";
}

// The file of a proxied path, or nothing for a path that is empty, names a
// folder or steps outside the media folder ("..").
std::optional<std::filesystem::path> mediaFile(const std::filesystem::path& mediaDir, const std::string& relative) {
  // Normalising folds inner steps, so any ".." that still leads outside ends up in front:
  // "a/../b.png" becomes "b.png", but "a/../../b.png" becomes "../b.png". That is why testing the
  // first component is enough.
  const std::filesystem::path path = std::filesystem::path(relative).lexically_normal();
  // An absolute path must be refused before the join, because `mediaDir / path` would drop
  // `mediaDir` for it. The empty test has to come before `*path.begin()`.
  if (relative.empty() || path.is_absolute() || path.empty() || *path.begin() == "..") return std::nullopt;
  const std::filesystem::path file = mediaDir / path;
  if (!std::filesystem::is_regular_file(file)) return std::nullopt;
  return file;
}

// `prefix` must be the one the route was registered with, as its length decides where the file
// name starts in the request path.
ApiReply webMedia(const std::filesystem::path& mediaDir, const std::string& prefix, const ApiRequest& request) {
  const std::optional<std::filesystem::path> file = mediaFile(mediaDir, request.path.substr(prefix.size()));
  ApiReply reply;
  if (!file) {
    reply.status = 404;
    reply.rawBody = "not found\n";
    reply.contentType = "text/plain";
    return reply;
  }
  // Binary mode keeps the bytes exact on platforms that translate line ends. The whole file is
  // held in memory for the reply.
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  reply.rawBody = bytes.str();
  reply.contentType = mediaType(*file);
  return reply;
}

}  // namespace

// `mediaDir` is captured by value, so the handlers don't depend on the caller's path object. Both
// routes can reach one file: "/media/a.png" and "/proxy/web-content/media/a.png" name the same
// picture.
void addWebMediaRoutes(Router& router, const std::filesystem::path& mediaDir) {
  router.addPrefix(webMediaPrefix,
                   {.needsSignature = false, .needsCommonFields = false, .handler = [mediaDir](const ApiRequest& r) {
                      return webMedia(mediaDir, std::string(webMediaPrefix), r);
                    }});
  // The same pictures of the "media" folder under their own unsigned path,
  // where the configuration's poster pictures point.
  router.addPrefix("/media/",
                   {.needsSignature = false, .needsCommonFields = false, .handler = [mediaDir](const ApiRequest& r) {
                      return webMedia(mediaDir / "media", "/media/", r);
                    }});
}

void addContentRoutes(Router& router, const DataStore& data, const Ledger& ledger) {
  router.add({"/api/v3/web-contents"}, {.handler = [&data](const ApiRequest& r) { return webContents(data, r); }});
  router.add({"/api/v3/in-app-message/get"},
             {.handler = [&data, &ledger](const ApiRequest& r) { return inAppMessages(data, ledger, r); }});
  router.add({"/api/v3/web-logo"}, {.handler = [&data](const ApiRequest& r) { return webLogo(data, r); }});
}

}  // namespace backend
