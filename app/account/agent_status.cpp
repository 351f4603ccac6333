#include "account/agent_status.h"

namespace app {

AgentStatus AgentStatus::fromJson(const Json& map)
{
    const auto text = [&map](const char* key) {
        return map.is_object() && map.contains(key) && !map[key].is_null() ? textOf(map[key]) : QString();
    };
    return {text("id"), text("uid"), text("email"), text("usdt_wallet_address"), text("status"), text("activated_at")};
}

AgentStatus AgentStatus::withEmail(const std::optional<QString>& newEmail) const
{
    AgentStatus copy = *this;
    if (newEmail)
        copy.email = *newEmail;
    return copy;
}

}  // namespace app
