/*
 * Looks up orders across all accounts, shows them in a reduced form and moves them between states.
 * Enabling is the one change with side effects: it also rewrites the account's plan, coupons and
 * traffic. The functions work directly on the ledger state passed in and take their time from it
 * or from the caller, not from the system clock.
 */
#include "orders.h"

#include <algorithm>
#include <ctime>

namespace backend {

using nlohmann::ordered_json;

namespace {

// Text that does not parse gives the epoch, so such an expiry counts as long past and such a plan
// end loses to the current time.
std::chrono::system_clock::time_point parsedServerTime(const std::string& text) {
  std::tm utc{};
  if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &utc)) return {};
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

const char* const accessKeys[] = {"app",     "oid",       "pid",  "name", "type", "state", "payno",
                                  "paytime", "payamount", "time", "end",  "flow", "link"};

}  // namespace

ordered_json accessForm(const ordered_json& order, std::chrono::system_clock::time_point now) {
  ordered_json access = ordered_json::object();
  // Only the listed keys get out; one the order lacks appears as null.
  for (const char* key : accessKeys) access[key] = order.value(key, ordered_json());
  const std::string expireAt = order.value("expire_at", std::string());
  // The timeout is written to the copy only: the stored order stays "paying" and can still be
  // enabled.
  if (order.value("state", std::string()) == "paying" && !expireAt.empty() && parsedServerTime(expireAt) < now)
    access["state"] = "timeout";
  return access;
}

ordered_json* findOrder(LedgerState& state, const std::string& oid, ordered_json** owner) {
  if (oid.empty()) return nullptr;
  for (auto& user : state.users) {
    for (auto& order : user["orders"]) {
      if (order.value("oid", std::string()) == oid) {
        if (owner) *owner = &user;
        return &order;
      }
    }
  }
  return nullptr;
}

void enableOrder(LedgerState& state, ordered_json& user, ordered_json& order) {
  // This makes a repeated call harmless: the first one leaves "paying", so the time and flow are
  // not added twice.
  if (order.value("state", std::string()) != "paying") return;
  ordered_json& plan = user["plan"];
  const std::string end = plan.is_object() ? plan.value("end", std::string()) : std::string();
  // A running plan is extended, a lapsed one restarts now: on June 10 with 30 days bought, an end
  // of June 20 becomes July 20, and an end of June 1 becomes July 10.
  const auto from = std::max(state.now, end.empty() ? state.now : parsedServerTime(end));
  const std::string newEnd = serverTime(from + std::chrono::seconds(order.value("time", int64_t(0))));
  order["state"] = "enable";
  order["paytime"] = serverTime(state.now);
  order["end"] = newEnd;
  if (const std::string upgraded = order.value("upgrading_from", std::string()); !upgraded.empty()) {
    if (ordered_json* old = findOrder(state, upgraded)) (*old)["state"] = "disable";
  }
  plan = {{"oid", order.value("oid", std::string())},
          {"pid", order.value("pid", std::string())},
          {"type", order.value("type", std::string("regular"))},
          {"end", newEnd}};
  for (auto& coupon : user["coupons"]) {
    const auto& codes = order.value("coupons", ordered_json::array());
    if (std::find(codes.begin(), codes.end(), coupon.value("code", ordered_json())) != codes.end())
      coupon["used_time"] = serverTime(state.now);
  }
  ordered_json& traffic = user["traffic"];
  const int64_t flow = order.value("flow", int64_t(0));
  // A negative flow stands for unlimited and leaves "allflow" alone; otherwise the flow adds to
  // what the account has.
  if (flow < 0) {
    traffic["flow_infinite"] = true;
  } else {
    traffic["allflow"] = traffic.value("allflow", 0.0) + double(flow);
  }
}

// True means the order was found, not that it changed: enabling one that is not paying still
// returns true.
bool setOrderState(LedgerState& state, const std::string& oid, const std::string& newState) {
  ordered_json* user = nullptr;
  ordered_json* order = findOrder(state, oid, &user);
  if (!order) return false;
  if (newState == "enable")
    enableOrder(state, *user, *order);
  else
    (*order)["state"] = newState;
  return true;
}

}  // namespace backend
