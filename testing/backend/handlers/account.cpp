// Accounts: status, device-limit check, sign-in, session delete, accesses
// and the recovery names, all over the ledger.
#include <algorithm>

#include "../src/orders.h"
#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// Gives a value as text, so that a numeric id 7 and a string id "7" both match the request text
// "7". A missing key or a null becomes "". The contains() test must come first, as operator[] on a
// const object may not be used with a missing key.
std::string textIn(const ordered_json& map, const char* key) {
  if (!map.is_object() || !map.contains(key) || map[key].is_null()) return "";
  return map[key].is_string() ? map[key].get<std::string>() : map[key].dump();
}

// A session as the account's device list shows it: without its token.
ordered_json listed(const ordered_json& session) {
  // Works on a copy, so the session in the ledger keeps its token.
  ordered_json entry = session;
  entry.erase("token");
  return entry;
}

ordered_json listedSessions(const ordered_json& user) {
  ordered_json list = ordered_json::array();
  // The user must already have "sessions", since a const lookup cannot add it.
  for (const auto& session : user["sessions"]) list.push_back(listed(session));
  return list;
}

// The account's sessions on devices other than `device`.
ordered_json otherDevices(const ordered_json& user, const std::string& device) {
  // A session without a "device" counts as device "", so it is listed unless the given device is
  // empty too.
  ordered_json list = ordered_json::array();
  for (const auto& session : user["sessions"])
    if (session.value("device", "") != device) list.push_back(listed(session));
  return list;
}

// The answer data of a sign-in or status request for `session` of `user`.
ordered_json sessionData(const LedgerState& state, const ordered_json& user, const ordered_json& session,
                         bool withDevices, bool judgePlan) {
  // value() returns a copy whose life the reference extends. A missing plan or traffic becomes an
  // empty object, and the defaults below then apply.
  const ordered_json& plan = user.value("plan", ordered_json::object());
  const ordered_json& traffic = user.value("traffic", ordered_json::object());
  const bool unlimited = traffic.value("flow_infinite", false);
  std::string status = "ok";
  std::string reason;
  // The end is compared as text, which works only while it has the same time-sortable format as
  // serverTime(). It is tested before the data, so a plan that has both ended and run out reports
  // "not time". A missing or empty end does not expire.
  if (judgePlan && !plan.value("end", std::string()).empty() &&
      plan.value("end", std::string()) < serverTime(state.now)) {
    status = "fail";
    reason = "not time";
  } else if (judgePlan && !unlimited && traffic.value("allflow", 0.0) <= 0) {
    status = "fail";
    reason = "not flow";
  }
  // Missing fields get defaults here, so the answer has the same keys for every account.
  // "flow_infinite" goes out as the text "true" or "false", although the ledger holds a boolean.
  ordered_json account = {{"app", user.value("app", "brask")},
                          {"uid", user.value("uid", "")},
                          {"oid", plan.value("oid", ordered_json())},
                          {"name", user.value("name", ordered_json())},
                          {"email", user.value("email", ordered_json())},
                          {"phone", user.value("phone", ordered_json())},
                          {"access", {{"type", plan.value("type", "free")}}},
                          {"roles", user.value("roles", "")},
                          {"score", user.value("score", 0)},
                          {"endtime", plan.value("end", ordered_json())},
                          {"initime", user.value("created", ordered_json())},
                          {"allflow", traffic.value("allflow", 0.0)},
                          {"flow_infinite", unlimited ? "true" : "false"}};
  ordered_json data = {{"status", status}};
  if (!reason.empty()) data["reason"] = reason;
  // Only the answering session shows its token; the entries under "tokens" are stripped of theirs
  // by listed().
  data["token"] = {{"token", session.value("token", "")}, {"id", session.value("id", 0)}};
  data["user"] = std::move(account);
  // The key is present even when devices were not asked for, as an empty array.
  data["tokens"] = withDevices ? listedSessions(user) : ordered_json::array();
  return data;
}

// Why the credentials of `request` cannot sign in; empty when they can.
std::string credentialProblem(LedgerState& state, const ApiRequest& request, ordered_json** found) {
  // `found` is set only when the result is empty, so callers must test the result before they use
  // the pointer.
  ordered_json* user = state.accountNamed(request.text("name"));
  if (!user) {
    // Only the three known kinds are repeated in the answer: "email" gives "not found email",
    // while any other type gives plain "not found".
    const std::string kind = request.text("type");
    return kind == "email" || kind == "phone" || kind == "username" ? "not found " + kind : "not found";
  }
  // The password is checked before the account's state, so "not active user" and "suspicious
  // activity" are told only to a caller who knows the password.
  if (user->value("password", "") != request.text("password")) return "invalid user or password";
  const std::string accountState = user->value("state", "active");
  if (accountState == "inactive") return "not active user";
  if (accountState == "suspicious") return "suspicious activity";
  *found = user;
  return "";
}

// The refusal carries the sessions on the other devices, so the client can choose one and send its
// id as "tid" to signIn().
ApiReply limitReached(const ordered_json& user, const std::string& device) {
  ApiReply reply = ApiReply::refusal("invalid link");
  reply.data["tokens"] = otherDevices(user, device);
  return reply;
}

bool atLimit(const ordered_json& user, const std::string& device) {
  // Sessions of the requesting device do not count. With a limit of 2 and sessions on A and B,
  // device C is refused (2 >= 2) while B may sign in again (1 >= 2 is false). An account without a
  // limit gets 1.
  return otherDevices(user, device).size() >= user.value("device_limit", size_t(1));
}

ApiReply checkDeviceLimit(Ledger& ledger, const ApiRequest& request) {
  // Uses write() although it changes nothing, because credentialProblem() needs a mutable state.
  return ledger.write([&request](LedgerState& state) {
    ordered_json* user = nullptr;
    if (const std::string problem = credentialProblem(state, request, &user); !problem.empty())
      return ApiReply::refusal(problem);
    const std::string device = request.text("device");
    return atLimit(*user, device) ? limitReached(*user, device) : ApiReply::ok({{"status", "ok"}});
  });
}

ApiReply signIn(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    ordered_json* user = nullptr;
    if (const std::string problem = credentialProblem(state, request, &user); !problem.empty())
      return ApiReply::refusal(problem);
    const std::string device = request.text("device");
    auto& sessions = (*user)["sessions"];
    // The chosen session goes first, then any older session of this device.
    const std::string replaced = request.text("tid");
    // Removal comes before the limit check, so the chosen session frees its place: with a limit of
    // 2 and sessions on A and B, device C naming B's session leaves one other and passes. The test
    // for an empty "tid" keeps it from matching sessions without an id.
    auto gone = std::remove_if(sessions.begin(), sessions.end(), [&](const ordered_json& session) {
      return (!replaced.empty() && textIn(session, "id") == replaced) || session.value("device", "") == device;
    });
    sessions.erase(gone, sessions.end());
    if (atLimit(*user, device)) return limitReached(*user, device);
    const ordered_json& session = state.addSession(*user, request.params);
    // The plan is not judged at sign-in, so the status is "ok" even for an ended plan; a later
    // status request reports that.
    return ApiReply::ok(sessionData(state, *user, session, true, false));
  });
}

ApiReply userStatus(Ledger& ledger, const ApiRequest& request) {
  // A write, since each successful status request also stamps the session's "last_used".
  return ledger.write([&request](LedgerState& state) {
    ordered_json* session = nullptr;
    ordered_json* user = state.userOfToken(request.text("token"), &session);
    if (!user) return ApiReply::refusal("invalid token");
    (*session)["last_used"] = serverTime(state.now);
    // Devices are listed only when the parameter is exactly "true".
    return ApiReply::ok(sessionData(state, *user, *session, request.text("devices") == "true", true));
  });
}

ApiReply deleteSession(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    ordered_json* session = nullptr;
    ordered_json* user = state.userOfToken(request.text("token"), &session);
    if (!user) return ApiReply::refusal("invalid token");
    // Copied because remove_if shifts the array's elements, after which `session` could point at
    // another session or an erased one. The copy also lets a client delete its own session and
    // still get a full answer.
    const ordered_json sender = *session;
    auto& sessions = (*user)["sessions"];
    const std::string id = request.text("tid");
    const auto gone = std::remove_if(sessions.begin(), sessions.end(),
                                     [&id](const ordered_json& held) { return textIn(held, "id") == id; });
    if (gone == sessions.end()) return ApiReply::refusal("not found");
    sessions.erase(gone, sessions.end());
    // Built after the erase, so "tokens" no longer lists the deleted session.
    return ApiReply::ok(sessionData(state, *user, sender, true, true));
  });
}

ApiReply accesses(const Ledger& ledger, const ApiRequest& request) {
  return ledger.read([&request](const LedgerState& state) {
    const ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    ordered_json list = ordered_json::array();
    for (const auto& order : (*user)["orders"]) list.push_back(accessForm(order, state.now));
    return ApiReply::ok({{"status", "ok"}, {"accesses", list}});
  });
}

// "a•••e" for "alice".
std::string masked(const std::string& name) {
  // A one-character name would be shown whole by its first letter, so it becomes dots alone. The
  // number of dots is fixed and does not give away the length.
  if (name.size() < 2) return "•••";
  return name.substr(0, 1) + "•••" + name.substr(name.size() - 1);
}

ApiReply contactNames(const Ledger& ledger, const ApiRequest& request) {
  const std::string device = request.text("device");
  // Needs no token: it goes by the device alone and returns the name of each non-guest account
  // with a session on it.
  return ledger.read([&device](const LedgerState& state) {
    ordered_json names = ordered_json::array();
    for (const auto& user : state.users) {
      if (user.value("guest", false)) continue;
      const auto& sessions = user["sessions"];
      // any_of asks only whether such a session exists, so an account with several sessions on
      // this device is named once.
      const bool here = std::any_of(sessions.begin(), sessions.end(), [&device](const ordered_json& session) {
        return session.value("device", "") == device;
      });
      if (here) {
        const std::string name = user.value("name", "");
        names.push_back(user.value("recovery_masked", false) ? masked(name) : name);
      }
    }
    return ApiReply::ok({{"status", "ok"}, {"usernames", names}});
  });
}

// Makes an enabled order of the signed-in user the one in use and answers
// as a status request does for it: "not flow" once its data is used up
// (a "flow" of 0 or a "flow_used_up" mark), "not time" once it has ended.
ApiReply switchPlan(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    ordered_json* session = nullptr;
    ordered_json* user = state.userOfToken(request.text("token"), &session);
    if (!user) return ApiReply::refusal("invalid token");
    const std::string oid = request.text("oid");
    // An empty oid selects nothing, even if an order lacks its own. Should two orders share an
    // oid, the later one is taken, as the loop does not stop at the first.
    ordered_json* chosen = nullptr;
    for (auto& order : (*user)["orders"])
      if (!oid.empty() && order.value("oid", std::string()) == oid) chosen = &order;
    if (!chosen) return ApiReply::refusal("not found order");
    if (chosen->value("state", std::string()) != "enable") return ApiReply::refusal("order not enabled");
    (*user)["plan"] = {{"oid", oid},
                       {"pid", chosen->value("pid", ordered_json())},
                       {"type", chosen->value("type", std::string("regular"))},
                       {"end", chosen->value("end", ordered_json())}};
    ordered_json& traffic = (*user)["traffic"];
    // The sign carries the meaning: a negative flow is unlimited, 0 or a missing one is used up,
    // and a positive one is the amount left. So 500 sets "allflow" to 500.0, 0 sets it to 0.0 and
    // leads to "not flow", and an unmarked -1 sets "flow_infinite" and leaves "allflow" as it was.
    const int64_t flow = chosen->value("flow", int64_t(0));
    const bool usedUp = chosen->value("flow_used_up", false) || flow == 0;
    traffic["flow_infinite"] = flow < 0;
    if (usedUp)
      traffic["allflow"] = 0.0;
    else if (flow > 0)
      traffic["allflow"] = double(flow);
    // Runs after plan and traffic are updated, so the status judges the order just chosen and not
    // the one before.
    return ApiReply::ok(sessionData(state, *user, *session, true, true));
  });
}

}  // namespace

// The handlers hold the ledger by reference, so it must outlive the router. Where a route lists
// two paths, both reach the same handler and must accept the same parameters.
void addAccountRoutes(Router& router, Ledger& ledger) {
  router.add({"/api/v3/user/get", "/light/dispatch/v2?cmd=status"},
             {.handler = [&ledger](const ApiRequest& r) { return userStatus(ledger, r); }});
  router.add({"/api/v3/user/check-device-limit", "/light/dispatch/v2?cmd=catuser"},
             {.handler = [&ledger](const ApiRequest& r) { return checkDeviceLimit(ledger, r); }});
  router.add({"/api/v3/user/signin", "/light/dispatch/v2?cmd=signin"},
             {.handler = [&ledger](const ApiRequest& r) { return signIn(ledger, r); }});
  router.add({"/api/v3/user/token/delete", "/api/app/user/token/delete"},
             {.handler = [&ledger](const ApiRequest& r) { return deleteSession(ledger, r); }});
  router.add({"/api/v3/user/access/get", "/light/dispatch/v2?cmd=accesses"},
             {.handler = [&ledger](const ApiRequest& r) { return accesses(ledger, r); }});
  router.add({"/api/v3/user/plan/switch", "/api/app/user_plan/switch"},
             {.handler = [&ledger](const ApiRequest& r) { return switchPlan(ledger, r); }});
  router.add({"/api/v3/users/contact/get"},
             {.handler = [&ledger](const ApiRequest& r) { return contactNames(ledger, r); }});
}

}  // namespace backend
