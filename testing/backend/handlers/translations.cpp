#include "handlers.h"

namespace backend {

void addTranslationRoutes(Router& router, const DataStore& data) {
  router.add({"/api/v3/translations", "/api/all/translation"}, {.handler = [&data](const ApiRequest& request) {
               // A language without a table of its own gets the English one,
               // as the client falls back to its built-in texts key by key.
               const auto& table = data.file("translations/" + request.text("lang"));
               return ApiReply::ok(table.is_object() ? table : data.require("translations/en"));
             }});
}

}  // namespace backend
