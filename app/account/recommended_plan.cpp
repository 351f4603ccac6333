/*
 * Picks the plan to offer from a list and builds the icons of the account levels.
 * `recommendedPlan` sorts its own copy of the list and then works by position, so the order of
 * `offeredBefore` decides every answer.
 */
#include "account/recommended_plan.h"

#include <algorithm>

namespace app {

namespace {

bool isVip(const PlanFacts& plan)
{
    return plan.type == QLatin1String("vip");
}

bool offeredBefore(const PlanFacts& first, const PlanFacts& second)
{
    if (isVip(first) != isVip(second))
        return isVip(first);
    if (first.time_display != second.time_display)
        return first.time_display > second.time_display;
    return first.rmb > second.rmb;
}

}  // namespace

std::optional<PlanFacts> recommendedPlan(QList<PlanFacts> plans, const std::optional<QString>& pid)
{
    if (plans.isEmpty())
        return std::nullopt;
    std::stable_sort(plans.begin(), plans.end(), offeredBefore);
    qsizetype at = 0;
    if (pid) {
        const auto found =
            std::find_if(plans.cbegin(), plans.cend(), [&pid](const PlanFacts& plan) { return plan.pid == *pid; });
        // An unknown `pid` counts as position 0, just like none at all, and is answered with the
        // top plan.
        at = found == plans.cend() ? 0 : found - plans.cbegin();
    }
    if (at > 0 && !isVip(plans.at(at))) {
        const qint64 length = plans.at(at).time;
        qsizetype i = 0;
        // The vip plans stand first, longest first. For length 30, vip plans of 365 and 90 end the
        // loop at `i` = 2 and give the 90 one; if even the first is shorter, `i` stays 0 and that
        // first plan is the answer.
        for (; i < plans.size() && isVip(plans.at(i)) && plans.at(i).time_display >= length; ++i) {
            if (plans.at(i).time_display == length)
                return plans.at(i);
        }
        return plans.at(i > 0 ? i - 1 : 0);
    }
    return plans.at(at > 0 ? at - 1 : 0);
}

LevelIcon freeLevelIcon(std::optional<int> size)
{
    return {0xE491, size.value_or(28), std::nullopt};
}

LevelIcon regularLevelIcon(std::optional<int> size)
{
    return {0xE5F9, size.value_or(20), std::nullopt};
}

LevelIcon vipLevelIcon(std::optional<int> size)
{
    return {0xE5F9, size.value_or(20), 0xFFF6814Cu};
}

}  // namespace app
