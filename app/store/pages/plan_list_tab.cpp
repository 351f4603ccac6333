/*
 * Turns one plan list of the store model into cards and reports choices to the page through
 * callbacks. Each change of the model throws the cards away and builds new ones; a resize only
 * moves them to other cells. The tab does not record a tap itself: it calls `onSelect`, and
 * `selectedPlan_` changes only when `setSelectedPlan` is called. Both a rebuild and a new
 * selection queue one pass that may pick a plan or drop the selected one. A refresh reloads the
 * store, and its outcome returns to idle by a timer.
 */
#include "store/pages/plan_list_tab.h"

#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/page_guard.h"
#include "foundation/startup.h"
#include "foundation/widgets/page_frame.h"
#include "store/model/store_model.h"
#include "store/pages/plan_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

constexpr int cardSpacing = 16;

// Searches both lists whichever tab asks, so the regular tab does not drop a selected VIP plan,
// nor the VIP tab a regular one.
bool offered(const StoreModel& store, const std::optional<QString>& pid)
{
    for (const QList<PlanRecord>* plans : {&store.vipPlans(), &store.regularPlans()})
        for (const PlanRecord& plan : *plans)
            if (plan.pid == pid)
                return true;
    return false;
}

}  // namespace

PlanListTab::PlanListTab(std::shared_ptr<StoreModel> store, PlanListTabOptions options, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), options_(std::move(options))
{
    setObjectName(QStringLiteral("plan_list_") + options_.type);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    refreshStatus_ = new QLabel;
    refreshStatus_->setObjectName(QStringLiteral("plan_refresh_status"));
    refreshStatus_->hide();
    header->addWidget(refreshStatus_);
    header->addStretch(1);
    refreshButton_ = new QPushButton;
    refreshButton_->setObjectName(QStringLiteral("plan_refresh"));
    refreshButton_->setFlat(true);
    header->addWidget(refreshButton_);
    column->addLayout(header);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    grid_ = new QWidget;
    grid_->setObjectName(QStringLiteral("plan_grid"));
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setSpacing(cardSpacing);
    gridLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll_->setWidget(grid_);
    column->addWidget(scroll_, 1);
    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("plan_list_empty"));
    column->addWidget(empty_);

    // The button is disabled while a refresh runs, and `refresh` checks the state again for direct
    // callers.
    connect(refreshButton_, &QPushButton::clicked, this, [this] { runGuarded(refresh()); });
    if (store_)
        connect(store_.get(), &StoreModel::changed, this, &PlanListTab::rebuild);
    // Also builds the first cards, so plans already in the store show without waiting for a change
    // signal.
    retranslate();
}

const QList<PlanRecord>& PlanListTab::shownPlans() const
{
    // The method returns a reference, so the empty list must outlive the call.
    static const QList<PlanRecord> none;
    if (!store_)
        return none;
    return isVip() ? store_->vipPlans() : store_->regularPlans();
}

void PlanListTab::rebuild()
{
    // A rebuild can start while a card is still delivering its own tap, so deletion waits for the
    // event loop.
    for (PlanCard* card : std::as_const(cards_))
        card->deleteLater();
    cards_.clear();
    clearLayout(gridLayout_);
    for (const PlanRecord& plan : shownPlans()) {
        PlanCardInputs inputs = planCardInputs(plan, selectedPlan_, isVip(), options_.appContext->languageCode());
        inputs.assets = options_.assets;
        auto* card = new PlanCard(std::move(inputs));
        if (options_.appContext->isLargeScreen())
            card->setFixedSize(370, 140);
        // The plan is captured by value: the reference points into the store's list, which may
        // have changed by the time of the tap.
        connect(card, &PlanCard::tapped, this, [this, plan] {
            if (options_.onSelect)
                options_.onSelect(plan);
        });
        cards_.append(card);
    }
    // `placeCards` never computes fewer than one column, so zero makes it place the new cards even
    // when the column count stays the same.
    columns_ = 0;
    placeCards();
    empty_->setVisible(cards_.isEmpty());
    scheduleAutoSelect();
}

// As many cards to a row as the width holds: the rows wrap.
void PlanListTab::placeCards()
{
    int widest = 1;
    for (PlanCard* card : std::as_const(cards_))
        widest = std::max(widest, card->sizeHint().width());
    const int available = std::max(1, scroll_->viewport()->width() - 2 * cardSpacing);
    // n cards need n widths and n - 1 gaps; adding one gap to the available width lets each card
    // count as width plus gap. A viewport of 1200 leaves 1168, and with a widest card of 370 that
    // is 1184 / 386, so 3 columns. A narrow view still gets one.
    const int columns = std::max(1, (available + cardSpacing) / (widest + cardSpacing));
    if (columns == columns_)
        return;
    columns_ = columns;
    for (PlanCard* card : std::as_const(cards_))
        gridLayout_->removeWidget(card);
    // Fills row by row: with 3 columns, index 4 goes to row 1, column 1.
    for (int i = 0; i < cards_.size(); ++i)
        gridLayout_->addWidget(cards_[i], i / columns, i % columns);
}

void PlanListTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

void PlanListTab::setSelectedPlan(const std::optional<PlanRecord>& plan)
{
    selectedPlan_ = plan;
    // Only the frames change here; the cards stay, so a selection needs no rebuild.
    for (PlanCard* card : std::as_const(cards_))
        card->setSelected(plan && plan->id == card->plan().id);
    scheduleAutoSelect();
}

void PlanListTab::setPreselection(const std::optional<QString>& id, const std::optional<QString>& pid)
{
    preselectId_ = id;
    preselectPid_ = pid;
}

// After the frame, as a rebuild may be one of several in a row.
void PlanListTab::scheduleAutoSelect()
{
    if (autoSelectQueued_)
        return;
    autoSelectQueued_ = true;
    // The pass reads the state when it runs, not when it was queued. With `this` as context, the
    // timer is dropped if the tab is destroyed first.
    QTimer::singleShot(0, this, [this] {
        autoSelectQueued_ = false;
        autoSelect();
    });
}

void PlanListTab::autoSelect()
{
    if (!store_ || !options_.onSelect)
        return;
    // A selection ends the pass: it is either kept or dropped, and neither the preselection nor
    // the first plan may replace it here.
    if (selectedPlan_) {
        if (options_.autoSelectEnabled && !offered(*store_, selectedPlan_->pid))
            options_.onSelect(std::nullopt);
        return;
    }
    if (preselectId_ || preselectPid_) {
        // A preselected plan is looked for in both lists, VIP first, and is selected even when
        // `autoSelectEnabled` is off or this tab is not the current one.
        for (const QList<PlanRecord>* plans : {&store_->vipPlans(), &store_->regularPlans()}) {
            for (const PlanRecord& plan : *plans) {
                if ((preselectId_ && plan.id == preselectId_) || (preselectPid_ && plan.pid == preselectPid_)) {
                    // Read before the callback, so that nothing after it touches the reference
                    // into the store's list. The tab switch follows in a later turn of the event
                    // loop, after the selection.
                    const bool vip = plan.isVip();
                    options_.onSelect(plan);
                    QTimer::singleShot(0, this, [this, vip] {
                        if (options_.onShowTab)
                            options_.onShowTab(vip);
                    });
                    return;
                }
            }
        }
    }
    const bool current = !options_.isCurrent || options_.isCurrent();
    if (options_.autoSelectEnabled && current && !shownPlans().isEmpty())
        options_.onSelect(shownPlans().front());
}

QCoro::Task<> PlanListTab::refresh()
{
    if (!store_ || refreshState_ == RefreshState::refreshing)
        co_return;
    const auto tab = guardPage(this);
    showRefreshState(RefreshState::refreshing);
    // A load skipped for one already running calls neither callback: the
    // refresh then simply ends when `loadPlans` returns.
    const auto ended = qScopeGuard([tab] {
        // Still refreshing means that neither callback has set an outcome; a completed or failed
        // state is left to its own timer.
        if (tab && tab->refreshState_ == RefreshState::refreshing)
            tab->showRefreshState(RefreshState::idle);
    });
    ErrorCallback onError = [tab](std::exception_ptr) {
        if (tab)
            tab->showRefreshState(RefreshState::failed);
    };
    StoreModel::PlansCallback onPlans = [tab](const QList<PlanRecord>& plans) {
        if (!tab)
            return;
        // Plans are matched by pid, and a selection missing from the new list is cleared before
        // success is shown.
        if (tab->selectedPlan_) {
            const bool kept = std::any_of(plans.begin(), plans.end(),
                                          [&](const PlanRecord& plan) { return plan.pid == tab->selectedPlan_->pid; });
            if (!kept && tab->options_.onSelect)
                tab->options_.onSelect(std::nullopt);
        }
        tab->showRefreshState(RefreshState::completed);
    };
    co_await store_->loadPlans(QStringLiteral("buy"), store_->token(), std::nullopt, std::move(onError),
                               std::move(onPlans));
}

void PlanListTab::showRefreshState(RefreshState state)
{
    // Set first, as the timer below compares against it. Refreshing and idle both hide the status
    // text; refreshing also blocks the button.
    refreshState_ = state;
    refreshButton_->setEnabled(state != RefreshState::refreshing);
    const bool shown = state == RefreshState::completed || state == RefreshState::failed;
    refreshStatus_->setVisible(shown);
    if (!shown)
        return;
    refreshStatus_->setText(translated(state == RefreshState::completed ? QStringLiteral("plan_update_success")
                                                                        : QStringLiteral("plan_update_failed")));
    refreshStatus_->setStyleSheet(state == RefreshState::failed ? QStringLiteral("color: grey;") : QString());
    // The outcome shows for a second.
    QTimer::singleShot(1000, this, [this, state] {
        // A refresh begun within that second has changed the state, and the old timer must not end
        // it.
        if (refreshState_ == state)
            showRefreshState(RefreshState::idle);
    });
}

// Cards get their texts when they are built, so a new language needs new cards.
void PlanListTab::retranslate()
{
    refreshButton_->setText(translated(QStringLiteral("refresh")));
    empty_->setText(QString());
    rebuild();
}

}  // namespace app
