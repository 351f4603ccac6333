// The stand-in's mutable state: accounts with their sessions, orders and
// plan, the guest grants, the outbox of verification codes and a clock
// offset, and the rewards: store-credit cards, points histories, agent
// records and check-ins. Seeded from data files "users" and "rewards" at
// start and on every reset; the
// relative times there ("end_in_days", "created_days_ago", ...) become
// absolute times against the ledger's clock at seeding.
//
// Fronts answer on threads of their own, so every access goes through
// `read` or `write`, which hold the one mutex for the whole operation: an
// operation sees and leaves the state consistent.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "data_store.h"

namespace backend {

struct LedgerState {
  // One map per account: "uid", "name", "password", "state", "device_limit",
  // "plan" {"oid", "type", "end"}, "traffic" {"allflow", "flow_infinite"},
  // "roles", "score", "created", "sessions" [...], "orders" [...], "coupons" [...], "guest",
  // and from data file "rewards" "agent" {...} and "points_history" [...].
  nlohmann::ordered_json users = nlohmann::ordered_json::array();
  // {"device", "uid"} of every guest session granted.
  nlohmann::ordered_json guestGrants = nlohmann::ordered_json::array();
  // {"device", "verdict"} of every guest request, in arrival order.
  nlohmann::ordered_json guestRequests = nlohmann::ordered_json::array();
  // {"contact", "flow", "kind", "code", "time"} of every verification code
  // sent, oldest first; "flow" is "register", "pass_set" or "change".
  nlohmann::ordered_json outbox = nlohmann::ordered_json::array();
  // Store-credit and gift cards: "number", "plan_name", "pid", "state",
  // "issuer", "redeemer", "time", "redeem_time", "expiration_date".
  nlohmann::ordered_json cards = nlohmann::ordered_json::array();
  // {"uid", "device", "day"} of every check-in, "day" as "YYYY-MM-DD".
  nlohmann::ordered_json checkins = nlohmann::ordered_json::array();
  int64_t nextCard = 1;
  int64_t nextSessionId = 5001;
  int64_t nextGuest = 1;
  // The uid of the next account a sign-up makes.
  int64_t nextUid = 3001;
  // The id of the next order the store creates.
  int64_t nextOrder = 20001;
  std::chrono::system_clock::time_point now;

  // The account holding the session `token`, and that session; null when none.
  nlohmann::ordered_json* userOfToken(const std::string& token, nlohmann::ordered_json** session = nullptr);
  const nlohmann::ordered_json* userOfToken(const std::string& token) const;
  // The account a contact names: its user name, e-mail address, or (for a
  // text of digits only) the digits of its phone; null when none. Guests
  // have no contact.
  nlohmann::ordered_json* accountNamed(const std::string& contact);
  const nlohmann::ordered_json* accountNamed(const std::string& contact) const;
  // A fresh session for `user` with the device fields of `request`'s parameters.
  nlohmann::ordered_json& addSession(nlohmann::ordered_json& user, const nlohmann::ordered_json& params);
};

class Ledger {
 public:
  explicit Ledger(const DataStore& data);

  // Back to the seed, against the current clock.
  void reset();
  // Moves the ledger's clock by `offset` from the system clock.
  void setClockOffset(std::chrono::seconds offset);

  template <typename Operation>
  auto read(Operation operation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.now = clockNow();
    return operation(static_cast<const LedgerState&>(state_));
  }
  template <typename Operation>
  auto write(Operation operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.now = clockNow();
    return operation(state_);
  }

  // The whole state as JSON (accounts with sessions, guests, outbox, clock).
  nlohmann::ordered_json snapshot() const;
  nlohmann::ordered_json outbox() const;
  // The codes sent to `contact` only, oldest first.
  nlohmann::ordered_json outboxOf(const std::string& contact) const;
  // A copy of the account holding the session `token`.
  std::optional<nlohmann::ordered_json> userByToken(const std::string& token) const;

 private:
  std::chrono::system_clock::time_point clockNow() const;
  void seed();

  const DataStore& data_;
  mutable std::mutex mutex_;
  mutable LedgerState state_;
  std::chrono::seconds offset_{0};
};

// "YYYY-MM-DD HH:MM:SS" in UTC, the server's time form.
std::string serverTime(std::chrono::system_clock::time_point time);

}  // namespace backend
