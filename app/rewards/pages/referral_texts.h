#pragma once

// What the referral centre and the agent page decide without a widget: the
// withdrawal switch, a points plan's cost, the texts of the two drop-down
// lists, the local checks before a redeem or a withdrawal, and the dialogs
// that a refusal's reason leads to. Reasons are compared exactly.

#include "foundation/config_values.h"
#include "rewards/pages/reward_dialogs.h"

#include <QString>

#include <optional>

namespace app {

struct AgentStatus;
struct PlanRecord;
struct WithdrawalOption;

// "agent_feature_status" of `values`: a flag, or an object (also as JSON
// text) whose "withdraw" entry is the flag; missing, or an object without
// "withdraw", enables withdrawal.
bool withdrawEnabledSetting(const ConfigValueSource& values);

// floor(n / 10) of the plan's price entry "points" (n its integer text
// form); 0 when it is missing or not an integer.
int planPointsCost(const PlanRecord& plan);

QString planOptionLabel(const PlanRecord& plan);
// The option's amount is in the app language `language`.
QString withdrawalOptionLabel(const WithdrawalOption& option, const QString& language);

// The reason a withdrawal is refused before any request, in this order:
// "not active agent", "not enough score", "invalid withdrawal info".
std::optional<QString> withdrawRefusal(const std::optional<AgentStatus>& agent, int balance, int optionPoints);
// "not enough score" when the balance is below the cost.
std::optional<QString> redeemRefusal(int balance, int cost);

// Where the main button of a reason dialog leads.
enum class ReasonAction { none, highlightAgent, openAgentPage, showRules };

struct ReasonDialog {
    FailureKind kind = FailureKind::error;
    RewardDialog dialog;
    ReasonAction action = ReasonAction::none;
};

// The dialog of a withdrawal refused for `reason`, by the server or by the
// local check; a redeem refused locally uses it too.
ReasonDialog withdrawReasonDialog(const QString& reason);
// A refused redeem and a refused agent application.
ReasonDialog redeemFailureDialog(const QString& message);
ReasonDialog agentApplyFailureDialog(const QString& message);

}  // namespace app
