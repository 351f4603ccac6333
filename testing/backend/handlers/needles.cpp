#include "handlers.h"

namespace backend {

void addNeedleRoutes(Router& router, const std::map<std::string, std::string>& pages) {
  // Fallback documents live on public sites, which know nothing of the
  // API's signature or common fields.
  for (const auto& [name, html] : pages) {
    const auto servePage = [html](const ApiRequest&) {
      ApiReply reply;
      reply.rawBody = html;
      reply.contentType = "text/html; charset=utf-8";
      return reply;
    };
    router.add({"/needle/" + name}, {.needsSignature = false, .needsCommonFields = false, .handler = servePage});
  }
}

}  // namespace backend
