// The store over the ledger: the plan list, pay requests with coupons,
// upgrades and their price, the user's coupons and their validation, the
// single-order access paths, and the checkout pages a payment link opens
// (unsigned, as a browser reaches them), whose Pay and Fail buttons settle
// the order.
#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "../src/orders.h"
#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// One prefix serves the route, the default payment link and the form targets, so they stay in
// step. checkout cuts it off by its length, so the closing slash belongs to it.
constexpr const char* checkoutPrefix = "/checkout/";

// A missing key or a null reads as "" and a non-string as its JSON text, so a pid or order number
// compares equal whether stored as text or number.
std::string textIn(const ordered_json& map, const char* key) {
  if (!map.is_object() || !map.contains(key) || map[key].is_null()) return "";
  return map[key].is_string() ? map[key].get<std::string>() : map[key].dump();
}

// Keeps the fraction, which coupon amounts in rmb need; integerIn below cuts it off. Missing or
// unreadable values count as 0.
double numberIn(const ordered_json& map, const char* key) {
  try {
    return std::stod(textIn(map, key));
  } catch (const std::exception&) {
    return 0;
  }
}

int64_t integerIn(const ordered_json& map, const char* key) { return static_cast<int64_t>(numberIn(map, key)); }

// The server's own reading of a plan of data file "plans".
struct Plan {
  ordered_json entry;
  int64_t fen = 0;
  int64_t minutes = 0;
  // The number of devices the price covers. planOf raises it to at least 1, since prices are
  // divided by it.
  int64_t link = 1;
};

// The loop runs over a temporary copy of the list, so the Plan takes its own copy of the entry.
// The entry's "price" is JSON held as text, with fen under "rmb". An empty pid finds nothing.
std::optional<Plan> planOf(const DataStore& data, const std::string& pid) {
  for (const auto& entry : data.file("plans").value("prices", ordered_json::array())) {
    if (textIn(entry, "pid") != pid || pid.empty()) continue;
    const ordered_json price = ordered_json::parse(textIn(entry, "price"), nullptr, false);
    return Plan{entry, integerIn(price, "rmb"), integerIn(entry, "time"),
                std::max<int64_t>(1, integerIn(entry, "link"))};
  }
  return std::nullopt;
}

// The coupon codes of a request: a list (current paths) or a text with
// commas (the light path); empty pieces dropped.
std::vector<std::string> couponCodes(const ApiRequest& request) {
  std::vector<std::string> codes;
  const ordered_json given = request.params.value("coupons", ordered_json());
  if (given.is_array()) {
    for (const auto& code : given) codes.push_back(code.is_string() ? code.get<std::string>() : code.dump());
  } else if (given.is_string()) {
    std::stringstream pieces(given.get<std::string>());
    for (std::string code; std::getline(pieces, code, ',');) codes.push_back(code);
  }
  // "A,,B" gives A and B. Spaces are not trimmed, and repeated codes are kept so that priceOrder
  // can refuse them.
  codes.erase(std::remove(codes.begin(), codes.end(), std::string()), codes.end());
  return codes;
}

// What a set of coupons makes of an order; `refusal` is empty when all apply.
struct Priced {
  // Has to stay the first member: priceOrder builds its refusals as Priced{"..."}, which fills the
  // members in order.
  std::string refusal;
  int64_t minimumFen = 0;
  int64_t totalFen = 0;
  int64_t discountFen = 0;
  int64_t extraMinutes = 0;
  int64_t finalFen() const { return std::max<int64_t>(0, totalFen - discountFen); }
};

Priced priceOrder(const LedgerState& state, const ordered_json& user, const Plan& plan, int64_t extraDevices,
                  const std::vector<std::string>& codes) {
  Priced priced;
  // The price grows in proportion to the devices: 3000 fen for 3 devices with 1 extra make 3000 *
  // 4 / 3 = 4000. Multiplying before dividing keeps the rounding to the last step.
  priced.totalFen = plan.fen * (plan.link + extraDevices) / plan.link;
  std::set<std::string> seen;
  const std::string now = serverTime(state.now);
  for (const std::string& code : codes) {
    const auto& coupons = user.value("coupons", ordered_json::array());
    const auto found = std::find_if(coupons.begin(), coupons.end(),
                                    [&code](const ordered_json& coupon) { return textIn(coupon, "code") == code; });
    if (found == coupons.end()) return Priced{"not found coupon"};
    if (!seen.insert(code).second) return Priced{"found duplicate coupon"};
    const ordered_json& coupon = *found;
    // Times are compared as text, which works because the year-first, zero-padded form sorts in
    // time order. A coupon without an end_time reads as "" and is refused.
    if (!textIn(coupon, "used_time").empty() || textIn(coupon, "end_time") < now) return Priced{"invalid coupon"};
    // A coupon's record can carry its own refusal text, which is returned as it stands;
    // userCoupons takes this member out of its answer.
    if (const std::string refusal = textIn(coupon, "refusal"); !refusal.empty()) return Priced{refusal};
    // Rounding matters: 19.99 * 100 lies slightly below 1999 in a double, and a plain cast would
    // give 1998.
    const int64_t minimumFen = static_cast<int64_t>(std::llround(numberIn(coupon, "minimum_order_amount") * 100));
    if (priced.totalFen < minimumFen) {
      Priced below{"below minimum order amount"};
      below.minimumFen = minimumFen;
      return below;
    }
    // Each discount is taken from the full total, not from what earlier coupons left: two of 10
    // percent on 10000 fen give 2000, not 1900. A type not listed below changes nothing.
    const std::string type = textIn(coupon, "discount_type");
    const double amount = numberIn(coupon, "discount_amount");
    if (type == "percentage")
      priced.discountFen += static_cast<int64_t>(std::llround(double(priced.totalFen) * amount / 100));
    else if (type == "fixed")
      priced.discountFen += static_cast<int64_t>(std::llround(amount * 100));
    else if (type == "extra_days")
      priced.extraMinutes += static_cast<int64_t>(amount);
  }
  return priced;
}

// Here "link" is the number of devices on top of the plan's own, and an unreadable or negative one
// counts as 0. upgradeDiscount reads the same field as the total number.
int64_t extraDevicesOf(const ApiRequest& request) {
  try {
    return std::max<int64_t>(0, std::stoll(request.text("link")));
  } catch (const std::exception&) {
    return 0;
  }
}

ApiReply pay(Ledger& ledger, const DataStore& data, const ApiRequest& request) {
  const ordered_json& file = data.file("plans");
  return ledger.write([&](LedgerState& state) {
    ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    const std::optional<Plan> plan = planOf(data, request.text("pid"));
    if (!plan) return ApiReply::refusal("not found pid");
    const int64_t extra = extraDevicesOf(request);
    const Priced priced = priceOrder(state, *user, *plan, extra, couponCodes(request));
    if (!priced.refusal.empty()) {
      // These two refusals reach the client word for word; the others, such as the minimum order
      // amount, all become "invalid coupon". validateCoupons answers with the precise one.
      const bool known = priced.refusal == "not found coupon" || priced.refusal == "found duplicate coupon";
      return ApiReply::refusal(known ? priced.refusal : "invalid coupon");
    }
    const std::string method = request.text("method");
    const bool free = priced.finalFen() == 0;
    // The method "free" and an amount of 0 go together: refused are both a priced order that asks
    // for "free" and a fully discounted one that names another method.
    if ((method == "free") != free) return ApiReply::refusal("invalid amount");
    const std::string from = request.text("upgrading_from_oid");
    if (!from.empty() && !findOrder(state, from)) return ApiReply::refusal("not found order");

    // The number is drawn after the last refusal, so refused requests use none up.
    const std::string oid = std::to_string(state.nextOrder++);
    const int64_t expire = method == "card_quick" ? 1 : 15;
    // "payamount" is JSON text with fen under "rmb", the form upgradeDiscount parses again. "time"
    // is in seconds: 43200 plan minutes and 1440 extra ones give 44640 * 60 = 2678400.
    ordered_json order = {{"app", "brask"},
                          {"oid", oid},
                          {"pid", textIn(plan->entry, "pid")},
                          {"name", plan->entry.value("name", ordered_json())},
                          {"type", textIn(plan->entry, "type")},
                          {"state", "paying"},
                          {"payno", "PN" + oid},
                          {"paytime", nullptr},
                          {"payamount", ordered_json{{"rmb", priced.finalFen()}}.dump()},
                          {"time", (plan->minutes + priced.extraMinutes) * 60},
                          {"end", nullptr},
                          {"flow", integerIn(plan->entry, "flow")},
                          {"link", plan->link + extra},
                          {"method", method},
                          {"expire_at", serverTime(state.now + std::chrono::minutes(expire))},
                          {"coupons", couponCodes(request)}};
    if (!from.empty()) order["upgrading_from"] = from;
    (*user)["orders"].push_back(order);
    // push_back stored a copy, so a free order must be enabled through this reference, not through
    // `order`. The reference holds until another order is added.
    ordered_json& stored = (*user)["orders"].back();
    if (free) enableOrder(state, *user, stored);

    ordered_json reply = {{"status", "ok"}, {"oid", oid}, {"method", method}, {"expire", expire}};
    reply["payurl"] = file.value("checkout_base", std::string(checkoutPrefix)) + oid;
    reply["amount"] = priced.finalFen();
    if (method == "qrpay") reply["mode"] = "QRCODE";
    // Replaces both link and amount set above: the link becomes the wallet, and at the default
    // rate 990 fen become 990 * 1400 = 1386000.
    if (method == "usdt") {
      reply["payurl"] = file.value("usdt_wallet", std::string());
      reply["amount"] = priced.finalFen() * file.value("usdt_millionths_per_fen", int64_t(1400));
    }
    return ApiReply::ok(reply);
  });
}

ApiReply validateCoupons(Ledger& ledger, const DataStore& data, const ApiRequest& request) {
  return ledger.read([&](const LedgerState& state) {
    const ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    const std::optional<Plan> plan = planOf(data, request.text("pid"));
    if (!plan) return ApiReply::refusal("not found pid");
    // The same priceOrder call as in pay, so the price shown here is the one an order placed in
    // the same ledger state would get. Nothing is stored.
    const Priced priced = priceOrder(state, *user, *plan, extraDevicesOf(request), couponCodes(request));
    if (!priced.refusal.empty()) {
      ApiReply refused = ApiReply::refusal(priced.refusal);
      if (priced.minimumFen > 0)
        refused.data["invalid_coupons"] =
            ordered_json::array({{{"minimum_order_amount", {{"rmb", double(priced.minimumFen) / 100}}}}});
      return refused;
    }
    return ApiReply::ok({{"status", "ok"},
                         {"extra_time", priced.extraMinutes},
                         {"final_time", plan->minutes + priced.extraMinutes},
                         {"discount_amounts", {{"rmb", priced.discountFen}}},
                         {"final_prices", {{"rmb", priced.finalFen()}}}});
  });
}

ApiReply userCoupons(const Ledger& ledger, const ApiRequest& request) {
  return ledger.read([&](const LedgerState& state) {
    const ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    ordered_json unused = ordered_json::array(), used = ordered_json::array();
    // Taken by value, so that erasing "refusal" leaves the ledger's coupon whole for priceOrder.
    // Coupons past their end but not used stay in the unused list.
    for (ordered_json coupon : user->value("coupons", ordered_json::array())) {
      coupon.erase("refusal");
      (textIn(coupon, "used_time").empty() ? unused : used).push_back(coupon);
    }
    return ApiReply::ok({{"status", "ok"}, {"unused_coupons", unused}, {"used_coupons", used}});
  });
}

ApiReply accessOf(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&](LedgerState& state) {
    ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    const std::string oid = request.text("oid");
    ordered_json data = {{"status", "ok"}};
    for (const auto& order : (*user)["orders"]) {
      if (textIn(order, "oid") == oid) data["access"] = accessForm(order, state.now);
    }
    if (!data.contains("access")) return ApiReply::refusal("not found order");
    // An order can have several paying upgrades; the last in the list wins, which is the newest,
    // as pay appends.
    if (request.text("include_upgrade_access") == "true") {
      for (const auto& order : (*user)["orders"])
        if (textIn(order, "upgrading_from") == oid && textIn(order, "state") == "paying")
          data["upgrade_access"] = accessForm(order, state.now);
    }
    return ApiReply::ok(data);
  });
}

// The paying upgrade orders of `from`.
ApiReply cancelUpgrade(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&](LedgerState& state) {
    ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    const std::string from = request.text("upgrading_from_oid");
    bool cancelled = false;
    for (auto& order : (*user)["orders"]) {
      // Cancels each match, not just the first. Orders in another state stay as they are, so
      // repeating the call finds nothing more to cancel and is refused.
      if (textIn(order, "upgrading_from") == from && textIn(order, "state") == "paying") {
        order["state"] = "cancel";
        cancelled = true;
      }
    }
    return cancelled ? ApiReply::ok({{"status", "ok"}}) : ApiReply::refusal("not found order");
  });
}

// The price of upgrading the order `upgrading_from_oid`: the unused part of
// what it cost comes off the new plan's price. The plan file's
// "upgrade_quotes" shape the answer per new plan: "price" false leaves the
// amount due to the client, a "dynamic" value is answered as given.
ApiReply upgradeDiscount(Ledger& ledger, const DataStore& data, const ApiRequest& request) {
  return ledger.read([&](const LedgerState& state) {
    const ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    const ordered_json* current = nullptr;
    for (const auto& order : (*user)["orders"])
      if (textIn(order, "oid") == request.text("upgrading_from_oid")) current = &order;
    if (!current) return ApiReply::refusal("not found order");
    const ordered_json access = accessForm(*current, state.now);
    const ordered_json paid = ordered_json::parse(textIn(access, "payamount"), nullptr, false);
    const int64_t paidFen = static_cast<int64_t>(numberIn(paid, "rmb"));
    const std::optional<Plan> plan =
        planOf(data, request.text("pid").empty() ? textIn(access, "pid") : request.text("pid"));
    if (!plan) return ApiReply::refusal("not found pid");
    // "link" is the wanted total, raised to the plan's own number when lower. A plan of 1000 fen
    // for 1 device with "link" 3 comes to 3000.
    const int64_t devices = std::max<int64_t>(plan->link, integerIn(request.params, "link"));
    const int64_t total = plan->fen * devices / plan->link;
    // Half of the amount paid comes off, capped at the new total so that the price cannot fall
    // below 0: with 3000 paid, a total of 2000 leaves 500 due and a total of 1000 leaves 0.
    const int64_t discount = std::min(total, paidFen / 2);
    // Missing quotes become empty objects and "price" defaults to true, so a plan without a quote
    // is answered with the amount due.
    const ordered_json quote = data.file("plans")
                                   .value("upgrade_quotes", ordered_json::object())
                                   .value(textIn(plan->entry, "pid"), ordered_json::object());
    ordered_json answer = {{"status", "ok"}, {"discount", {{"rmb", discount}}}};
    if (quote.value("price", true)) answer["price"] = {{"rmb", total - discount}};
    if (quote.contains("dynamic")) answer["dynamic"] = quote["dynamic"];
    return ApiReply::ok(answer);
  });
}

std::string escaped(const std::string& text) {
  std::string out;
  // Looks at each input character once, so the ampersands written here are not escaped again.
  // Double quotes are covered because checkout puts the order number into quoted attributes.
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

ApiReply htmlPage(int status, const std::string& body) {
  ApiReply reply;
  reply.status = status;
  reply.contentType = "text/html; charset=utf-8";
  reply.rawBody = "<!doctype html><html><head><title>Checkout</title></head><body>" + body + "</body></html>\n";
  return reply;
}

// GET /checkout/<oid>: the order with Pay and Fail while it is paying;
// POST /checkout/<oid>/pay or /fail settles it.
ApiReply checkout(Ledger& ledger, const ApiRequest& request) {
  // "/checkout/105/pay" leaves "105/pay", hence order "105" and action "pay". Without a slash, the
  // whole rest is the order number and the action is empty.
  const std::string rest = request.path.substr(std::string(checkoutPrefix).size());
  const size_t slash = rest.find('/');
  const std::string oid = rest.substr(0, slash);
  const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
  return ledger.write([&](LedgerState& state) {
    // findOrder fills this with the order's owner, whom enableOrder needs; there is no token here
    // to find the account by.
    ordered_json* user = nullptr;
    ordered_json* order = findOrder(state, oid, &user);
    if (!order) return htmlPage(404, "<p>No such order.</p>");
    const std::string current = textIn(accessForm(*order, state.now), "state");
    if (request.transport == "post") {
      // An order no longer paying is answered before the action is looked at, so pressing Pay
      // again does not enable it a second time.
      if (current != "paying") return htmlPage(409, "<p id=\"state\">" + escaped(current) + "</p>");
      if (action == "pay")
        enableOrder(state, *user, *order);
      else if (action == "fail")
        (*order)["state"] = "disable";
      else
        return htmlPage(404, "<p>No such action.</p>");
    }
    // Read again because the action above may have changed the order, and the page has to show the
    // state after it.
    const std::string shown = textIn(accessForm(*order, state.now), "state");
    std::string body = "<h1>Order " + escaped(oid) + "</h1><p id=\"state\">" + escaped(shown) + "</p>";
    if (shown == "enable") body += "<p>Paid.</p>";
    if (shown == "paying")
      body += "<form method=\"post\" action=\"" + std::string(checkoutPrefix) + escaped(oid) +
              "/pay\"><button id=\"pay\">Pay</button></form><form method=\"post\" action=\"" + checkoutPrefix +
              escaped(oid) + "/fail\"><button id=\"fail\">Fail</button></form>";
    return htmlPage(200, body);
  });
}

}  // namespace

void addStoreRoutes(Router& router, Ledger& ledger, const DataStore& data) {
  router.add(
      {"/api/v3/plan/get", "/light/dispatch/v2?cmd=price"}, {.handler = [&data](const ApiRequest&) {
        return ApiReply::ok({{"status", "ok"}, {"prices", data.file("plans").value("prices", ordered_json::array())}});
      }});
  router.add({"/api/v3/pay", "/light/spy/pay/v2"},
             {.handler = [&ledger, &data](const ApiRequest& r) { return pay(ledger, data, r); }});
  router.add({"/api/v3/coupons/validate", "/api/v2/coupons/validate"},
             {.handler = [&ledger, &data](const ApiRequest& r) { return validateCoupons(ledger, data, r); }});
  router.add({"/api/v3/user/coupon/get"},
             {.handler = [&ledger](const ApiRequest& r) { return userCoupons(ledger, r); }});
  router.add({"/api/v3/access/get", "/api/app/access"},
             {.handler = [&ledger](const ApiRequest& r) { return accessOf(ledger, r); }});
  router.add({"/api/v3/pay/cancel", "/api/app/upgrade/cancel"},
             {.handler = [&ledger](const ApiRequest& r) { return cancelUpgrade(ledger, r); }});
  router.add({"/api/v3/pay/discount", "/api/app/upgrade/discount"},
             {.handler = [&ledger, &data](const ApiRequest& r) { return upgradeDiscount(ledger, data, r); }});
  // A prefix, because the order number and action vary in the path. The page's forms send no
  // fields, so a signature and common fields cannot be asked for.
  router.addPrefix(checkoutPrefix, {.needsSignature = false,
                                    .needsCommonFields = false,
                                    .handler = [&ledger](const ApiRequest& r) { return checkout(ledger, r); }});
}

}  // namespace backend
