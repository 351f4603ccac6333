// Guest sessions: one per device, granted only to a request whose "sign"
// is the engine's device signature of the device texts it carries.
#include <algorithm>

#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// Lifetime of the guest's free plan, counted from the ledger's clock: 86400 seconds.
constexpr int64_t guestSeconds = 24 * 3600;
// A double, so the JSON carries it as a floating-point number.
constexpr double guestFlow = 1073741824.0;

// The signature is worked out first, then a single ledger write logs the request, checks for an
// earlier grant, and creates the user, session and grant together.
ApiReply guestSession(Ledger& ledger, const EngineKeys& keys, const ApiRequest& request) {
  // The last text is fixed here rather than read from the request, so the caller must have signed
  // with the same value.
  const DeviceTexts device{request.text("device_name"), request.text("device_brand"), request.text("device_model"),
                           request.text("device_os_version"), "brask"};
  // An empty "sign" is ruled out before the comparison, so it could not pass even if the computed
  // signature were empty.
  const bool signed_ = !request.text("sign").empty() &&
                       deviceSignature(keys, request.text("security_version"), device) == request.text("sign");
  return ledger.write([&](LedgerState& state) {
    const std::string installation = request.text("device");
    // Logged before any decision, so refused requests show up in `guestRequests` too.
    state.guestRequests.push_back({{"device", installation}, {"sign", signed_ ? "ok" : "bad"}});
    if (!signed_) return ApiReply::refusal("invalid request");
    const auto& grants = state.guestGrants;
    const bool granted = std::any_of(grants.begin(), grants.end(), [&installation](const ordered_json& grant) {
      return grant.value("device", "") == installation;
    });
    if (granted) return ApiReply::refusal("over limit guest");
    // Taken only after both refusals, so a refused request uses up no number. With `nextGuest` at
    // 5 the user becomes "g90005" with order "go5", and the counter moves on to 6.
    const int64_t number = state.nextGuest++;
    const std::string uid = "g" + std::to_string(90000 + number);
    const std::string end = serverTime(state.now + std::chrono::seconds(guestSeconds));
    state.users.push_back({{"uid", uid},
                           {"app", request.text("app")},
                           {"guest", true},
                           {"device_limit", 1},
                           {"plan", {{"oid", "go" + std::to_string(number)}, {"type", "free"}, {"end", end}}},
                           {"traffic", {{"allflow", guestFlow}, {"flow_infinite", false}}},
                           {"roles", ""},
                           {"created", serverTime(state.now)},
                           {"sessions", ordered_json::array()},
                           {"orders", ordered_json::array()}});
    // Refers to the element just stored, so the session is added to the ledger's user and not to a
    // copy. Adding another user while it is in use could invalidate it.
    ordered_json& user = state.users.back();
    const ordered_json& session = state.addSession(user, request.params);
    // This record is what makes the next request from the same device end in "over limit guest".
    state.guestGrants.push_back({{"device", installation}, {"uid", uid}});
    return ApiReply::ok(
        {{"status", "ok"},
         {"guest",
          {{"token",
            {{"token", session["token"]},
             {"app", user["app"]},
             {"uid", uid},
             {"created", user["created"]},
             {"roles", ""}}},
           {"access", {{"oid", user["plan"]["oid"]}, {"type", "free"}, {"end", end}, {"flow", guestFlow}}}}}});
  });
}

}  // namespace

void addGuestRoutes(Router& router, Ledger& ledger, const EngineKeys& keys) {
  // The client's own request signature is off here: "sign" carries the
  // engine's device signature instead.
  router.add({"/api/v3/guest/get"}, {.needsSignature = false, .handler = [&ledger, &keys](const ApiRequest& r) {
                                       return guestSession(ledger, keys, r);
                                     }});
}

}  // namespace backend
