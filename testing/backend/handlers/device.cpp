#include "handlers.h"

namespace backend {

void addDeviceRoutes(Router& router, const DataStore&) {
  router.add({"/api/v3/device/register", "/api/v2/device/register"},
             {.handler = [](const ApiRequest& request) {
               if (request.text("bundleId").empty()) return ApiReply::refusal("invalid request");
               if (request.params.contains("type") && request.text("type") != "new" && request.text("type") != "update")
                 return ApiReply::refusal("invalid type");
               return ApiReply::ok({{"status", "ok"}});
             }});
}

}  // namespace backend
