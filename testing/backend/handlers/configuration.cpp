#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// The configuration entries of one language: the shared ones with the
// language's own entries laid over them.
ordered_json entriesFor(const ordered_json& file, const std::string& language) {
  ordered_json entries = file.value("config", ordered_json::object());
  const auto& byLanguage = file.value("by_language", ordered_json::object());
  if (byLanguage.contains(language))
    for (const auto& [key, value] : byLanguage[language].items()) entries[key] = value;
  return entries;
}

}  // namespace

void addConfigurationRoutes(Router& router, const DataStore& data, const LiveConfiguration& live) {
  router.add({"/api/v3/configurations"}, {.handler = [&data, &live](const ApiRequest& request) {
               const ordered_json file = live.over(data.require("configuration"));
               return ApiReply::ok({{"status", "ok"},
                                    {"config", entriesFor(file, request.text("lang"))},
                                    {"app_update", file.value("app_update", ordered_json::object())},
                                    {"last_modified", file.value("last_modified", ordered_json::object())}});
             }});
  // The older generation nests the same entries under "const".
  router.add({"/light/dispatch/v2?cmd=const"}, {.handler = [&data, &live](const ApiRequest& request) {
               const ordered_json file = live.over(data.require("configuration"));
               return ApiReply::ok({{"status", "ok"},
                                    {"const",
                                     {{"kv", entriesFor(file, request.text("lang"))},
                                      {"update", file.value("app_update", ordered_json::object())}}},
                                    {"last_modified", file.value("last_modified", ordered_json::object())}});
             }});
}

}  // namespace backend
