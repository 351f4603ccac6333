// The rewards over the ledger: agent records, store-credit cards and their
// redeem, the points history, points redeems (a plan's time or a new card),
// USDT withdrawals and the daily check-in. Every action that moves points
// adds a history entry; histories are answered in the order they were
// written, which is not the order of their dates.
#include <algorithm>
#include <ctime>

#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// A missing key, a null and a map that is not an object all read as "", while numbers read as
// their JSON text, so comparisons through this function match the number 7 with the text "7".
std::string textIn(const ordered_json& map, const char* key) {
  if (!map.is_object() || !map.contains(key) || map[key].is_null()) return "";
  return map[key].is_string() ? map[key].get<std::string>() : map[key].dump();
}

// Goes through text so that 1250, "1250" and "1250.9" all read as 1250: the fraction is cut off,
// not rounded. Missing or non-numeric values make std::stod throw and count as 0.
int64_t integerIn(const ordered_json& map, const char* key) {
  try {
    return static_cast<int64_t>(std::stod(textIn(map, key)));
  } catch (const std::exception&) {
    return 0;
  }
}

// Reads the text as UTC through timegm, so the machine's time zone plays no part. Text that does
// not fit the format gives the clock's epoch: extendPlan then counts from now, and redeemCard
// takes the card as expired.
std::chrono::system_clock::time_point parsedServerTime(const std::string& text) {
  std::tm utc{};
  if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &utc)) return {};
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

ApiReply ok(ordered_json data = ordered_json::object()) {
  ordered_json answer = {{"status", "ok"}};
  for (auto& [key, value] : data.items()) answer[key] = value;
  return ApiReply::ok(std::move(answer));
}

// Runs `operation` on the account of the request's token; "invalid token"
// without one.
template <typename Operation>
ApiReply withUser(Ledger& ledger, const ApiRequest& request, Operation operation) {
  // The operation gets references into the ledger's state inside one write call, so its checks and
  // changes belong to the same step. Operations here make their refusals before they change
  // points, cards or check-ins.
  return ledger.write([&](LedgerState& state) {
    ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    return operation(state, *user);
  });
}

// The id is the entry's place in the history, 4 after three others, which stays unique only while
// entries are appended and none is removed. A missing or malformed history starts as an empty
// list.
void addHistory(LedgerState& state, ordered_json& user, ordered_json entry) {
  ordered_json& history = user["points_history"];
  if (!history.is_array()) history = ordered_json::array();
  entry["id"] = static_cast<int64_t>(history.size()) + 1;
  entry["created"] = serverTime(state.now);
  history.push_back(std::move(entry));
}

// Adds `minutes` to the account's plan end, counted from now when it has passed.
void extendPlan(LedgerState& state, ordered_json& user, int64_t minutes) {
  ordered_json& plan = user["plan"];
  if (!plan.is_object()) plan = ordered_json::object();
  const std::string end = textIn(plan, "end");
  // Time still left is kept: with an end two days ahead, 1440 minutes move it to three days ahead;
  // with an end in the past they give one day from now.
  const auto from = std::max(state.now, end.empty() ? state.now : parsedServerTime(end));
  plan["end"] = serverTime(from + std::chrono::minutes(minutes));
}

// The first entry with the pid wins. An empty pid is turned away, as it would match an entry that
// has none. The pointer leads into the plan data, not to a copy, so it must not outlive that data.
const ordered_json* planOf(const DataStore& data, const std::string& pid) {
  const ordered_json& plans = data.file("plans");
  if (pid.empty() || !plans.is_object() || !plans.contains("prices")) return nullptr;
  for (const auto& entry : plans["prices"])
    if (textIn(entry, "pid") == pid) return &entry;
  return nullptr;
}

// A points plan costs a tenth of its price entry "points", rounded down.
int64_t pointsCost(const ordered_json& plan) {
  // A plan's "price" is JSON held as text, hence the parse; textIn dumps one given as an object,
  // so both forms work. The false turns bad JSON into a discarded value instead of an exception.
  const ordered_json price = ordered_json::parse(textIn(plan, "price"), nullptr, false);
  return integerIn(price, "points") / 10;
}

// An account's "score" counts ten to a point, as the App reads it (a score of
// 1250 is 125 points); costs, options and history entries are in points.
int64_t pointsOf(const ordered_json& user) { return integerIn(user, "score") / 10; }
// The part of the score below one point survives: 1259 less 125 points leaves 9. The balance is
// not checked here; callers compare pointsOf with the amount first.
void spendPoints(ordered_json& user, int64_t points) { user["score"] = integerIn(user, "score") - points * 10; }

// A card as the card list answers it: the record less the ledger's "pid".
ordered_json cardForm(const ordered_json& card) {
  // Erasing from a copy leaves "pid" on the ledger's card, where redeemCard needs it to find the
  // plan.
  ordered_json shown = card;
  shown.erase("pid");
  return shown;
}

// Gives only the body, also for the refusal; the status route wraps either one with ApiReply::ok.
// An "agent" that is null counts as no agent.
ordered_json agentStatus(const ordered_json& user) {
  if (!user.contains("agent") || !user["agent"].is_object()) return ApiReply::refusal("not active agent").data;
  return {{"status", "ok"}, {"agent", user["agent"]}};
}

ApiReply storeCredits(Ledger& ledger, const ApiRequest& request) {
  return withUser(ledger, request, [](LedgerState& state, ordered_json& user) {
    ordered_json credits = ordered_json::array();
    for (const auto& card : state.cards)
      if (textIn(card, "issuer") == textIn(user, "uid")) credits.push_back(cardForm(card));
    return ok({{"credits", credits}});
  });
}

ApiReply redeemCard(Ledger& ledger, const DataStore& data, const ApiRequest& request) {
  return withUser(ledger, request, [&](LedgerState& state, ordered_json& user) {
    const std::string number = request.text("cardno");
    auto card = std::find_if(state.cards.begin(), state.cards.end(),
                             [&number](const ordered_json& held) { return textIn(held, "number") == number; });
    if (number.empty() || card == state.cards.end()) return ApiReply::refusal("not found");
    // The state becomes part of the refusal, so redeeming the same card twice is answered "card
    // used".
    if (textIn(*card, "state") != "enable") return ApiReply::refusal("card " + textIn(*card, "state"));
    const std::string expires = textIn(*card, "expiration_date");
    if (!expires.empty() && parsedServerTime(expires) < state.now) return ApiReply::refusal("card expired");
    // The card carries only a pid, so its minutes come from the plan list at redeem time, not from
    // when the card was issued.
    const ordered_json* plan = planOf(data, textIn(*card, "pid"));
    (*card)["state"] = "used";
    (*card)["redeemer"] = textIn(user, "uid");
    (*card)["redeem_time"] = serverTime(state.now);
    extendPlan(state, user, plan ? integerIn(*plan, "time") : 0);
    return ok();
  });
}

ApiReply redeemPoints(Ledger& ledger, const DataStore& data, const ApiRequest& request) {
  return withUser(ledger, request, [&](LedgerState& state, ordered_json& user) {
    const ordered_json* plan = planOf(data, request.text("pid"));
    if (!plan || textIn(*plan, "method") != "point") return ApiReply::refusal("not found pid");
    const int64_t cost = pointsCost(*plan);
    if (pointsOf(user) < cost) return ApiReply::refusal("not enough score");
    // The refusals all lie above this line, so a refused redeem costs nothing. From here, both
    // plan time and a card add one history entry with the cost as a negative number.
    spendPoints(user, cost);
    const std::string method = request.text("redeem_method");
    // Only the exact text "store_credit" makes a card; any other value, an empty one included,
    // adds the plan's minutes to the account at once.
    if (method != "store_credit") {
      extendPlan(state, user, integerIn(*plan, "time"));
      addHistory(state, user, {{"type", "redeem"}, {"points", -cost}, {"desc", textIn(*plan, "name")}});
      return ok();
    }
    // The number joins the issuer's uid with a counter shared by the whole ledger: uid 7 and
    // counter 12 give "SC-7-12", and the next card, whoever issues it, gets 13. The card expires
    // after 365 days.
    ordered_json card = {{"number", "SC-" + textIn(user, "uid") + "-" + std::to_string(state.nextCard++)},
                         {"plan_name", textIn(*plan, "name")},
                         {"pid", textIn(*plan, "pid")},
                         {"state", "enable"},
                         {"issuer", textIn(user, "uid")},
                         {"redeemer", ""},
                         {"time", serverTime(state.now)},
                         {"expiration_date", serverTime(state.now + std::chrono::hours(24 * 365))}};
    state.cards.push_back(card);
    const std::string number = textIn(card, "number");
    // "desc" is text, here a dumped JSON object. A plan name that is itself a JSON object goes in
    // as an object, so it does not become quoted JSON inside JSON; other names stay plain text.
    addHistory(state, user,
               {{"type", "redeem_sc"},
                {"points", -cost},
                {"desc", ordered_json{{"name", ordered_json::parse(textIn(*plan, "name"), nullptr, false).is_object()
                                                   ? ordered_json::parse(textIn(*plan, "name"))
                                                   : ordered_json(textIn(*plan, "name"))},
                                      {"cardno", number}}
                             .dump()}});
    return ok({{"card", cardForm(card)}, {"cardno", number}});
  });
}

ApiReply withdraw(Ledger& ledger, const DataStore& data, const ApiRequest& request) {
  return withUser(ledger, request, [&](LedgerState& state, ordered_json& user) {
    const ordered_json& agent = user.value("agent", ordered_json());
    if (textIn(agent, "status") != "active") return ApiReply::refusal("not active agent");
    // value() returns a new array; binding it to a const reference keeps it alive for the whole
    // lambda, which the iterator `option` depends on.
    const auto& options = data.file("rewards").value("withdrawal_options", ordered_json::array());
    const std::string id = request.text("option_id");
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&id](const ordered_json& held) { return textIn(held, "id") == id; });
    if (option == options.end()) return ApiReply::refusal("not qualified");
    const int64_t points = integerIn(*option, "points");
    if (pointsOf(user) < points) return ApiReply::refusal("not enough score");
    if (textIn(agent, "usdt_wallet_address").empty()) return ApiReply::refusal("invalid withdrawal info");
    spendPoints(user, points);
    addHistory(state, user,
               {{"type", "redeem_usdt"},
                {"points", -points},
                {"amount", option->contains("amount") ? (*option)["amount"] : (*option).value("rmb", ordered_json())},
                {"currency", option->value("currency", ordered_json("rmb"))},
                {"status", "pending"}});
    return ok({{"withdrawal", {{"option_id", id}, {"points", points}}}});
  });
}

ApiReply applyForAgent(Ledger& ledger, const ApiRequest& request) {
  return withUser(ledger, request, [](LedgerState&, ordered_json& user) {
    // Applying again returns the record as it is, whatever its status. A new one starts
    // "in_review", which withdraw and updateAgent both refuse, as they ask for "active".
    if (!user.contains("agent") || !user["agent"].is_object())
      user["agent"] = {{"id", "A-" + textIn(user, "uid")}, {"uid", textIn(user, "uid")}, {"email", ""},
                       {"usdt_wallet_address", ""},        {"status", "in_review"},      {"activated_at", ""}};
    return ok({{"agent", user["agent"]}});
  });
}

ApiReply updateAgent(Ledger& ledger, const ApiRequest& request) {
  return withUser(ledger, request, [&request](LedgerState&, ordered_json& user) {
    // Without an agent, [] adds a null member, which reads as an empty status and is refused.
    // agentStatus and applyForAgent test for an object, so the null still counts as no agent.
    ordered_json& agent = user["agent"];
    if (textIn(agent, "status") != "active") return ApiReply::refusal("not active agent");
    const std::string wallet = request.text("usdt_wallet_address");
    if (wallet.find_first_not_of(" \t") == std::string::npos) return ApiReply::refusal("invalid withdrawal info");
    agent["email"] = request.text("email");
    agent["usdt_wallet_address"] = wallet;
    return ok({{"agent", agent}});
  });
}

std::string dayOf(std::chrono::system_clock::time_point time) { return serverTime(time).substr(0, 10); }

// Compares JSON values with the uid as text, so unlike the textIn comparisons, a uid listed as a
// number does not match. The null default counts as an empty list.
bool inList(const ordered_json& list, const std::string& uid) {
  return list.is_array() && std::find(list.begin(), list.end(), ordered_json(uid)) != list.end();
}

ApiReply checkin(Ledger& ledger, const DataStore& data, const ApiRequest& request) {
  const ordered_json settings = data.file("rewards").value("checkin", ordered_json::object());
  return withUser(ledger, request, [&](LedgerState& state, ordered_json& user) {
    const std::string uid = textIn(user, "uid");
    const std::string device = request.text("device");
    const std::string today = dayOf(state.now);
    // Counts over all stored check-ins, not just today's, as the limit applies to the total.
    const auto count = [&](const char* key, const std::string& value) {
      return std::count_if(state.checkins.begin(), state.checkins.end(),
                           [&](const ordered_json& held) { return textIn(held, key) == value; });
    };
    const auto midnight = parsedServerTime(today + " 00:00:00") + std::chrono::hours(24);
    // A lambda, because the counts have to be taken when the answer is made: after the push below
    // they include the new check-in.
    const auto status = [&]() {
      return ordered_json{{"current_device_checkin_count", count("device", device)},
                          {"current_user_checkin_count", count("uid", uid)},
                          {"total_checkin_limit", integerIn(settings, "limit")},
                          {"status_refetch_time", inList(settings.value("zero_refetch", ordered_json()), uid)
                                                      ? std::string("0001-01-01 00:00:00")
                                                      : serverTime(midnight)}};
    };
    // Answered before the exempt check, so exempt accounts can still read their counts.
    if (request.text("skip_checkin") == "true") return ok(status());
    if (inList(settings.value("exempt", ordered_json()), uid)) return ApiReply::refusal("not access");
    // One check-in a day for the account and for the device: a second account on a device already
    // used today is refused too.
    const bool already = std::any_of(state.checkins.begin(), state.checkins.end(), [&](const ordered_json& held) {
      return textIn(held, "day") == today && (textIn(held, "uid") == uid || textIn(held, "device") == device);
    });
    // With a limit of 30, the check-in after the thirtieth is refused, whether account or device
    // gets there first. A missing limit reads as 0 and refuses every check-in.
    const bool spent =
        count("uid", uid) >= integerIn(settings, "limit") || count("device", device) >= integerIn(settings, "limit");
    if (already || spent) {
      ApiReply refused = ApiReply::refusal("already checkin");
      refused.data["error_key"] = "checkin";
      refused.data["next_available_checkin_time"] = serverTime(midnight);
      const ordered_json counts = status();
      for (const auto& [key, value] : counts.items()) refused.data[key] = value;
      return refused;
    }
    state.checkins.push_back({{"uid", uid}, {"device", device}, {"day", today}});
    return ok(status());
  });
}

}  // namespace

// The handlers keep references to the ledger and the data, so both have to outlive the router's
// use of them.
void addRewardsRoutes(Router& router, Ledger& ledger, const DataStore& data) {
  router.add({"/api/v3/user/agent/status"}, {.handler = [&ledger](const ApiRequest& r) {
               return ledger.write([&r](LedgerState& state) {
                 const ordered_json* user = state.userOfToken(r.text("token"));
                 return user ? ApiReply::ok(agentStatus(*user)) : ApiReply::refusal("invalid token");
               });
             }});
  router.add({"/api/v3/user/agent/apply"},
             {.handler = [&ledger](const ApiRequest& r) { return applyForAgent(ledger, r); }});
  router.add({"/api/v3/user/agent/update"},
             {.handler = [&ledger](const ApiRequest& r) { return updateAgent(ledger, r); }});
  router.add({"/api/v3/store_credit/get"},
             {.handler = [&ledger](const ApiRequest& r) { return storeCredits(ledger, r); }});
  router.add({"/api/v3/store_credit/redeem", "/light/dispatch/v2?cmd=card"},
             {.handler = [&ledger, &data](const ApiRequest& r) { return redeemCard(ledger, data, r); }});
  router.add({"/api/v3/user/points_history", "/api/app/user/points_history"},
             {.handler = [&ledger](const ApiRequest& r) {
               return withUser(ledger, r, [](LedgerState&, ordered_json& user) {
                 return ok({{"points_histories", user.value("points_history", ordered_json::array())}});
               });
             }});
  router.add({"/api/v3/user/usdt/withdrawal-options"}, {.handler = [&ledger, &data](const ApiRequest& r) {
               return withUser(ledger, r, [&data](LedgerState&, ordered_json&) {
                 return ok({{"options", data.file("rewards").value("withdrawal_options", ordered_json::array())}});
               });
             }});
  router.add({"/api/v3/user/usdt/withdraw"},
             {.handler = [&ledger, &data](const ApiRequest& r) { return withdraw(ledger, data, r); }});
  router.add({"/api/v3/points/redeem", "/light/dispatch/v2?cmd=exchange"},
             {.handler = [&ledger, &data](const ApiRequest& r) { return redeemPoints(ledger, data, r); }});
  router.add({"/api/v3/user/checkin", "/light/dispatch/v2?cmd=checkin"},
             {.handler = [&ledger, &data](const ApiRequest& r) { return checkin(ledger, data, r); }});
}

}  // namespace backend
