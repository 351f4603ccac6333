// Verification codes and what they unlock: sign-up, a forgotten password
// set anew, contact changes of a signed-in account, its password change
// and its deletion. Every code goes into the ledger's outbox, where tests
// and the demo read it (the control port's "/outbox").
#include <algorithm>
#include <random>

#include "../src/code_picture.h"
#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// A second code for one contact within this time is refused.
constexpr auto resendPause = std::chrono::seconds(60);
// A code older than this no longer counts.
constexpr auto codeLifetime = std::chrono::minutes(10);
// Sign-ups one device may make.
constexpr size_t signUpsPerDevice = 3;
// A new account's free plan.
constexpr auto freePlanTime = std::chrono::seconds(3600);
constexpr double freePlanFlow = 1073741824.0;
// The contact whose message service never answers in time.
const std::string unreachableContact = "8613900000000";

// Reads a field as text whatever its JSON type: a missing field, a null or a map that is no object
// gives "", and a value that is not a string gives its JSON form. A uid stored as the number 42
// thus compares equal to the "42" a request carries.
std::string textIn(const ordered_json& map, const char* key) {
  if (!map.is_object() || !map.contains(key) || map[key].is_null()) return "";
  return map[key].is_string() ? map[key].get<std::string>() : map[key].dump();
}

// The lower bound keeps every code at six digits without a leading zero; both bounds can be drawn.
// The generator keeps its state between calls and has no lock of its own; it is reached only
// through sendCode, inside ledger.write.
std::string newCode() {
  static std::mt19937 random{std::random_device{}()};
  return std::to_string(std::uniform_int_distribution<int>(100000, 999999)(random));
}

// Compares times as text, which is right only while serverTime yields texts that sort in time
// order. An entry exactly `span` old no longer counts: sent at 12:00:00 with a span of 60 seconds,
// it is out at 12:01:00. An entry without a time sorts lowest and counts as old.
bool sentWithin(const ordered_json& entry, const LedgerState& state, std::chrono::seconds span) {
  return entry.value("time", "") > serverTime(state.now - span);
}

// The latest code sent to `contact` for `flow`; null when none.
const ordered_json* latestCode(const LedgerState& state, const std::string& contact, const std::string& flow) {
  // Searches from the newest entry backwards, so a resent code replaces the earlier one for the
  // same contact and flow. The result points into state.outbox; use it before anything is added
  // there.
  for (auto entry = state.outbox.rbegin(); entry != state.outbox.rend(); ++entry)
    if (entry->value("contact", "") == contact && entry->value("flow", "") == flow) return &*entry;
  return nullptr;
}

// Why `code` does not unlock `flow` for `contact`; empty when it does.
std::string codeProblem(const LedgerState& state, const std::string& contact, const std::string& flow,
                        const std::string& code) {
  // The code is compared before its age, so a wrong code is "invalid code" even when the one sent
  // has run out. The test for an empty code matters because an entry without a code reads as ""
  // and would otherwise match a request that gives none.
  const ordered_json* sent = latestCode(state, contact, flow);
  if (!sent || code.empty() || sent->value("code", "") != code) return "invalid code";
  if (!sentWithin(*sent, state, codeLifetime)) return "expired code";
  return "";
}

// A code goes into the outbox; empty, or why none was sent.
std::string sendCode(LedgerState& state, const std::string& contact, const std::string& flow, const std::string& kind,
                     std::string* code) {
  // The pause looks at the contact alone and not at the flow: a sign-up code sent 30 seconds ago
  // also holds back a password code for the same contact. On refusal `*code` is left as it was and
  // the outbox does not grow.
  for (const auto& entry : state.outbox)
    if (entry.value("contact", "") == contact && sentWithin(entry, state, resendPause)) return "over limit";
  *code = newCode();
  state.outbox.push_back(
      {{"contact", contact}, {"flow", flow}, {"kind", kind}, {"code", *code}, {"time", serverTime(state.now)}});
  return "";
}

// Why the account may not take part in a flow that needs it; empty when it may.
std::string stateProblem(const ordered_json& user) {
  // An account without a state counts as active, and so does one with a state other than the two
  // named here.
  const std::string accountState = user.value("state", "active");
  if (accountState == "inactive") return "not active user";
  if (accountState == "suspicious") return "suspicious activity";
  return "";
}

// Serves both sign-up and forgotten password; `flow` picks the account check and is stored with
// the code, so that codeProblem accepts the code for that flow only. The account checks come
// before sendCode: a refused request leaves no outbox entry and starts no resend pause.
ApiReply sendVerification(Ledger& ledger, const ApiRequest& request, const std::string& flow) {
  return ledger.write([&](LedgerState& state) {
    const std::string contact = request.text("name");
    const std::string kind = request.text("type");
    // The refusal names the contact type asked for, as in "invalid email"; without a type it is
    // "invalid username".
    if (contact.empty()) return ApiReply::refusal("invalid " + (kind.empty() ? std::string("username") : kind));
    ordered_json* user = state.accountNamed(contact);
    if (flow == "register" && user) return ApiReply::refusal("already exists");
    if (flow == "pass_set") {
      // This flow needs an existing account, the reverse of sign-up, and one whose state lets it
      // take part.
      if (!user) return ApiReply::refusal(kind.empty() ? "not found" : "not found " + kind);
      if (const std::string problem = stateProblem(*user); !problem.empty()) return ApiReply::refusal(problem);
    }
    std::string code;
    if (const std::string problem = sendCode(state, contact, flow, kind, &code); !problem.empty())
      return ApiReply::refusal(problem);
    ordered_json data = {{"status", "ok"}, {"contact", contact}, {"contact_type", kind}};
    // A username has no mailbox or phone to send to, so the code travels in the answer itself,
    // drawn as a picture.
    if (kind == "username") data["base64_verification_image"] = base64(codePicturePng(code));
    return ApiReply::ok(std::move(data));
  });
}

// Makes an account once the code, the invitation, the name and the device limit have all passed.
// The checks run in that order and the first failure gives the answer; nothing in the ledger
// changes before the last of them, so a refused sign-up uses up no uid.
ApiReply signUp(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    const std::string contact = request.text("name");
    const std::string kind = request.text("type");
    if (const std::string problem = codeProblem(state, contact, "register", request.text("code")); !problem.empty())
      return ApiReply::refusal(problem);
    // An invitation is optional, but one that is given must be the uid of an existing account that
    // is not a guest.
    const std::string invitation = request.text("invitation_code");
    if (!invitation.empty() && !std::any_of(state.users.begin(), state.users.end(), [&](const ordered_json& user) {
          return !user.value("guest", false) && textIn(user, "uid") == invitation;
        }))
      return ApiReply::refusal("not found source");
    // Checked again although sendVerification did so: another sign-up may have taken the name
    // since the code went out.
    if (state.accountNamed(contact)) return ApiReply::refusal("already exists");
    const std::string device = request.text("device");
    const auto made = std::count_if(state.users.begin(), state.users.end(), [&device](const ordered_json& user) {
      return user.value("signup_device", "") == device;
    });
    // Counted from the accounts now in the ledger: with three made on this device the fourth is
    // refused, and deleting one of them makes room again.
    if (size_t(made) >= signUpsPerDevice) return ApiReply::refusal("over limit users");
    // The account takes the present counter value and the counter moves on: with nextUid at 1007
    // the uid is "1007", the free plan's oid "f1007", and the next account gets 1008.
    const std::string uid = std::to_string(state.nextUid++);
    // The contact becomes the account's name as sent, and also fills the email or phone field when
    // the type says so; the other field stays null. A phone gets its "+" only in the phone field,
    // a difference confirmContact has to undo when it compares the two.
    state.users.push_back(
        {{"uid", uid},
         {"app", request.text("app").empty() ? "brask" : request.text("app")},
         {"name", contact},
         {"email", kind == "email" ? ordered_json(contact) : ordered_json()},
         {"phone", kind == "phone" ? ordered_json("+" + contact) : ordered_json()},
         {"password", request.text("password")},
         {"state", "active"},
         {"device_limit", 1},
         {"roles", ""},
         {"score", 0},
         {"created", serverTime(state.now)},
         {"signup_device", device},
         {"invited_by", invitation.empty() ? ordered_json() : ordered_json(invitation)},
         {"plan", {{"oid", "f" + uid}, {"type", "free"}, {"end", serverTime(state.now + freePlanTime)}}},
         {"traffic", {{"allflow", freePlanFlow}, {"flow_infinite", false}}},
         {"sessions", ordered_json::array()},
         {"orders", ordered_json::array()}});
    return ApiReply::ok({{"status", "ok"}});
  });
}

// Sets a forgotten password. No token is involved: the "pass_set" code proves the contact, and the
// contact names the account.
ApiReply setPassword(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    const std::string contact = request.text("name");
    const std::string kind = request.text("type");
    if (const std::string problem = codeProblem(state, contact, "pass_set", request.text("code")); !problem.empty())
      return ApiReply::refusal(problem);
    // Account and state are looked up afresh, since either may have changed between sending the
    // code and using it.
    ordered_json* user = state.accountNamed(contact);
    if (!user) return ApiReply::refusal(kind.empty() ? "not found" : "not found " + kind);
    if (const std::string problem = stateProblem(*user); !problem.empty()) return ApiReply::refusal(problem);
    (*user)["password"] = request.text("password");
    return ApiReply::ok({{"status", "ok"}});
  });
}

// Offers the three lowest numbered names that are free: with brask_user2 taken, the answer is 1, 3
// and 4. Nothing is reserved, so a repeated call gives the same names until one is used.
ApiReply usernameSuggestions(const Ledger& ledger) {
  return ledger.read([](const LedgerState& state) {
    ordered_json names = ordered_json::array();
    for (int number = 1; names.size() < 3; ++number) {
      const std::string candidate = "brask_user" + std::to_string(number);
      if (!state.accountNamed(candidate)) names.push_back(candidate);
    }
    return ApiReply::ok({{"status", "ok"}, {"username_suggestions", names}});
  });
}

// Removes the account the token belongs to, together with the sessions and orders held in its
// record. The uid in the request must agree with the token's account, and both mismatches get the
// same refusal.
ApiReply deleteUser(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    const ordered_json* user = state.userOfToken(request.text("token"));
    if (!user || textIn(*user, "uid") != request.text("uid")) return ApiReply::refusal("invalid token");
    const std::string uid = request.text("uid");
    // The lambda compares with the `uid` text and not through `user`: remove_if moves records
    // while it runs, so `user` may then point at another account, and it must not be used
    // afterwards.
    state.users.erase(std::remove_if(state.users.begin(), state.users.end(),
                                     [&uid](const ordered_json& held) { return textIn(held, "uid") == uid; }),
                      state.users.end());
    return ApiReply::ok({{"status", "ok"}});
  });
}

// The field of the account a contact type changes.
const char* contactField(const std::string& type) { return type == "phone" ? "phone" : "email"; }

// The stored form of a new contact: a phone keeps its "+".
std::string storedContact(const std::string& type, const std::string& contact) {
  return type == "phone" ? "+" + contact : contact;
}

// Why a signed-in account may not move to `contact`; empty when it may.
std::string contactProblem(LedgerState& state, const ApiRequest& request, ordered_json** found) {
  // Shared by sendContactCode and confirmContact, so both steps apply the same rules in the same
  // order: token, password, then the contact. `*found` is set only when the result is empty;
  // callers must return on a problem before using it.
  ordered_json* user = state.userOfToken(request.text("token"));
  if (!user) return "invalid token";
  if (user->value("password", "") != request.text("password")) return "invalid password";
  const std::string contact = request.text("contact");
  if (contact == unreachableContact) return "sms server timeout";
  const ordered_json* holder = state.accountNamed(contact);
  // Compares addresses, as both lookups point into the ledger's own accounts: a contact already
  // held by the same account is no conflict.
  if (holder && holder != user) return "already exists";
  *found = user;
  return "";
}

// First step of a contact change: the code is recorded for the new contact, not the present one,
// and the account itself stays untouched until confirmContact.
ApiReply sendContactCode(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    ordered_json* user = nullptr;
    if (const std::string problem = contactProblem(state, request, &user); !problem.empty())
      return ApiReply::refusal(problem);
    std::string code;
    if (const std::string problem = sendCode(state, request.text("contact"), "change", request.text("type"), &code);
        !problem.empty())
      return ApiReply::refusal(problem);
    return ApiReply::ok({{"status", "ok"}});
  });
}

// Second step of a contact change. It repeats the checks of the first, because another account may
// have taken the contact in the meantime, and then wants the code sent for the "change" flow.
ApiReply confirmContact(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    ordered_json* user = nullptr;
    if (const std::string problem = contactProblem(state, request, &user); !problem.empty())
      return ApiReply::refusal(problem);
    const std::string contact = request.text("contact");
    const std::string type = request.text("type");
    if (const std::string problem = codeProblem(state, contact, "change", request.text("code")); !problem.empty())
      return ApiReply::refusal(problem);
    const char* field = contactField(type);
    // An account named by its contact keeps being named by it.
    std::string old = textIn(*user, field);
    // The phone field holds "+123" where the name holds "123"; without dropping the sign the two
    // would never match and the name would stay behind.
    if (type == "phone" && !old.empty() && old.front() == '+') old.erase(0, 1);
    // Only a name equal to the old contact moves along; a chosen username stays. The old value has
    // to be read before the field is overwritten below.
    if (!old.empty() && textIn(*user, "name") == old) (*user)["name"] = contact;
    (*user)[field] = storedContact(type, contact);
    return ApiReply::ok({{"status", "ok"}});
  });
}

// Changes the password of the signed-in account the token names; unlike setPassword it takes no
// code. A new password equal to the present one is refused as "already exists".
ApiReply resetPassword(Ledger& ledger, const ApiRequest& request) {
  return ledger.write([&request](LedgerState& state) {
    ordered_json* user = state.userOfToken(request.text("token"));
    if (!user) return ApiReply::refusal("invalid token");
    const std::string password = request.text("new_password");
    if (password.empty()) return ApiReply::refusal("invalid password");
    if (user->value("password", "") == password) return ApiReply::refusal("already exists");
    (*user)["password"] = password;
    return ApiReply::ok({{"status", "ok"}});
  });
}

}  // namespace

// Ties each action to its paths; where two are listed, both reach the same handler. The handlers
// keep a reference to the ledger, so it must outlive the router. Each request does its work within
// a single ledger.write or ledger.read call, so its checks and its changes see the same state.
void addVerificationRoutes(Router& router, Ledger& ledger) {
  router.add({"/api/v3/send_verification/signup", "/light/email/verifywithapp/v2"},
             {.handler = [&ledger](const ApiRequest& r) { return sendVerification(ledger, r, "register"); }});
  // The flow name must stay equal to the one setPassword hands to codeProblem, or no code sent
  // here would be accepted there; the same holds for "register" and signUp.
  router.add({"/api/v3/send_verification/password_reset", "/light/email/verifywithapp/change/v2"},
             {.handler = [&ledger](const ApiRequest& r) { return sendVerification(ledger, r, "pass_set"); }});
  router.add({"/api/v3/user/signup", "/light/dispatch/v2?cmd=signup_verify"},
             {.handler = [&ledger](const ApiRequest& r) { return signUp(ledger, r); }});
  router.add({"/api/v3/user/change", "/light/dispatch/v2?cmd=change"},
             {.handler = [&ledger](const ApiRequest& r) { return setPassword(ledger, r); }});
  router.add({"/api/v3/username/suggestion"},
             {.handler = [&ledger](const ApiRequest&) { return usernameSuggestions(ledger); }});
  router.add({"/api/v3/user/delete", "/api/app/user/delete"},
             {.handler = [&ledger](const ApiRequest& r) { return deleteUser(ledger, r); }});
  router.add({"/api/v3/users/contact/verify/send"},
             {.handler = [&ledger](const ApiRequest& r) { return sendContactCode(ledger, r); }});
  router.add({"/api/v3/users/contact/verify/confirm"},
             {.handler = [&ledger](const ApiRequest& r) { return confirmContact(ledger, r); }});
  router.add({"/api/v3/users/password/reset"},
             {.handler = [&ledger](const ApiRequest& r) { return resetPassword(ledger, r); }});
}

}  // namespace backend
