#pragma once

#include "foundation/json.h"

#include <QString>

#include <optional>

namespace app {

// The user's agent record as the rewards pages read it; every field is the
// text form of the key of the same name, empty when absent.
struct AgentStatus {
    QString id;
    QString uid;
    QString email;
    QString usdt_wallet_address;
    // "in_review" or "active" are the words the app tests.
    QString status;
    QString activated_at;

    static AgentStatus fromJson(const Json& map);
    // A copy with `email` replaced; unchanged without one.
    AgentStatus withEmail(const std::optional<QString>& newEmail) const;
    bool operator==(const AgentStatus& other) const = default;
};

}  // namespace app
