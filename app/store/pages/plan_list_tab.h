#pragma once

// One tab of the store page: the regular or the VIP plans of `StoreModel`
// as plan cards in a wrapping grid inside a scroll area, with a refresh
// button (a desktop has no pull gesture). A tap selects the card's plan
// through the page's callback. After each rebuild the tab selects by itself:
// the plan the route asked for (by id or pid; a VIP one moves the page to
// the VIP tab), else its first plan, and it drops a selection whose plan is
// no longer offered. UI thread only.

#include "foundation/app_context.h"
#include "store/records/store_records.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace app {

class AssetResolver;
class PlanCard;
class StoreModel;

struct PlanListTabOptions {
    // "regular" or "vip".
    QString type = QStringLiteral("regular");
    std::function<void(const std::optional<PlanRecord>&)> onSelect;
    // Asked to show the VIP tab (true) or the regular tab after a preselection.
    std::function<void(bool vip)> onShowTab;
    bool autoSelectEnabled = true;
    // Whether this tab is the one shown; only that one picks its first plan
    // when nothing is selected. Unset: always.
    std::function<bool()> isCurrent;
    // The run's context: the cards' amounts are in its language, and on a
    // large screen the cards have a fixed size.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    // Where the cards' badges are resolved; none shows no badge image.
    std::shared_ptr<AssetResolver> assets;
};

// Objects: "plan_list_<type>", "plan_refresh", "plan_refresh_status", the
// cards ("plan_card") and "plan_list_empty" for an empty list.
class PlanListTab final : public QWidget {
    Q_OBJECT

public:
    enum class RefreshState { idle, refreshing, completed, failed };

    PlanListTab(std::shared_ptr<StoreModel> store, PlanListTabOptions options, QWidget* parent = nullptr);

    bool isVip() const { return options_.type == QLatin1String("vip"); }
    // The page's state, handed over at each of its changes.
    void setSelectedPlan(const std::optional<PlanRecord>& plan);
    void setPreselection(const std::optional<QString>& id, const std::optional<QString>& pid);

    const QList<PlanCard*>& cards() const { return cards_; }
    RefreshState refreshState() const { return refreshState_; }
    QCoro::Task<> refresh();
    void retranslate();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    const QList<PlanRecord>& shownPlans() const;
    void rebuild();
    void placeCards();
    void scheduleAutoSelect();
    void autoSelect();
    void showRefreshState(RefreshState state);

    std::shared_ptr<StoreModel> store_;
    PlanListTabOptions options_;
    std::optional<PlanRecord> selectedPlan_;
    std::optional<QString> preselectId_;
    std::optional<QString> preselectPid_;
    RefreshState refreshState_ = RefreshState::idle;
    bool autoSelectQueued_ = false;
    int columns_ = 0;

    QScrollArea* scroll_ = nullptr;
    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QLabel* refreshStatus_ = nullptr;
    QLabel* empty_ = nullptr;
    QList<PlanCard*> cards_;
};

}  // namespace app
