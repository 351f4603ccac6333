/*
 * Answers remote configuration requests under two paths, building both replies from the same
 * entries. Each request takes the stored "configuration" data with the live patches laid over it,
 * turns away a refused app id with a 404, and otherwise merges the shared, per-app and
 * per-language entries into one object. The two routes differ only in how the reply nests those
 * entries.
 */
#include "handlers.h"

#include <optional>

namespace backend {

using nlohmann::ordered_json;

namespace {

// Whole values are replaced, with no deep merge: an object in the layer displaces the earlier
// object under that key entirely. A layer set without `name` changes nothing.
void layOver(ordered_json& entries, const ordered_json& layers, const std::string& name) {
  if (layers.is_object() && layers.contains(name))
    for (const auto& [key, value] : layers[name].items()) entries[key] = value;
}

// The configuration entries of one app id and language: the shared ones,
// the app's own laid over them, then the language's own.
ordered_json entriesFor(const ordered_json& file, const ApiRequest& request) {
  ordered_json entries = file.value("config", ordered_json::object());
  // The language layer goes last and so wins: a key that is 1 in "config", 2 for the app and 3 for
  // the language comes out as 3.
  layOver(entries, file.value("by_app", ordered_json::object()), request.text("app"));
  layOver(entries, file.value("by_language", ordered_json::object()), request.text("lang"));
  return entries;
}

// The app ids the backend knows nothing of get an error answer.
std::optional<ApiReply> refusedApp(const ordered_json& file, const ApiRequest& request) {
  const std::string app = request.text("app");
  for (const auto& refused : file.value("refused_apps", ordered_json::array()))
    if (refused.is_string() && refused.get<std::string>() == app)
      return ApiReply::failure(404, "invalid app", "unknown app " + app);
  return std::nullopt;
}

}  // namespace

// The handlers capture by reference, so `data` and `live` must outlive them.
void addConfigurationRoutes(Router& router, const DataStore& data, const LiveConfiguration& live) {
  router.add({"/api/v3/configurations"}, {.handler = [&data, &live](const ApiRequest& request) {
               const ordered_json file = live.over(data.require("configuration"));
               if (auto refused = refusedApp(file, request)) return std::move(*refused);
               return ApiReply::ok({{"status", "ok"},
                                    {"config", entriesFor(file, request)},
                                    {"app_update", file.value("app_update", ordered_json::object())},
                                    {"last_modified", file.value("last_modified", ordered_json::object())}});
             }});
  // The older generation nests the same entries under "const".
  router.add({"/light/dispatch/v2?cmd=const"}, {.handler = [&data, &live](const ApiRequest& request) {
               const ordered_json file = live.over(data.require("configuration"));
               if (auto refused = refusedApp(file, request)) return std::move(*refused);
               return ApiReply::ok(
                   {{"status", "ok"},
                    {"const",
                     {{"kv", entriesFor(file, request)}, {"update", file.value("app_update", ordered_json::object())}}},
                    {"last_modified", file.value("last_modified", ordered_json::object())}});
             }});
}

}  // namespace backend
