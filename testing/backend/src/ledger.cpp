/*
 * Keeps the mutable account state of the server: users with their sessions and orders, cards, sent
 * codes and the clock offset. Seeding copies the start data, attaches rewards to their users,
 * turns relative times into absolute ones and sets the session counter, in that order.
 * LedgerState's lookups return pointers into the live state, while Ledger's queries return copies
 * that later changes do not touch.
 */
#include "ledger.h"

#include <ctime>

namespace backend {

using nlohmann::ordered_json;

namespace {

constexpr int64_t day = 24 * 3600;

std::chrono::system_clock::time_point shifted(std::chrono::system_clock::time_point from, int64_t seconds) {
  return from + std::chrono::seconds(seconds);
}

// Replaces each relative time of `value` ("<name>_in_days" ahead,
// "<name>_days_ago" back) by "<name>" in the server's time form.
void resolveTimes(ordered_json& value, std::chrono::system_clock::time_point now) {
  // Array elements are handled one by one, so objects nested at any depth are reached.
  if (value.is_array()) {
    for (auto& element : value) resolveTimes(element, now);
    return;
  }
  if (!value.is_object()) return;
  // The object is rebuilt rather than edited, so a renamed key keeps its place in the order.
  ordered_json resolved = ordered_json::object();
  for (auto& [key, entry] : value.items()) {
    const auto ends = [&key](const std::string& suffix) {
      // The key must be longer than the suffix, or the new name would be empty.
      return key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends("_in_days") && entry.is_number()) {
      // 8 is the length of "_in_days". Fractions count: "expires_in_days": 1.5 becomes "expires",
      // 129600 seconds after now.
      resolved[key.substr(0, key.size() - 8)] = serverTime(shifted(now, int64_t(entry.get<double>() * day)));
    } else if (ends("_days_ago") && entry.is_number()) {
      // 9 is the length of "_days_ago"; the negated offset moves the time into the past.
      resolved[key.substr(0, key.size() - 9)] = serverTime(shifted(now, -int64_t(entry.get<double>() * day)));
    } else {
      resolveTimes(entry, now);
      resolved[key] = entry;
    }
  }
  value = std::move(resolved);
}

}  // namespace

// Formats in UTC whatever the machine's time zone, to whole seconds.
std::string serverTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// Scans every session of every user and hands back the owner, plus the session itself if the
// caller passes a place for it. Both pointers refer to the live state, so adding to the arrays
// they point into can invalidate them.
ordered_json* LedgerState::userOfToken(const std::string& token, ordered_json** session) {
  // A session without a token reads as "" below, so an empty token would match it.
  if (token.empty()) return nullptr;
  for (auto& user : users) {
    for (auto& held : user["sessions"]) {
      if (held.value("token", "") == token) {
        if (session) *session = &held;
        return &user;
      }
    }
  }
  return nullptr;
}

const ordered_json* LedgerState::userOfToken(const std::string& token) const {
  // The cast lets both versions share one search. Seeding gives each user a "sessions" array, so
  // the lookup there inserts nothing into a seeded user.
  return const_cast<LedgerState*>(this)->userOfToken(token, nullptr);
}

// Finds a registered account by exact name, exact email or the digits of its phone; the first
// match in user order wins and guests are skipped.
ordered_json* LedgerState::accountNamed(const std::string& contact) {
  // Absent fields read as "", so an empty contact would match the first account lacking a name or
  // email.
  if (contact.empty()) return nullptr;
  const auto textIn = [](const ordered_json& map, const char* key) {
    if (!map.contains(key) || map[key].is_null()) return std::string();
    // A phone stored as a JSON number is compared by its printed digits.
    return map[key].is_string() ? map[key].get<std::string>() : map[key].dump();
  };
  const auto digitsOf = [](const std::string& text) {
    std::string digits;
    for (const char c : text)
      if (c >= '0' && c <= '9') digits += c;
    return digits;
  };
  const bool allDigits = digitsOf(contact) == contact;
  for (auto& user : users) {
    if (user.value("guest", false)) continue;
    if (textIn(user, "name") == contact || textIn(user, "email") == contact) return &user;
    if (allDigits && digitsOf(textIn(user, "phone")) == contact) return &user;
  }
  return nullptr;
}

const ordered_json* LedgerState::accountNamed(const std::string& contact) const {
  return const_cast<LedgerState*>(this)->accountNamed(contact);
}

// Appends a session and returns a reference into the user's array, valid until that array grows
// again. Parameters that are absent or not strings are stored as "".
ordered_json& LedgerState::addSession(ordered_json& user, const ordered_json& params) {
  // The counter only moves up between seeds, so each id, and the token ending in it, is new: uid
  // "u1" with id 7 gets "tok-u1-7".
  const int64_t id = nextSessionId++;
  const auto text = [&params](const char* key) {
    return params.contains(key) && params[key].is_string() ? params[key].get<std::string>() : std::string();
  };
  user["sessions"].push_back({{"id", id},
                              {"token", "tok-" + user.value("uid", std::string()) + "-" + std::to_string(id)},
                              {"device", text("device")},
                              {"platform", text("platform")},
                              {"device_name", text("device_name")},
                              {"device_model", text("device_model")},
                              {"device_os_version", text("device_os_version")},
                              {"last_used", serverTime(now)}});
  return user["sessions"].back();
}

Ledger::Ledger(const DataStore& data) : data_(data) { seed(); }

std::chrono::system_clock::time_point Ledger::clockNow() const { return std::chrono::system_clock::now() + offset_; }

// Takes no lock itself: the constructor runs before the object is shared, and reset already holds
// the mutex.
void Ledger::seed() {
  state_ = LedgerState{};
  // The clock offset lives outside the state, so it survives a reset and the seeded times are
  // relative to the shifted clock.
  state_.now = clockNow();
  const auto& file = data_.file("users");
  // The assignment copies, which leaves the loaded data untouched for the next reset.
  if (file.is_object() && file.contains("users")) state_.users = file["users"];
  for (auto& user : state_.users) {
    // Later code iterates and appends to these arrays without checking that they exist.
    if (!user.contains("sessions")) user["sessions"] = ordered_json::array();
    if (!user.contains("orders")) user["orders"] = ordered_json::array();
  }
  const auto& rewards = data_.file("rewards");
  if (rewards.is_object()) {
    state_.cards = rewards.value("cards", ordered_json::array());
    const ordered_json histories = rewards.value("points_histories", ordered_json::object());
    const ordered_json agents = rewards.value("agents", ordered_json::object());
    for (auto& user : state_.users) {
      // Rewards are keyed by uid in their own file and joined to the users here; entries for
      // unknown uids are ignored.
      const std::string uid = user.value("uid", std::string());
      if (histories.contains(uid)) user["points_history"] = histories[uid];
      if (agents.contains(uid)) user["agent"] = agents[uid];
    }
  }
  // Runs after the merge, so relative times inside the points histories and agent records are
  // resolved as well.
  resolveTimes(state_.users, state_.now);
  resolveTimes(state_.cards, state_.now);
  for (const auto& user : state_.users)
    for (const auto& session : user["sessions"])
      state_.nextSessionId = std::max(state_.nextSessionId, session.value("id", int64_t(0)) + 1);
}

void Ledger::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  seed();
}

// Seeded times already resolved are not moved; they stay at the values the earlier clock gave
// them.
void Ledger::setClockOffset(std::chrono::seconds offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  offset_ = offset;
}

ordered_json Ledger::snapshot() const {
  return read([this](const LedgerState& state) {
    return ordered_json{{"now", serverTime(state.now)},
                        {"clock_offset_seconds", offset_.count()},
                        {"users", state.users},
                        {"cards", state.cards},
                        {"checkins", state.checkins},
                        {"guest_grants", state.guestGrants},
                        {"guest_requests", state.guestRequests},
                        {"outbox", state.outbox}};
  });
}

ordered_json Ledger::outbox() const {
  return read([](const LedgerState& state) { return state.outbox; });
}

// Keeps the outbox order and returns an empty array, not null, when nothing was sent to the
// contact.
ordered_json Ledger::outboxOf(const std::string& contact) const {
  return read([&contact](const LedgerState& state) {
    ordered_json sent = ordered_json::array();
    for (const auto& entry : state.outbox)
      if (entry.value("contact", "") == contact) sent.push_back(entry);
    return sent;
  });
}

// Returns a copy of the whole user record, or nullopt when no session holds the token.
std::optional<ordered_json> Ledger::userByToken(const std::string& token) const {
  return read([&token](const LedgerState& state) -> std::optional<ordered_json> {
    const ordered_json* user = state.userOfToken(token);
    return user ? std::optional<ordered_json>(*user) : std::nullopt;
  });
}

}  // namespace backend
