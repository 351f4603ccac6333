// The orders of the ledger's accounts: how the access paths show them, and
// the one way an order's state changes (a payment, a failure, the control
// port). Callers hold the ledger's lock (inside `Ledger::write`/`read`).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "ledger.h"

namespace backend {

// An order as the access paths answer it: the client's access form (the
// amounts a JSON text in fen, the time in seconds); a paying order past its
// "expire_at" on the ledger's clock reads "timeout".
nlohmann::ordered_json accessForm(const nlohmann::ordered_json& order, std::chrono::system_clock::time_point now);

// The order `oid` of any account, with its account; null when none.
nlohmann::ordered_json* findOrder(LedgerState& state, const std::string& oid, nlohmann::ordered_json** user = nullptr);

// Enables a paying order: its account's plan becomes the order's, ending at
// max(now, the plan's end) + the order's time; an upgrade order disables
// the order it upgrades; the coupons it used are used up. Does nothing to an order that is not paying.
void enableOrder(LedgerState& state, nlohmann::ordered_json& user, nlohmann::ordered_json& order);

// "enable" enables (see above); any other state is written as it is. False
// when no order has that id.
bool setOrderState(LedgerState& state, const std::string& oid, const std::string& newState);

}  // namespace backend
