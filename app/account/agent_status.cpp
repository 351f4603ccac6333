/*
 * Reads an agent record from JSON into plain text fields and makes changed copies of it.
 */
#include "account/agent_status.h"

namespace app {

AgentStatus AgentStatus::fromJson(const Json& map)
{
    // A map that is not an object, a missing key and a null all give an empty text.
    const auto text = [&map](const char* key) {
        return map.is_object() && map.contains(key) && !map[key].is_null() ? textOf(map[key]) : QString();
    };
    return {.id = text("id"),
            .uid = text("uid"),
            .email = text("email"),
            .usdt_wallet_address = text("usdt_wallet_address"),
            .status = text("status"),
            .activated_at = text("activated_at")};
}

AgentStatus AgentStatus::withEmail(const std::optional<QString>& newEmail) const
{
    AgentStatus copy = *this;
    if (newEmail)
        copy.email = *newEmail;
    return copy;
}

}  // namespace app
