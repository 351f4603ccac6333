/*
 * Turns configuration values, plan and withdrawal records and refusal reasons into the values,
 * labels and dialogs that the rewards pages show. The refusal checks return fixed reason strings,
 * and the dialog builders compare against the same strings to pick a title, a message and, for
 * withdrawals, a follow-up action. A spelling changed on one side only falls through to the
 * general failure dialog, which shows the raw reason. Nothing is kept between calls: texts are
 * looked up in the locale model each time.
 */
#include "rewards/pages/referral_texts.h"

#include "account/agent_status.h"
#include "account/user_model.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/value_helpers.h"
#include "store/records/price_format.h"
#include "store/records/store_records.h"

namespace app {

namespace {

const LocaleModel& localeModel()
{
    return AppModels::instance().locale();
}

QString firstOf(const QStringList& keys, const std::optional<QString>& fallback = std::nullopt)
{
    return translateFirstOf(localeModel(), keys, fallback);
}

// Only a count of exactly 1 takes the `one` key; 0 and negative counts take `other`. The number is
// passed as text under "count".
QString countText(const char* one, const char* other, qint64 count)
{
    return translateKey(localeModel(), QString::fromLatin1(count == 1 ? one : other), std::nullopt, nullptr,
                        Json{{"count", QString::number(count).toStdString()}});
}

// Empty when there is no price object, no "points" entry, or its text is not a whole number
// ("12.5" fails). Callers can thus tell a missing entry from a cost of 0.
std::optional<qint64> pointsEntry(const PlanRecord& plan)
{
    if (!plan.price || !plan.price->is_object() || !plan.price->contains("points"))
        return std::nullopt;
    bool ok = false;
    const qint64 points = textOf((*plan.price)["points"]).toLongLong(&ok);
    return ok ? std::optional<qint64>(points) : std::nullopt;
}

// The action stays none here, so a caller whose main button leads somewhere must set both the
// label and the action afterwards.
ReasonDialog reasonDialog(FailureKind kind, const char* titleKey, QString message)
{
    ReasonDialog shown;
    shown.kind = kind;
    shown.dialog.title = translated(QString::fromLatin1(titleKey));
    shown.dialog.message = std::move(message);
    return shown;
}

}  // namespace

bool withdrawEnabledSetting(const ConfigValueSource& values)
{
    std::optional<Json> value = configValue(values, QStringLiteral("agent_feature_status"));
    if (value) {
        const Json decoded = decodeJsonIfObject(*value);
        // The object gives way to its "withdraw" entry. Without that entry the value is emptied,
        // so that the test below takes the default instead of parsing a whole object as a flag.
        if (decoded.is_object())
            value = decoded.contains("withdraw") ? std::optional<Json>(decoded["withdraw"]) : std::nullopt;
    }
    // A null counts as unset: {"withdraw": null} enables withdrawal just as a missing entry does.
    if (!value || value->is_null())
        return true;
    return parseFlag(value);
}

int planPointsCost(const PlanRecord& plan)
{
    const std::optional<qint64> points = pointsEntry(plan);
    if (!points)
        return 0;
    // Rounded down, negative entries included.
    qint64 cost = *points / 10;
    // Integer division truncates toward zero, which is one too high for a negative with a
    // remainder: -15 / 10 gives -1 and is lowered to -2, while -20 stays at -2 and 25 at 2.
    if (*points % 10 != 0 && *points < 0)
        --cost;
    return int(cost);
}

QString planOptionLabel(const PlanRecord& plan)
{
    const qint64 devices = plan.link;
    const QString device = devices < 1 ? QString() : countText("plan_device", "plan_device_plural", devices);
    // Tests the entry, not the cost: an entry of 5 costs 0 and still gets a points text, while a
    // plan without an entry gets an empty one.
    const QString points =
        pointsEntry(plan) ? countText("point_count", "point_count_plural", planPointsCost(plan)) : QString();
    return translateKey(localeModel(), QStringLiteral("plan_select_option"), std::nullopt, nullptr,
                        Json{{"name", localizedText(plan.name).toStdString()},
                             {"device", device.toStdString()},
                             {"count", QString::number(devices).toStdString()},
                             {"points", points.toStdString()}});
}

QString withdrawalOptionLabel(const WithdrawalOption& option, const QString& language)
{
    // The translation can use the counted phrase "points" or the bare number "count". An option
    // without a currency is priced in "rmb".
    return translateKey(
        localeModel(), QStringLiteral("withdraw_select_option"), std::nullopt, nullptr,
        Json{{"points", countText("point_count", "point_count_plural", option.points).toStdString()},
             {"count", QString::number(option.points).toStdString()},
             {"amount",
              formatMoney(language, option.amount, option.currency.value_or(QStringLiteral("rmb"))).toStdString()}});
}

std::optional<QString> withdrawRefusal(const std::optional<AgentStatus>& agent, int balance, int optionPoints)
{
    // This test also guards the reads of `agent` below, so it has to stay first.
    if (!agent || agent->status != QLatin1String("active"))
        return QStringLiteral("not active agent");
    // An equal balance is enough: 100 points pass for an option of 100.
    if (balance < optionPoints)
        return QStringLiteral("not enough score");
    // A wallet address of spaces alone counts as missing.
    if (agent->usdt_wallet_address.trimmed().isEmpty())
        return QStringLiteral("invalid withdrawal info");
    return std::nullopt;
}

std::optional<QString> redeemRefusal(int balance, int cost)
{
    return balance < cost ? std::optional<QString>(QStringLiteral("not enough score")) : std::nullopt;
}

// withdrawRefusal returns the first three reasons; "not qualified" is not among its results. An
// unknown reason becomes the message as it stands, untranslated.
ReasonDialog withdrawReasonDialog(const QString& reason)
{
    ReasonDialog shown;
    if (reason == QLatin1String("not active agent")) {
        shown = reasonDialog(FailureKind::error, "withdraw_failed", translated(QStringLiteral("not_active_agent_msg")));
        shown.dialog.actionLabel = translated(QStringLiteral("become_agent_btn"));
        shown.action = ReasonAction::highlightAgent;
    } else if (reason == QLatin1String("not enough score")) {
        // The keys run from the specific text to the general one. No label or action is set, so
        // this dialog leads nowhere.
        shown = reasonDialog(FailureKind::warning, "point_insufficient_title",
                             firstOf({"withdraw_point_insufficient_msg", "point_insufficient_msg"}));
    } else if (reason == QLatin1String("invalid withdrawal info")) {
        shown = reasonDialog(FailureKind::error, "withdraw_failed",
                             translated(QStringLiteral("invalid_withdrawal_info_msg")));
        shown.dialog.actionLabel = translated(QStringLiteral("agent_page_btn"));
        shown.action = ReasonAction::openAgentPage;
    } else if (reason == QLatin1String("not qualified")) {
        shown = reasonDialog(FailureKind::error, "withdraw_failed", translated(QStringLiteral("not_qualified_msg")));
        shown.dialog.actionLabel = translated(QStringLiteral("view_rules_btn"));
        shown.action = ReasonAction::showRules;
    } else {
        shown = reasonDialog(FailureKind::error, "withdraw_failed", reason);
    }
    return shown;
}

// The reason matched here is the one redeemRefusal returns; any other message is shown unchanged
// under the failure title.
ReasonDialog redeemFailureDialog(const QString& message)
{
    if (message == QLatin1String("not enough score"))
        return reasonDialog(FailureKind::warning, "point_insufficient_title",
                            firstOf({"redeem_point_insufficient_msg", "point_insufficient_msg"}));
    return reasonDialog(FailureKind::error, "redeem_failed", message);
}

ReasonDialog agentApplyFailureDialog(const QString& message)
{
    if (message == QLatin1String("not enough score"))
        return reasonDialog(FailureKind::warning, "point_insufficient_title",
                            firstOf({"agent_point_insufficient_msg", "point_insufficient_msg"}));
    // Unlike withdrawReasonDialog, this sets no button to the agent page for the same reason: the
    // action stays none.
    if (message == QLatin1String("invalid withdrawal info"))
        return reasonDialog(FailureKind::error, "agent_apply_failed_title",
                            translated(QStringLiteral("invalid_withdrawal_info_msg")));
    return reasonDialog(FailureKind::error, "agent_apply_failed_title", message);
}

}  // namespace app
