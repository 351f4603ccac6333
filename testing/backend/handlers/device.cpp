#include <iostream>

#include "handlers.h"

namespace backend {

namespace {

// What is wrong with a registration, or "" for a good one: the bundle
// identifier is there, "uuid" is a text (empty when the machine has no
// identifier) and "type", when sent, is "new" or "update".
std::string registrationFault(const ApiRequest& request) {
  if (request.text("bundleId").empty()) return "invalid request";
  if (request.params.contains("uuid") && !request.params["uuid"].is_string()) return "invalid request";
  if (request.params.contains("type") && request.text("type") != "new" && request.text("type") != "update")
    return "invalid type";
  return {};
}

}  // namespace

void addDeviceRoutes(Router& router, const DataStore&) {
  router.add({"/api/v3/device/register", "/api/v2/device/register"}, {.handler = [](const ApiRequest& request) {
               const std::string fault = registrationFault(request);
               std::clog << "backend: device registration " << (fault.empty() ? "" : "refused (" + fault + ") ")
                         << "of " << request.text("bundleId") << " type "
                         << (request.params.contains("type") ? request.text("type") : "none") << std::endl;
               if (!fault.empty()) return ApiReply::refusal(fault);
               return ApiReply::ok({{"status", "ok"}});
             }});
}

}  // namespace backend
