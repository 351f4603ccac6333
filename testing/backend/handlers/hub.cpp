#include <iostream>

#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// A structured parameter: over GET it arrives as its JSON text.
ordered_json structured(const ordered_json& params, const char* key) {
  if (!params.contains(key)) return nullptr;
  const auto& value = params[key];
  if (!value.is_string()) return value;
  ordered_json decoded = ordered_json::parse(value.get<std::string>(), nullptr, false);
  return decoded.is_discarded() ? value : decoded;
}

// What is wrong with a hub report, or "" for a good one: the failure lists
// ("hub_invalid" with "msg", "error_type", "error_code" beside it) have one
// text per failed host, the device texts are there, and "failed_admob_ids"
// is a map when sent.
std::string hubReportFault(const ordered_json& params) {
  const ordered_json invalid = structured(params, "hub_invalid");
  if (!invalid.is_array()) return "hub_invalid is not a list";
  for (const char* key : {"hub_invalid", "msg", "error_type", "error_code"}) {
    if (!params.contains(key)) continue;
    const ordered_json list = structured(params, key);
    if (!list.is_array() || list.size() != invalid.size()) return std::string(key) + " does not match hub_invalid";
    for (const auto& entry : list)
      if (!entry.is_string()) return std::string(key) + " holds a value that is not text";
  }
  for (const char* key : {"device_model", "device_os_version"})
    if (!params.contains(key) || !params[key].is_string()) return std::string(key) + " is missing";
  if (params.contains("failed_admob_ids") && !structured(params, "failed_admob_ids").is_object())
    return "failed_admob_ids is not a map";
  return {};
}

}  // namespace

void addHubRoutes(Router& router, const DataStore& data) {
  // The heartbeat carries neither common fields nor parameters, only the
  // signature.
  router.add({"/api/v3/ping", "/light/link"},
             {.needsSignature = true, .needsCommonFields = false, .handler = [&data](const ApiRequest&) {
                return ApiReply::ok(data.require("hubs").at("ping"));
              }});

  router.add({"/api/v3/hub/report", "/api/v2/domain/report"}, {.handler = [&data](const ApiRequest& request) {
               const std::string fault = hubReportFault(request.params);
               const ordered_json failed = structured(request.params, "hub_invalid");
               std::clog << "backend: hub report " << (fault.empty() ? "" : "refused (" + fault + ") ") << "of "
                         << (failed.is_array() ? failed.size() : 0) << " failed host(s) from "
                         << request.text("device_model") << " " << request.text("device_os_version") << std::endl;
               if (!fault.empty()) return ApiReply::refusal("invalid request");
               const auto& hubs = data.require("hubs");
               return ApiReply::ok({{"status", "ok"},
                                    {"hub", hubs.value("hub", ordered_json::array())},
                                    {"needle", hubs.value("needle", ordered_json::array())}});
             }});
}

}  // namespace backend
