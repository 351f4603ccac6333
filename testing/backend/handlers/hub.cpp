#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

void addHubRoutes(Router& router, const DataStore& data) {
  // The heartbeat carries neither common fields nor parameters, only the
  // signature.
  router.add({"/api/v3/ping", "/light/link"},
             {.needsSignature = true, .needsCommonFields = false,
              .handler = [&data](const ApiRequest&) { return ApiReply::ok(data.require("hubs").at("ping")); }});

  router.add({"/api/v3/hub/report", "/api/v2/domain/report"},
             {.handler = [&data](const ApiRequest&) {
               const auto& hubs = data.require("hubs");
               return ApiReply::ok({{"status", "ok"},
                                    {"hub", hubs.value("hub", ordered_json::array())},
                                    {"needle", hubs.value("needle", ordered_json::array())}});
             }});
}

}  // namespace backend
