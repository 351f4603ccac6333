#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace app {

// What the plan offers of the account pages read of a plan price; the
// store's plan record converts to it.
struct PlanFacts {
    QString pid;
    QString type;
    qint64 time = 0;
    qint64 time_display = 0;
    double rmb = 0;
};

// The plan to offer in place of the plan `pid` (the user's current one):
// over the list sorted vip first, then by `time_display` and `rmb`, larger
// first, a regular plan is answered with the vip plan of the same length
// (or the shortest longer one), any other with the plan just above it.
// Nothing for an empty list.
std::optional<PlanFacts> recommendedPlan(QList<PlanFacts> plans, const std::optional<QString>& pid);

// The icon of an account level: an app icon code point, its size and, for
// the vip level, its fixed colour (ARGB).
struct LevelIcon {
    int codePoint = 0;
    int size = 20;
    std::optional<unsigned> colour;
};
LevelIcon freeLevelIcon(std::optional<int> size = std::nullopt);
LevelIcon regularLevelIcon(std::optional<int> size = std::nullopt);
LevelIcon vipLevelIcon(std::optional<int> size = std::nullopt);

}  // namespace app
