/*
 * Takes a signed-in user from the current order to a paid upgrade: it fetches the order, loads the
 * plans, picks a target, asks the backend for the trade-in and price, and starts the payment.
 * `loadOrder` leads to a pending payment, the blocked view or the form. Later changes of plan or
 * device count ask for a price again only when the price is dynamic; otherwise the amount is
 * computed here. `busy_` keeps loads and price requests from overlapping, and `redraw` derives the
 * whole display from the fields, so a change of them has to be followed by it.
 */
#include "store/pages/plan_upgrade_page.h"

#include "account/access_model.h"
#include "account/recommended_plan.h"
#include "account/user.h"
#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "backend/api_exception.h"
#include "backend/session_end.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/value_helpers.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/icon_font.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"
#include "store/model/payment_requests.h"
#include "store/model/store_model.h"
#include "store/pages/checkout.h"
#include "store/pages/payment_method_dialog.h"
#include "store/pages/store_page.h"
#include "store/records/price_format.h"
#include "store/pages/store_widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

QLabel* plainLabel(const QString& name)
{
    QLabel* label = plainTextLabel(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QString themeColour()
{
    return currentTheme().isBrask() ? QStringLiteral("#f8b500") : QStringLiteral("#0eba6c");
}

// Only exactly 1 takes the singular text; 0 takes the plural one.
QString devicesText(qint64 link)
{
    return keyText(link == 1 ? QStringLiteral("plan_device") : QStringLiteral("plan_device_plural"),
                   Json{{"count", link}});
}

// A negative flow means unlimited, while 0 is formatted as a real size.
QString dataText(qint64 flow)
{
    const QString data = flow < 0 ? keyText(QStringLiteral("unlimited")) : formatByteSize(double(flow));
    return keyText(QStringLiteral("plan_data"), Json{{"data", data.toStdString()}});
}

// A missing pid becomes an empty string here, and `recommendedOf` must apply the same rule when it
// maps the result back to a plan.
PlanFacts factsOf(const PlanRecord& plan)
{
    return PlanFacts{.pid = plan.pid.value_or(QString()),
                     .type = plan.type.value_or(QString()),
                     .time = plan.time,
                     .time_display = plan.time_display,
                     .rmb = double(plan.rmb)};
}

// The order `recommendedPlan` sorts in: VIP first, then the longer base
// time, then the higher price.
bool upgradeOrderBefore(const PlanRecord& a, const PlanRecord& b)
{
    // A VIP plan of 30 days thus comes before a regular one of 365. Two plans equal in all three
    // respects give false both ways, as sorting requires.
    if (a.isVip() != b.isVip())
        return a.isVip();
    if (a.time_display != b.time_display)
        return a.time_display > b.time_display;
    return a.rmb > b.rmb;
}

// Sorts the caller's list in place, so the chooser filled from it later shows this order too. The
// stable sort keeps the store's order among equal plans. The recommendation works on reduced
// facts, so its pid is looked up again to get the full record.
std::optional<PlanRecord> recommendedOf(QList<PlanRecord>& plans, const std::optional<QString>& pid)
{
    std::stable_sort(plans.begin(), plans.end(), upgradeOrderBefore);
    QList<PlanFacts> facts;
    for (const PlanRecord& plan : plans)
        facts.append(factsOf(plan));
    const std::optional<PlanFacts> chosen = recommendedPlan(facts, pid);
    if (!chosen)
        return std::nullopt;
    for (const PlanRecord& plan : plans)
        if (plan.pid.value_or(QString()) == chosen->pid)
            return plan;
    return std::nullopt;
}

}  // namespace

// Rethrows the error to learn its type, so the pointer must hold an exception. Only an
// `ApiException` marked as unanswered counts; every other error gives false and is treated as an
// answer.
bool isTransportFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& failure) {
        return failure.failure().unanswered;
    } catch (...) {}
    return false;
}

// The minimum amount is configured in hundredths: the default 1000 becomes 10. The initializers
// read `args_` and `services_`, so those two must be declared before the members derived from
// them.
PlanUpgradePage::PlanUpgradePage(PlanUpgradeArgs args, ContextPointer context, StorePageServices services,
                                 ApiHostActions hostActions, QWidget* parent)
    : AppPage(parent), args_(std::move(args)), context_(std::move(context)), services_(std::move(services)),
      store_(AppModels::instance().store()), maxExtraDevices_(configuredMaxExtraDevices(services_.configValue)),
      minAmount_(readConfigDouble(services_.configValue, QStringLiteral("plan_upgrade_min_amount"), 1000) / 100),
      requestedPid_(args_.pid), requestedDevices_(args_.devices)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    loading_ = new QProgressBar;
    loading_->setObjectName(QStringLiteral("upgrade_loading"));
    // An empty range makes Qt show a moving busy bar instead of a percentage.
    loading_->setRange(0, 0);
    loading_->setFixedHeight(3);
    loading_->setTextVisible(false);
    column->addWidget(loading_);
    // `redraw` picks the views by index, so the order of adding them matters: 0 is the blocked
    // view, 1 the form, 2 an empty page.
    views_ = new QStackedWidget;
    column->addWidget(views_, 1);

    const QString colour = themeColour();
    blocked_ = new QWidget;
    blocked_->setObjectName(QStringLiteral("upgrade_blocked"));
    auto* blockedColumn = new QVBoxLayout(blocked_);
    blockedColumn->addStretch(1);
    blockedTitle_ = plainLabel(QStringLiteral("plan_not_upgradeable"));
    blockedTitle_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(colour));
    expiredTitle_ = plainLabel(QStringLiteral("plan_expired_title"));
    expiredTitle_->setStyleSheet(QStringLiteral("color: #f44336;"));
    blockedMsg_ = plainLabel(QStringLiteral("upgrade_blocked_msg"));
    blockedMsg_->setStyleSheet(QStringLiteral("font-size: 16pt;"));
    blockedButton_ = new QPushButton;
    blockedButton_->setObjectName(QStringLiteral("upgrade_blocked_button"));
    blockedButton_->setMinimumHeight(45);
    // The casts give the braced list one element type; labels and buttons mixed would not compile.
    for (QWidget* widget : {static_cast<QWidget*>(blockedTitle_), static_cast<QWidget*>(expiredTitle_),
                            static_cast<QWidget*>(blockedMsg_), static_cast<QWidget*>(blockedButton_)})
        blockedColumn->addWidget(widget);
    blockedColumn->addStretch(1);
    views_->addWidget(blocked_);

    form_ = new QWidget;
    form_->setObjectName(QStringLiteral("upgrade_form"));
    auto* formColumn = new QVBoxLayout(form_);
    currentHeading_ = plainLabel(QStringLiteral("plan_current"));
    currentHeading_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    currentName_ = plainLabel(QStringLiteral("upgrade_current_name"));
    currentName_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    currentFacts_ = plainLabel(QStringLiteral("upgrade_current_facts"));
    tradeIn_ = plainLabel(QStringLiteral("upgrade_trade_in"));
    tradeInMsg_ = plainLabel(QStringLiteral("upgrade_trade_in_msg"));
    tradeInMsg_->setStyleSheet(QStringLiteral("font-size: 12pt;"));
    newHeading_ = plainLabel(QStringLiteral("plan_new"));
    newHeading_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    chooser_ = new QComboBox;
    chooser_->setObjectName(QStringLiteral("upgrade_plan_chooser"));
    for (QWidget* widget :
         {static_cast<QWidget*>(currentHeading_), static_cast<QWidget*>(currentName_),
          static_cast<QWidget*>(currentFacts_), static_cast<QWidget*>(tradeIn_), static_cast<QWidget*>(tradeInMsg_),
          static_cast<QWidget*>(newHeading_), static_cast<QWidget*>(chooser_)})
        formColumn->addWidget(widget);

    // Everything that needs a chosen plan sits in this one widget, so `redraw` can hide it in one
    // step.
    planRows_ = new QWidget;
    auto* planColumn = new QVBoxLayout(planRows_);
    planColumn->setContentsMargins(0, 0, 0, 0);
    auto* deviceRow = new QHBoxLayout;
    deviceLabel_ = plainLabel(QStringLiteral("upgrade_device_label"));
    minus_ = new QPushButton(iconGlyphText(0xE516));
    minus_->setObjectName(QStringLiteral("upgrade_minus"));
    minus_->setStyleSheet(iconFontCss(20, Qt::black));
    deviceCount_ = plainLabel(QStringLiteral("upgrade_devices"));
    deviceCount_->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(colour));
    plus_ = new QPushButton(iconGlyphText(0xE047));
    plus_->setObjectName(QStringLiteral("upgrade_plus"));
    plus_->setStyleSheet(iconFontCss(20, Qt::black));
    deviceRow->addStretch(1);
    for (QWidget* widget : {static_cast<QWidget*>(deviceLabel_), static_cast<QWidget*>(minus_),
                            static_cast<QWidget*>(deviceCount_), static_cast<QWidget*>(plus_)})
        deviceRow->addWidget(widget);
    deviceRow->addStretch(1);
    planColumn->addLayout(deviceRow);
    total_ = plainLabel(QStringLiteral("upgrade_total"));
    due_ = plainLabel(QStringLiteral("upgrade_due"));
    checkoutMsg_ = plainLabel(QStringLiteral("upgrade_checkout_msg"));
    checkoutMsg_->setStyleSheet(QStringLiteral("font-size: 12pt;"));
    minAmountMsg_ = plainLabel(QStringLiteral("upgrade_min_amount"));
    minAmountMsg_->setStyleSheet(QStringLiteral("color: #fbc02d;"));
    error_ = plainLabel(QStringLiteral("upgrade_error"));
    error_->setStyleSheet(QStringLiteral("color: #f44336;"));
    upgrade_ = new QPushButton;
    upgrade_->setObjectName(QStringLiteral("upgrade"));
    upgrade_->setMinimumSize(150, 50);
    for (QWidget* widget :
         {static_cast<QWidget*>(total_), static_cast<QWidget*>(due_), static_cast<QWidget*>(checkoutMsg_),
          static_cast<QWidget*>(minAmountMsg_), static_cast<QWidget*>(error_)})
        planColumn->addWidget(widget);
    planColumn->addWidget(upgrade_, 0, Qt::AlignHCenter);
    formColumn->addWidget(planRows_);
    formColumn->addStretch(1);
    views_->addWidget(form_);
    // The empty page shown during the first load, when it is not yet known whether the order can
    // be upgraded.
    views_->addWidget(new QWidget);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    PageFrameOptions options;
    options.title = translated(QStringLiteral("plan_upgrade_title"));
    options.hostActions = std::move(hostActions);
    options.assets = assetsOf(context_);
    frame_ = new PageFrame(scroll, std::move(options));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    // The buttons may ask for a count outside the limits; `setDevices` clamps it.
    connect(minus_, &QPushButton::clicked, this, [this] { runGuarded(setDevices(devices_ - 1)); });
    connect(plus_, &QPushButton::clicked, this, [this] { runGuarded(setDevices(devices_ + 1)); });
    connect(upgrade_, &QPushButton::clicked, this, [this] { runGuarded(chooseMethod()); });
    // The context is captured by value, so the handler needs nothing from the page while the route
    // replaces it.
    connect(blockedButton_, &QPushButton::clicked, this, [context = context_] {
        OpenRouteOptions route;
        route.replace = true;
        runGuarded(openRoute(QStringLiteral("store"), context, std::move(route)));
    });
    // `activated` comes only from the user's choice, so `fillChooser` can set the index without
    // starting a selection. The index is valid for `plans_` because the chooser holds one entry
    // for each plan in the same order.
    connect(chooser_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < plans_.size())
            runGuarded(selectPlan(plans_[index]));
    });
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &PlanUpgradePage::dependencyPass);
    retranslate();
    dependencyPass();
}

// Runs once from the constructor and again at each change of the user model. A user who signs in
// later therefore gets the order loaded without reopening the page.
void PlanUpgradePage::dependencyPass()
{
    const auto user = provided(services_.user);
    if (!user || !user->isSignedIn()) {
        const auto page = guardPage(this);
        // Put off to the event loop because the constructor gets here too, before the page can be
        // on screen. The guard covers a page closed in between.
        QTimer::singleShot(0, this, [page] {
            if (page)
                runGuarded(showAccountRequiredDialog(page.get(), true));
        });
        return;
    }
    // Once an order is known, further user changes do not reload it. A load that ended without one
    // is tried again at the next change.
    if (!currentOrder_ && !busy_)
        runGuarded(loadOrder());
}

// Holds `busy_` from the first request to the first price. The page may be destroyed during any
// wait, so each `co_await` that is followed by use of a member is followed by a check of `page`
// first.
QCoro::Task<> PlanUpgradePage::loadOrder()
{
    const auto user = provided(services_.user);
    const auto access = AppModels::instance().access();
    if (!user || !user->current() || !access || !store_ || !store_->apiClient())
        co_return;
    const auto page = guardPage(this);
    busy_ = true;
    // Runs on every way out, exceptions included. Without it an early return would leave the page
    // busy, and plan changes and price requests would be refused from then on.
    const auto done = qScopeGuard([page] {
        if (!page)
            return;
        page->busy_ = false;
        page->loaded_ = true;
        page->redraw();
    });
    redraw();
    // A copy, since the model's user may change while the requests are waiting and the same token
    // is used again for the plans.
    const User current = *user->current();
    const Json answer =
        co_await fetchAccess(*access, *store_->apiClient(), current.oid.value_or(QString()), current.token, true);
    if (!page)
        co_return;
    if (answer.contains("order"))
        currentOrder_ = Access::fromJson(answer["order"]);
    if (answer.contains("upgrade"))
        upgradeOrder_ = Access::fromJson(answer["upgrade"]);
    // An upgrade already waiting for payment is continued on the pending page instead of starting
    // a second one. `replace` takes this page out of the way.
    if (upgradeOrder_ && upgradeOrder_->state == QLatin1String("paying")) {
        // The order being upgraded is named by the fetched current order, or by the user's own oid
        // when the answer held none.
        QVariantMap extras{{QStringLiteral("oid"), upgradeOrder_->oid.value_or(QString())},
                           {QStringLiteral("fromOid"),
                            currentOrder_ ? currentOrder_->oid.value_or(QString()) : current.oid.value_or(QString())},
                           {QStringLiteral("upgradeOrder"), QVariant::fromValue(*upgradeOrder_)}};
        if (currentOrder_)
            extras.insert(QStringLiteral("currentOrder"), QVariant::fromValue(*currentOrder_));
        OpenRouteOptions route;
        route.replace = true;
        route.extras = extras;
        runGuarded(openRoute(QStringLiteral("paymentPending"), context_, std::move(route)));
        co_return;
    }
    // Both cases show the blocked view; `redraw` tells them apart by the order's state and shows
    // the expired texts only for a disabled one.
    if (!currentOrder_ || currentOrder_->state == QLatin1String("disable")) {
        upgradeable_ = false;
        co_return;
    }
    co_await store_->loadPlans(QStringLiteral("buy"), current.token, std::chrono::seconds(10));
    if (!page)
        co_return;
    // Joined into a list of the page's own, so the sort in `recommendedOf` leaves the store's
    // lists alone.
    plans_ = store_->vipPlans() + store_->regularPlans();
    // Only an order of this app whose plan the store offers can be upgraded.
    const bool offered = std::any_of(plans_.begin(), plans_.end(),
                                     [&](const PlanRecord& plan) { return plan.pid == currentOrder_->pid; });
    if (!offered || currentOrder_->app != services_.appContext->appId())
        upgradeable_ = false;
    if (!upgradeable_)
        co_return;
    std::optional<PlanRecord> chosen;
    // The plan asked for by the caller wins over the recommendation; with a repeated pid the first
    // match is taken.
    if (requestedPid_)
        for (const PlanRecord& plan : std::as_const(plans_))
            if (!chosen && plan.pid == requestedPid_)
                chosen = plan;
    if (!chosen)
        chosen = recommendedOf(plans_, currentOrder_->pid);
    // The requested pid and device count serve the first selection only and must not override what
    // the user picks later.
    requestedPid_.reset();
    selectedPlan_ = chosen;
    // `link` is the number of devices the plan includes, and so the lowest count that can be
    // chosen.
    devices_ = chosen ? int(chosen->link) : 0;
    // With 3 devices included and 5 extra allowed, a request for 10 becomes 8 and a request for 1
    // becomes 3.
    if (chosen && requestedDevices_)
        devices_ = std::clamp(*requestedDevices_, int(chosen->link), int(chosen->link) + maxExtraDevices_);
    requestedDevices_.reset();
    fillChooser();
    // Silent, because `busy_` is already held here: a normal request would see it and return
    // without a price.
    co_await requestPrice(true);
}

// A silent call leaves `busy_` and the redraw to its caller; a normal one takes the flag, shows it
// and gives it back through the scope guard.
QCoro::Task<> PlanUpgradePage::requestPrice(bool silent)
{
    const auto user = provided(services_.user);
    const auto access = AppModels::instance().access();
    if (!user || !access || !store_ || !store_->apiClient())
        co_return;
    if (!silent && busy_)
        co_return;
    const auto page = guardPage(this);
    if (!silent) {
        busy_ = true;
        redraw();
    }
    const auto done = qScopeGuard([page, silent] {
        if (page && !silent) {
            page->busy_ = false;
            page->redraw();
        }
    });
    const QString oid = currentOrder_ ? currentOrder_->oid.value_or(QString()) : QString();
    const std::optional<QString> pid = selectedPlan_ ? selectedPlan_->pid : std::nullopt;
    try {
        // Sends the total number of devices, not just the extra ones; `pay` sends the extra ones
        // instead.
        const Json reply = co_await fetchUpgradeDiscount(*store_->apiClient(), oid, devices_, pid, user->token());
        if (!page)
            co_return;
        // A successful reply removes the message left by an earlier attempt that got no answer.
        page->transportError_.clear();
        page->applyPriceReply(reply);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!page)
            co_return;
        // No answer at all keeps the form for another try; an answer of the
        // backend ends the upgrade here.
        if (isTransportFailure(error)) {
            page->transportError_ = errorMessageOf(error).value_or(translated(QStringLiteral("unexpected_error")));
            co_return;
        }
        // The callback may outlive this call, so it holds the page guard and tests it again when
        // it runs.
        access->handleError(error, true, [page](std::exception_ptr) {
            if (page)
                page->upgradeable_ = false;
        });
    }
}

// Both amounts are replaced together, so no price from an earlier plan or device count stays
// behind.
void PlanUpgradePage::applyPriceReply(const Json& reply)
{
    tradeInAmount_ = planPriceFromMap(reply.value("discount", Json()));
    upgradePrice_ = planPriceFromMap(reply.value("price", Json()));
    // An explicit flag decides. Without one, a reply that carries a price counts as dynamic, while
    // a reply with only a discount does not, and later changes are then computed from the plan's
    // full price less that discount.
    if (reply.contains("dynamic") && !reply["dynamic"].is_null())
        dynamicPrice_ = parseFlag(reply["dynamic"]);
    else
        dynamicPrice_ = upgradePrice_.has_value();
}

QCoro::Task<> PlanUpgradePage::selectPlan(std::optional<PlanRecord> plan)
{
    // A choice made during a request is ignored; the chooser is disabled for that time as well.
    if (busy_)
        co_return;
    requestedPid_.reset();
    // Another plan starts at its own included device count, while choosing the same plan again
    // keeps the count already set.
    int devices = devices_;
    const std::optional<QString> oldId = selectedPlan_ ? selectedPlan_->id : std::nullopt;
    if (!plan || !selectedPlan_ || plan->id != oldId)
        devices = plan ? int(plan->link) : devices_;
    // A requested count applies only if no plan was selected before, and is used up either way.
    if (requestedDevices_) {
        if (!selectedPlan_ && plan)
            devices = std::clamp(*requestedDevices_, int(plan->link), int(plan->link) + maxExtraDevices_);
        requestedDevices_.reset();
    }
    selectedPlan_ = plan;
    devices_ = devices;
    // Shows the new plan at once; with a dynamic price the amount from the last reply stays until
    // the next one arrives.
    redraw();
    if (dynamicPrice_)
        co_await requestPrice();
}

QCoro::Task<> PlanUpgradePage::setDevices(int devices)
{
    if (busy_ || !selectedPlan_)
        co_return;
    const int link = int(selectedPlan_->link);
    // With 3 devices included and 5 extra allowed the range is 3 to 8. Minus at 3 asks for 2, is
    // clamped back to 3, and returns below without a price request.
    const int clamped = std::clamp(devices, link, link + maxExtraDevices_);
    if (clamped == devices_)
        co_return;
    devices_ = clamped;
    redraw();
    if (dynamicPrice_)
        co_await requestPrice();
}

double PlanUpgradePage::fullPrice() const
{
    return selectedPlan_ ? planTotal(*selectedPlan_, devices_) : 0;
}

double PlanUpgradePage::amountDue() const
{
    // A price from the backend wins. Otherwise a full price of 120 less a trade-in of 45.5 gives
    // 74.5, and a missing trade-in counts as 0. The difference can be negative when the old order
    // is worth more; `canPay` then refuses it under a positive minimum.
    return upgradePrice_ ? *upgradePrice_ : fullPrice() - tradeInAmount_.value_or(0);
}

// Decides both the upgrade button and the minimum hint in `redraw`, and is checked again before
// the method dialog. Rounding comes first: with a minimum of 10, a due amount of 9.996 becomes
// 1000 and passes.
bool PlanUpgradePage::canPay() const
{
    // Compared in fen: 9.99 is below 10, 10.00 is not.
    return std::llround(amountDue() * 100) >= std::llround(minAmount_ * 100);
}

QCoro::Task<> PlanUpgradePage::chooseMethod()
{
    AppRoot* root = AppRoot::current();
    if (!root || !canPay())
        co_return;
    const auto page = guardPage(this);
    const DialogAnswer method = co_await showDialogAnswer(
        root,
        new PaymentMethodDialog(root->assets(), configuredPaymentMethods(services_.configValue),
                                services_.appContext->isLargeScreen()));
    // The dialog may stay open longer than the page lives. A closed page or an empty answer ends
    // the attempt without a payment.
    if (page && method)
        co_await page->pay(*method);
}

QCoro::Task<> PlanUpgradePage::pay(QString method)
{
    // Checked again here, as the session may have ended while the method dialog was open.
    const auto user = provided(services_.user);
    if (!user || !user->isSignedIn()) {
        co_await showAccountRequiredDialog(this);
        co_return;
    }
    if (busy_ || !selectedPlan_ || !store_)
        co_return;
    const auto page = guardPage(this);
    const PlanRecord plan = *selectedPlan_;
    const std::optional<QString> fromOid = currentOrder_ ? currentOrder_->oid : std::nullopt;
    // The plan map takes only the devices beyond the included ones: 5 chosen with 3 included sends
    // 2. The lower bound keeps the number from going negative. `fromOid` names the order being
    // upgraded.
    const Json planMap = makePlanMap(plan.pid, std::max<qint64>(0, devices_ - plan.link), std::nullopt, fromOid);
    const std::shared_ptr<LoadingOverlay> overlay = showRequestOverlay();
    // The overlay is hidden before the page is tested, so it goes away even if the page has
    // closed; only the failure dialog depends on the page. The shared pointer keeps the overlay
    // object alive for both callbacks.
    ErrorCallback onError = [page, overlay](std::exception_ptr error) {
        hideLoadingDialog(*overlay);
        if (page)
            showCheckoutFailedDialog(errorMessageOf(error).value_or(QString()));
    };
    // Captures no page on purpose: a reply to a payment has to be handled even after the page is
    // gone, so all it needs is copied in.
    StoreModel::ReplyCallback onResult = [overlay, method, fromOid, context = context_,
                                          analytics = services_.analytics](const Json& reply) {
        hideLoadingDialog(*overlay);
        handlePayReply(reply, method, fromOid, context, analytics);
    };
    co_await store_->pay(method, planMap, std::move(onError), std::move(onResult));
    // Whatever the outcome (a dropped pay or an ended session too), the
    // overlay goes.
    hideLoadingDialog(*overlay);
}

void PlanUpgradePage::fillChooser()
{
    chooser_->clear();
    // With no selected plan, or one missing from the list, -1 leaves the chooser without a current
    // entry instead of on the first plan.
    int selected = -1;
    for (int i = 0; i < plans_.size(); ++i) {
        const PlanRecord& plan = plans_[i];
        chooser_->addItem(plan.displayName() + QStringLiteral(", ") + devicesText(plan.link) + QStringLiteral(", ")
                          + dataText(plan.flow));
        if (selectedPlan_ && plan.id == selectedPlan_->id)
            selected = i;
    }
    chooser_->setCurrentIndex(selected);
}

void PlanUpgradePage::redraw()
{
    // With a dynamic price, each change of plan or devices sends a request; the bar stays hidden
    // for those unless the store itself is loading.
    loading_->setVisible((store_ && store_->isLoading()) || (busy_ && !dynamicPrice_));
    // Without this case the blocked view would flash up during the first load, as no order is
    // known yet.
    if (!loaded_ && busy_) {
        views_->setCurrentIndex(2);
        return;
    }
    const bool disabled = currentOrder_ && currentOrder_->state == QLatin1String("disable");
    if (!upgradeable_ || !currentOrder_) {
        views_->setCurrentIndex(0);
        expiredTitle_->setVisible(disabled);
        blockedMsg_->setText(
            keyText(disabled ? QStringLiteral("plan_expired_msg") : QStringLiteral("plan_not_upgradeable_msg")));
        // The keys are candidates in order of preference. A disabled order drops the first, so
        // only the expired text is left; otherwise the expired text is the second choice.
        QStringList keys{QStringLiteral("plan_not_upgradeable_button"), QStringLiteral("plan_expired_button")};
        if (disabled)
            keys.removeFirst();
        blockedButton_->setText(translateFirstOf(AppModels::instance().locale(), keys));
        return;
    }
    views_->setCurrentIndex(1);
    currentName_->setText(currentOrder_->displayName());
    currentFacts_->setText(devicesText(currentOrder_->link) + QStringLiteral(",  ") + dataText(currentOrder_->flow));
    // Formatting an amount needs a plan record, so a record made from an empty object is used
    // while no plan is selected.
    const PlanRecord shown = selectedPlan_.value_or(PlanRecord::fromJson(Json::object()));
    const QString language = services_.appContext->languageCode();
    // An unknown trade-in reads as not applicable, which differs from a known trade-in of 0.
    tradeIn_->setText(keyText(QStringLiteral("plan_trade_in_amount"),
                              Json{{"amount",
                                    (tradeInAmount_ ? formatPlanPrice(language, shown, *tradeInAmount_)
                                                    : keyText(QStringLiteral("not_applicable")))
                                        .toStdString()}}));
    chooser_->setEnabled(!busy_);
    planRows_->setVisible(selectedPlan_.has_value());
    // The lines below read the selected plan, and their widgets are already hidden without one.
    if (!selectedPlan_)
        return;
    const int link = int(selectedPlan_->link);
    deviceLabel_->setText(
        keyText(devices_ == 1 ? QStringLiteral("checkout_device") : QStringLiteral("checkout_device_plural")));
    deviceCount_->setText(QString::number(devices_));
    // The same limits as the clamp in `setDevices`; if one changes, the other must follow, or a
    // button would be enabled and do nothing.
    minus_->setEnabled(!busy_ && devices_ > link);
    plus_->setEnabled(!busy_ && devices_ < link + maxExtraDevices_);
    total_->setText(keyText(QStringLiteral("plan_upgrade_total"),
                            Json{{"amount", formatPlanPrice(language, *selectedPlan_, fullPrice()).toStdString()}}));
    // The first key is for a price given by the backend. Without one the amount is a computed
    // difference, so only the second key may be used.
    QStringList dueKeys{QStringLiteral("plan_upgrade_price_total"), QStringLiteral("plan_upgrade_difference")};
    if (!upgradePrice_)
        dueKeys.removeFirst();
    due_->setText(
        translateFirstOf(AppModels::instance().locale(), dueKeys, std::nullopt, nullptr,
                         Json{{"amount", formatPlanPrice(language, *selectedPlan_, amountDue()).toStdString()}}));
    const QString checkoutMsg =
        translateKey(AppModels::instance().locale(), QStringLiteral("plan_upgrade_checkout_msg"), QString());
    checkoutMsg_->setText(checkoutMsg);
    // An empty translation hides the line, so it takes no space in the form.
    checkoutMsg_->setVisible(!checkoutMsg.isEmpty());
    minAmountMsg_->setVisible(!canPay());
    minAmountMsg_->setText(translateKey(AppModels::instance().locale(), QStringLiteral("plan_upgrade_min_amount_msg"),
                                        QString(), nullptr,
                                        Json{{"amount", QString::number(minAmount_, 'f', 1).toStdString()}}));
    // The message stays through later redraws until a price request succeeds.
    error_->setVisible(!transportError_.isEmpty());
    error_->setText(transportError_);
    upgrade_->setText(keyText(QStringLiteral("upgrade")));
    upgrade_->setEnabled(canPay());
}

// Sets the texts that depend on the language alone; those with amounts or counts come from
// `redraw`. The chooser's entries hold finished text, so it is refilled, which also restores its
// selected entry.
void PlanUpgradePage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("plan_upgrade_title")));
    blockedTitle_->setText(keyText(QStringLiteral("plan_not_upgradeable")));
    expiredTitle_->setText(keyText(QStringLiteral("plan_expired_title")));
    currentHeading_->setText(keyText(QStringLiteral("plan_current")));
    tradeInMsg_->setText(keyText(QStringLiteral("plan_trade_in_amount_msg")));
    newHeading_->setText(keyText(QStringLiteral("plan_new")));
    fillChooser();
    redraw();
}

}  // namespace app
