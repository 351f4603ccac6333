#include "handlers.h"

namespace backend {

void addNeedleRoutes(Router& router, const std::map<std::string, std::string>& pages) {
  // Fallback documents live on public sites, which know nothing of the
  // API's signature or common fields.
  for (const auto& [name, html] : pages)
    router.add({"/needle/" + name}, {.signed_ = false, .commonFields = false, .handler = [html](const ApiRequest&) {
                                       ApiReply reply;
                                       reply.rawBody = html;
                                       reply.contentType = "text/html; charset=utf-8";
                                       return reply;
                                     }});
}

}  // namespace backend
