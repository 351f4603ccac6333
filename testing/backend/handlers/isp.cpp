/*
 * Looks up the provider of the address in "ip" in the "isp" data file and answers with its name
 * and keyword, or with a refusal when the address is missing or unknown.
 */
#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

void addIspRoutes(Router& router, const DataStore& data) {
  // The same path in both API generations.
  router.add(
      {"/api/v3/isp/lookup"}, {.handler = [&data](const ApiRequest& request) {
        const std::string ip = request.text("ip");
        if (ip.empty()) return ApiReply::refusal("ip missing");
        const ordered_json& providers = data.require("isp");
        // An entry that is not an object counts as unknown, because `value` below throws on other
        // types.
        if (!providers.contains(ip) || !providers[ip].is_object()) return ApiReply::refusal("unknown ip");
        const ordered_json& provider = providers[ip];
        return ApiReply::ok(
            {{"status", "ok"}, {"isp", provider.value("isp", "")}, {"isp_keyword", provider.value("isp_keyword", "")}});
      }});
}

}  // namespace backend
