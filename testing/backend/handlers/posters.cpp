// The posters over the ledger: a gift card's poster texts (its issuer only)
// and posters sent by e-mail, which go into the ledger's outbox beside the
// verification codes, so that tests and the demo read them from the
// control port's "/outbox". Addresses of one domain are refused, as a
// provider refuses domains it cannot deliver to.
#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

constexpr const char* refusedDomain = "@refused.example";

std::string textIn(const ordered_json& map, const char* key) {
  if (!map.is_object() || !map.contains(key) || map[key].is_null()) return "";
  return map[key].is_string() ? map[key].get<std::string>() : map[key].dump();
}

ApiReply accepted() { return ApiReply::ok({{"status", "ok"}}); }

ApiReply updatePoster(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&](LedgerState& state) {
    const ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    for (auto& card : state.cards) {
      if (textIn(card, "number") != request.text("cardno") || textIn(card, "issuer") != textIn(*user, "uid")) continue;
      card["sender_name"] = request.text("sender_name");
      card["message"] = request.text("message");
      return accepted();
    }
    return ApiReply::refusal("record not found");
  });
}

ApiReply emailPoster(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&](LedgerState& state) {
    const ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    const std::string to = request.text("to");
    const std::string domain = refusedDomain;
    if (to.size() >= domain.size() && to.compare(to.size() - domain.size(), domain.size(), domain) == 0)
      return ApiReply::refusal("email domain not supported");
    ordered_json entry = {{"contact", to}, {"flow", "poster"}, {"kind", request.text("pass_type")}};
    for (const char* key : {"redeem_code", "sender_name", "message", "qr_link"})
      if (request.params.contains(key)) entry[key] = request.text(key);
    entry["uid"] = textIn(*user, "uid");
    entry["time"] = serverTime(state.now);
    state.outbox.push_back(std::move(entry));
    return accepted();
  });
}

}  // namespace

void addPosterRoutes(Router& router, Ledger& ledger) {
  router.add({"/api/v3/store_credit/poster/update"},
             {.handler = [&ledger](const ApiRequest& r) { return updatePoster(ledger, r); }});
  router.add({"/api/v3/email/poster"}, {.handler = [&ledger](const ApiRequest& r) { return emailPoster(ledger, r); }});
}

}  // namespace backend
