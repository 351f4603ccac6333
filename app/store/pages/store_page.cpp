/*
 * Shows the plans for sale in a regular and a VIP tab, with a bottom panel for the device count,
 * the coupon and the checkout. A tab reports a picked plan to selectPlan(), which stores the plan
 * and device count; refreshPanel() then redraws the panel from these and from the coupon state
 * that applyCouponResult() fills. The checkout button leads through the payment method dialog, or
 * a confirmation when nothing is due, to checkout() and startPayment(). Coupon checks and payments
 * share busy_, so one of them runs at a time. The page may be closed while a coroutine waits, so
 * members are touched after a wait only once a page guard has been tested.
 */
#include "store/pages/store_page.h"

#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "backend/config_service.h"
#include "backend/home_notices.h"
#include "backend/session_end.h"
#include "backend/tours.h"
#include "backend/widgets/notice_dialogs.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/router.h"
#include "foundation/service_provider.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/value_helpers.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"
#include "store/model/payment_requests.h"
#include "store/model/store_model.h"
#include "store/pages/checkout.h"
#include "store/pages/coupon_entry_field.h"
#include "store/pages/payment_method_dialog.h"
#include "store/pages/plan_list_tab.h"
#include "store/pages/upgrade_entries.h"
#include "store/records/price_format.h"
#include "store/pages/store_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Plan times and the "final_time" of a coupon reply are counted in minutes: 43200 / 1440 = 30
// days.
constexpr qint64 minutesPerDay = 1440;
// The settings entry that carries the count of VIP pop-ups shown over to the next start of the
// app.
const QString popupCountKey = QStringLiteral("planDiffPopupCount");
const QColor vipOrange(0xF6, 0x81, 0x4C);
const QColor errorRed(0xF4, 0x43, 0x36);

// Made without a parent; the button gets one when its row joins the layout of the panel.
QPushButton* stepButton(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFixedSize(36, 36);
    return button;
}

// Falls back when the value is missing, empty or not a whole number: " 5 " gives 5, while "5.5"
// gives the fallback. Negative numbers pass, so a caller that can't use them has to limit the
// result itself.
int configuredInteger(const ConfigValueSource& values, const QString& key, int fallback)
{
    bool ok = false;
    const int value = configText(values, key).value_or(QString()).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

QColor popupColour()
{
    return QColor::fromRgba(currentTheme().isBrask() ? 0xFFF8B500 : 0xFF0EBA6C);
}

}  // namespace

// The number of devices that can be added on top of those a plan includes; 20 when no usable
// number is configured.
int configuredMaxExtraDevices(const ConfigValueSource& values)
{
    // A negative count would make the stepper's range empty.
    return std::max(0, configuredInteger(values, QStringLiteral("max_extra_devices"), 20));
}

// A plan's price covers its `link` devices and is scaled linearly from there: a price of 30 for 2
// devices comes to 30 * 3 / 2 = 45 for 3. A link below 1 counts as 1, which keeps the division
// from hitting zero.
double planTotal(const PlanRecord& plan, int devices)
{
    return planPrice(plan) * devices / double(std::max<qint64>(1, plan.link));
}

// The page as the store notice sees it.
class StorePage::NoticeHooks final : public StorePageHooks {
public:
    explicit NoticeHooks(StorePage* page) : page_(page) {}

    // Tells whether the page still exists, not whether it is visible at the moment.
    bool isShown() const override { return bool(page_); }
    QCoro::Task<std::optional<bool>> showStoreNoticeDialog(QString text, bool linkOpens) override
    {
        // An empty answer stands for "no dialog was shown", as opposed to an answer given by the
        // user.
        if (!page_)
            co_return std::nullopt;
        co_return co_await showDialog(dialogHostOf(page_.get()), AppDialog::create(storeNoticeDialog(text, linkOpens)));
    }
    void applyPendingCoupon() override
    {
        if (page_)
            page_->applyPendingCoupon();
    }

private:
    // A guard and not a plain pointer: the hooks are handed out in a shared_ptr, so they can
    // outlive the page.
    PageGuard<StorePage> page_;
};

// Members are initialised in the order of their declaration, so args_ and services_ must stay
// declared before the members that are read from them here. The store may be null, which is why
// its uses are preceded by a test.
StorePage::StorePage(StorePageArgs args, ContextPointer context, StorePageServices services, TargetingSources targeting,
                     ApiHostActions hostActions, std::shared_ptr<ConfigChanges> changes, QWidget* parent)
    : AppPage(parent), args_(std::move(args)), context_(std::move(context)), services_(std::move(services)),
      store_(AppModels::instance().store()), maxExtraDevices_(configuredMaxExtraDevices(services_.configValue)),
      preselectId_(args_.id), preselectPid_(args_.pid), initialDevices_(args_.devices), pendingCoupon_(args_.coupon)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);

    noticeBar_ = plainTextLabel(QStringLiteral("shop_notice_bar"));
    noticeBar_->setWordWrap(true);
    noticeBar_->setStyleSheet(
        QStringLiteral("background: %1; color: white; font-weight: bold; font-size: 12pt; padding: 6px;")
            .arg(vipOrange.name()));
    column->addWidget(noticeBar_);

    tabs_ = new QTabBar;
    tabs_->setObjectName(QStringLiteral("store_tabs"));
    tabs_->setExpanding(true);
    // Index 0 is the regular tab and 1 the VIP tab. The stacked pages, tab(), showTab(),
    // onTabTapped() and the tab options rely on this order; the captions come from retranslate().
    tabs_->addTab(QString());
    tabs_->addTab(QString());
    column->addWidget(tabs_);
    loading_ = new QProgressBar;
    loading_->setObjectName(QStringLiteral("store_loading"));
    // An empty range turns the bar into a busy indicator without a percentage.
    loading_->setRange(0, 0);
    loading_->setFixedHeight(3);
    loading_->setTextVisible(false);
    column->addWidget(loading_);

    tabPages_ = new QStackedWidget;
    tabPages_->setObjectName(QStringLiteral("store_plan_list"));
    // Builds the options of one tab. A plan picked in a tab comes back through onSelect to
    // selectPlan(), which then tells both tabs, so they can't show different choices.
    auto tabOptions = [this](const QString& type) {
        PlanListTabOptions options;
        options.type = type;
        const int index = type == QLatin1String("vip") ? 1 : 0;
        options.isCurrent = [this, index] { return tabs_->currentIndex() == index; };
        options.onSelect = [this](const std::optional<PlanRecord>& plan) { selectPlan(plan); };
        options.onShowTab = [this](bool vip) { showTab(vip); };
        options.appContext = services_.appContext;
        options.assets = assetsOf(context_);
        return options;
    };
    regularTab_ = new PlanListTab(store_, tabOptions(QStringLiteral("regular")));
    vipTab_ = new PlanListTab(store_, tabOptions(QStringLiteral("vip")));
    for (PlanListTab* tab : {regularTab_, vipTab_}) {
        tab->setPreselection(preselectId_, preselectPid_);
        tabPages_->addWidget(tab);
    }
    column->addWidget(tabPages_, 1);

    panel_ = new QWidget;
    panel_->setObjectName(QStringLiteral("store_bottom_panel"));
    // The selector limits the background to the panel itself; a bare rule would be inherited by
    // the labels and buttons inside it.
    panel_->setStyleSheet(QStringLiteral("#store_bottom_panel { background: white; }"));
    auto* rows = new QVBoxLayout(panel_);
    auto* stepper = new QHBoxLayout;
    deviceLabel_ = plainTextLabel(QStringLiteral("checkout_device_label"));
    minus_ = stepButton(QStringLiteral("−"), QStringLiteral("checkout_minus"));
    deviceCount_ = plainTextLabel(QStringLiteral("checkout_devices"));
    plus_ = stepButton(QStringLiteral("+"), QStringLiteral("checkout_plus"));
    totalLabel_ = plainTextLabel(QStringLiteral("checkout_total"));
    finalPrice_ = plainTextLabel(QStringLiteral("checkout_final_price"));
    price_ = plainTextLabel(QStringLiteral("checkout_price"));
    // The casts give the list a single element type; a label and a button pointer side by side
    // would not compile in a range-for list.
    for (QWidget* widget : {static_cast<QWidget*>(deviceLabel_), static_cast<QWidget*>(minus_),
                            static_cast<QWidget*>(deviceCount_), static_cast<QWidget*>(plus_)})
        stepper->addWidget(widget);
    stepper->addStretch(1);
    stepper->addWidget(totalLabel_);
    stepper->addWidget(finalPrice_);
    stepper->addWidget(price_);
    rows->addLayout(stepper);

    suggestion_ = plainTextLabel(QStringLiteral("vip_suggestion"));
    suggestion_->setWordWrap(true);
    suggestion_->setStyleSheet(QStringLiteral("color: %1; font-size: 12pt;").arg(vipOrange.name()));
    rows->addWidget(suggestion_);

    auto* couponRow = new QHBoxLayout;
    CouponEntryActions actions;
    actions.onApply = [this](const std::optional<QString>& currency) { runGuarded(validateCoupon(currency)); };
    actions.onToggle = [this] { toggleCouponField(); };
    actions.onClear = [this] { clearCoupon(); };
    actions.onReset = [this] { resetCouponState(); };
    couponField_ = new CouponEntryField(std::move(actions), services_.appContext->isLargeScreen());
    couponRow->addWidget(couponField_, 1);
    checkout_ = new QPushButton;
    checkout_->setObjectName(QStringLiteral("checkout"));
    checkout_->setMinimumSize(120, 45);
    checkout_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14pt;"));
    couponRow->addWidget(checkout_);
    rows->addLayout(couponRow);

    couponError_ = plainTextLabel(QStringLiteral("coupon_error"));
    couponError_->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(errorRed.name()));
    rows->addWidget(couponError_);
    extraTime_ = plainTextLabel(QStringLiteral("coupon_extra_time"));
    extraTime_->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt; font-weight: bold;").arg(errorRed.name()));
    rows->addWidget(extraTime_);
    column->addWidget(panel_);

    PageFrameOptions options;
    options.title = translated(QStringLiteral("store_title"));
    upgradeShortcut_ = new UpgradeShortcutButton(services_, std::move(targeting), context_);
    options.actions = {upgradeShortcut_};
    options.hostActions = std::move(hostActions);
    options.assets = assetsOf(context_);
    frame_ = new PageFrame(body, std::move(options));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    connect(minus_, &QPushButton::clicked, this, [this] { runGuarded(setDevices(devices_ - 1)); });
    connect(plus_, &QPushButton::clicked, this, [this] { runGuarded(setDevices(devices_ + 1)); });
    connect(checkout_, &QPushButton::clicked, this, &StorePage::onCheckoutPressed);
    // Only a tap on a header asks for the pop-up; a tab shown by the page
    // itself (a preselection) does not.
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) { runGuarded(onTabTapped(index)); });
    // Fires for taps and for showTab() alike, so the stacked pages follow the header whichever way
    // the tab was changed.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        tabPages_->setCurrentIndex(index);
        // The tab now shown picks its first plan when none is chosen yet.
        tab(index)->setSelectedPlan(selectedPlan_);
    });
    if (store_)
        connect(store_.get(), &StoreModel::changed, this, [this] {
            showLoading();
            refreshPanel();
        });
    if (changes)
        connect(changes.get(), &ConfigChanges::changed, this, [this] {
            refreshNoticeBar();
            refreshPanel();
        });
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &StorePage::dependencyPass);

    // Comes after the connections so that a switch to the VIP tab also moves the stacked page. For
    // the regular tab nothing is signalled, but both already stand at index 0.
    showTab(args_.isVip);
    retranslate();
    // Last on purpose: a QCoro task runs at once up to its first suspension, so the widgets and
    // connections must exist by now.
    runGuarded(start());
}

StorePage::~StorePage()
{
    // The subscription made in watchReturn() is kept by the router, not by the page, so it has to
    // be taken back here. routeKey_ is set only when there is one; without a current root there is
    // no router left to ask.
    if (routeKey_)
        if (AppRoot* root = AppRoot::current())
            root->router().rootVisibility().unsubscribe(*routeKey_);
}

int StorePage::currentTab() const
{
    return tabs_->currentIndex();
}

PlanListTab* StorePage::tab(int index) const
{
    // Anything but 1 gives the regular tab, including the -1 that QTabBar uses for "no current
    // tab".
    return index == 1 ? vipTab_ : regularTab_;
}

void StorePage::showTab(bool vip)
{
    tabs_->setCurrentIndex(vip ? 1 : 0);
}

// Loads the plans while the configuration refresh and the store notice run beside it, not awaited,
// so that a slow answer to one does not hold up the other.
QCoro::Task<> StorePage::start()
{
    if (const auto settings = provided(services_.settings))
        planDiffPopupCount_ = int(settings->getInt(popupCountKey).value_or(0));
    runGuarded(refreshConfigThenNotice());
    // Noted before the load, so that the dependencyPass() at the end loads again only if the
    // account's status has changed since.
    if (const auto user = provided(services_.user))
        userStatus_ = user->userStatus();
    const auto page = guardPage(this);
    co_await loadPlans(std::chrono::seconds(10));
    if (page)
        startTourOfPage(QStringLiteral("store"));
    // Tested again because the tour was started in between. This pass also retries watchReturn(),
    // as the page need not have been on the router's stack when it was built.
    if (page)
        page->dependencyPass();
}

// The refresh is awaited first so that the device limit, the notice bar and the pop-up work with
// the new values. Without a configuration service it goes straight on with the values at hand.
QCoro::Task<> StorePage::refreshConfigThenNotice()
{
    const auto page = guardPage(this);
    if (const auto config = provided(services_.config)) {
        RefreshConfigOptions options;
        options.minInterval = std::chrono::seconds(60);
        co_await config->refreshConfig(std::move(options));
    }
    if (!page)
        co_return;
    // The constructor read this limit before the refresh, so it is read once more.
    page->maxExtraDevices_ = configuredMaxExtraDevices(page->services_.configValue);
    page->refreshNoticeBar();
    page->refreshPanel();
    co_await ShopPopup::show(std::make_shared<NoticeHooks>(page.get()), NoticeSources::registered(page->context_));
}

QCoro::Task<> StorePage::loadPlans(std::optional<std::chrono::milliseconds> maxAge)
{
    if (!store_)
        co_return;
    const auto page = guardPage(this);
    // A failed load only redraws the panel; no message is shown from here.
    ErrorCallback onError = [page](std::exception_ptr) {
        if (page)
            page->refreshPanel();
    };
    const QString kind = QStringLiteral("buy");
    const QString token = store_->token();
    // Started first and awaited two lines later, so that showLoading() looks at the store when the
    // request has already been made. The second showLoading() after the wait takes the bar away
    // again.
    auto loading = store_->loadPlans(kind, token, maxAge, std::move(onError));
    showLoading();
    co_await std::move(loading);
    if (page)
        page->showLoading();
}

void StorePage::showLoading()
{
    loading_->setVisible(store_ && store_->isLoading());
}

// Runs after the start-up and at every change of the account: a new status
// word (a sign-in, a sign-out) loads the plans again at once.
void StorePage::dependencyPass()
{
    // Tried at each pass until the page is found on the router's stack; after that the call
    // returns at once.
    watchReturn();
    const auto user = provided(services_.user);
    const QString status = user ? user->userStatus() : QString();
    // The account also signals changes that leave the status as it was; those must not reload the
    // plans.
    if (status == userStatus_)
        return;
    // Stored before the load starts, so that a further signal during the load finds the status
    // unchanged and does not start a second one.
    userStatus_ = status;
    runGuarded(loadPlans(std::nullopt));
}

// Coming back from a page above re-checks the coupon in the field.
void StorePage::watchReturn()
{
    AppRoot* root = AppRoot::current();
    // A set routeKey_ means the page is subscribed already; a second subscription would check the
    // coupon twice on each return.
    if (routeKey_ || !root)
        return;
    for (const RouteEntry& entry : root->router().stack()) {
        // The page does not know its own route key, so it looks for the entry whose widget it is.
        if (root->pageFor(entry.key) != this)
            continue;
        routeKey_ = entry.key;
        const auto page = guardPage(this);
        RouteVisibilityObserver::Subscriber subscriber;
        subscriber.uncovered = [page] {
            // Put off to the next turn of the event loop, because the check can open a dialog and
            // should not do so in the middle of the router's notification. The guard is tested
            // when the timer fires, as the page may have been closed by then.
            QTimer::singleShot(0, [page] {
                if (page && !page->couponText().isEmpty())
                    runGuarded(page->validateCoupon());
            });
        };
        root->router().rootVisibility().subscribe(entry.key, std::move(subscriber));
        return;
    }
}

void StorePage::showEvent(QShowEvent* event)
{
    AppPage::showEvent(event);
    watchReturn();
}

// Takes over a choice reported by a tab, or its removal when `plan` is empty. The device count
// starts at what the new plan includes, but stays as it was when the same plan is reported again:
// a plan with 2 devices stepped up to 4 keeps the 4, and changing to one with 5 gives 5.
void StorePage::selectPlan(const std::optional<PlanRecord>& plan)
{
    // The preselection counts for one choice; left in place, it could override what the user picks
    // later.
    preselectId_.reset();
    preselectPid_.reset();
    for (PlanListTab* tab : {regularTab_, vipTab_})
        tab->setPreselection(std::nullopt, std::nullopt);
    int devices = devices_;
    const std::optional<QString> oldId = selectedPlan_ ? selectedPlan_->id : std::nullopt;
    const std::optional<QString> newId = plan ? plan->id : std::nullopt;
    if (oldId != newId || !selectedPlan_)
        devices = plan ? int(plan->link) : devices_;
    // The count asked for by the route applies to the first plan only and is dropped afterwards.
    // It is brought into the stepper's range: with 2 devices included and 20 extra, a request for
    // 30 becomes 22 and one for 1 becomes 2.
    if (initialDevices_) {
        if (!selectedPlan_ && plan)
            devices = std::clamp(*initialDevices_, int(plan->link), int(plan->link) + maxExtraDevices_);
        initialDevices_.reset();
    }
    // Both fields are set before the tabs are told, so that a tab calling back into the page meets
    // the new choice.
    selectedPlan_ = plan;
    devices_ = devices;
    for (PlanListTab* tab : {regularTab_, vipTab_})
        tab->setSelectedPlan(plan);
    refreshPanel();
    // A coupon's verdict belongs to one plan and device count, so it is asked for again. The
    // second condition serves a pending coupon that was put in the field before any plan was
    // chosen: validateCoupon() returned without a request then, and the check is made up for here.
    if (coupon_.checked || (!couponText().isEmpty() && pendingCoupon_))
        runGuarded(validateCoupon());
}

// Callers may pass any number, as the stepper does with devices_ - 1 and + 1: the count is held
// between the plan's own devices and that number plus maxExtraDevices_. Without a plan nothing
// happens.
QCoro::Task<> StorePage::setDevices(int devices)
{
    if (!selectedPlan_)
        co_return;
    const int link = int(selectedPlan_->link);
    devices_ = std::clamp(devices, link, link + maxExtraDevices_);
    refreshPanel();
    if (coupon_.checked)
        co_await validateCoupon();
}

// The full price before any coupon, and 0 without a plan; a discounted price is kept apart in
// coupon_.
double StorePage::total() const
{
    return selectedPlan_ ? planTotal(*selectedPlan_, devices_) : 0;
}

// Looks for the cheapest VIP plan of the same duration that costs about as much as the current
// choice. There is no suggestion when a VIP plan is chosen already or when the chosen plan
// includes no devices, which would make the price per device meaningless.
std::optional<PlanRecord> StorePage::recommendedVipPlan() const
{
    if (!store_ || !selectedPlan_ || selectedPlan_->isVip() || selectedPlan_->link <= 0 || store_->vipPlans().isEmpty())
        return std::nullopt;
    const double chosenTotal = total();
    const double perDevice = planPrice(*selectedPlan_) / double(selectedPlan_->link);
    std::optional<PlanRecord> best;
    for (const PlanRecord& vip : store_->vipPlans()) {
        const double price = planPrice(vip);
        const double perVipDevice = vip.link < 1 ? price : price / double(vip.link);
        // A VIP plan passes when both its price and its price per device are less than 1 above
        // those of the choice. With a plan of 30 for 2 devices stepped up to 3, the total is 45
        // and a device costs 15: a VIP plan of 45.5 for 3 devices passes, one of 46 fails because
        // 45 <= 46 - 1.
        if (vip.time != selectedPlan_->time || price <= 0 || chosenTotal <= price - 1 || perDevice <= perVipDevice - 1)
            continue;
        // The strict comparison keeps the earlier plan of the list when two cost the same.
        if (!best || price < planPrice(*best))
            best = vip;
    }
    return best;
}

void StorePage::refreshNoticeBar()
{
    const QString notice = configText(services_.configValue, QStringLiteral("shop_notice_bar")).value_or(QString());
    noticeBar_->setText(notice);
    noticeBar_->setVisible(!notice.isEmpty());
}

// Redraws the panel from the current fields and sends no request, so it can be called after any
// change. The coupon parts are set even without a plan; the rest needs one and is skipped while
// the panel is hidden.
void StorePage::refreshPanel()
{
    panel_->setVisible(selectedPlan_.has_value());
    couponField_->setVisible(parseFlag(configValue(services_.configValue, QStringLiteral("enable_coupon"))));
    couponField_->setState(coupon_.fieldOpen, coupon_.invalid, coupon_.applied);
    couponError_->setVisible(coupon_.invalid);
    couponError_->setText(keyText(coupon_.errorKey));
    if (!selectedPlan_)
        return;
    const PlanRecord& plan = *selectedPlan_;
    const int link = int(plan.link);
    const QString language = services_.appContext->languageCode();
    deviceLabel_->setText(
        translated(devices_ == 1 ? QStringLiteral("checkout_device") : QStringLiteral("checkout_device_plural")));
    deviceCount_->setText(QString::number(devices_));
    // The same limits as the clamp in setDevices(); a change to one has to be made in the other.
    minus_->setEnabled(devices_ > link);
    plus_->setEnabled(devices_ < link + maxExtraDevices_);
    totalLabel_->setText(translated(QStringLiteral("checkout_total")));
    // With a discount two prices stand side by side: finalPrice_ with the new one and price_ with
    // the full one struck out.
    finalPrice_->setVisible(coupon_.finalPriceShown);
    price_->setText(formatPlanPrice(language, plan, total()));
    QFont priceFont = price_->font();
    priceFont.setStrikeOut(coupon_.finalPriceShown);
    price_->setFont(priceFont);
    if (coupon_.finalPriceShown) {
        bool ok = false;
        const double finalPrice = coupon_.finalPriceText.toDouble(&ok);
        finalPrice_->setText(formatPlanPrice(language, plan, ok ? finalPrice : 0));
        price_->setStyleSheet(QStringLiteral("color: %1; font-size: 12pt;").arg(errorRed.name()));
        // A narrow screen keeps only the discounted price.
        price_->setVisible(width() >= 390);
    } else {
        price_->setStyleSheet(QStringLiteral("font-size: 14pt;"));
        price_->setVisible(true);
    }
    const std::optional<PlanRecord> vip = recommendedVipPlan();
    suggestion_->setVisible(vip.has_value());
    if (vip)
        suggestion_->setText(keyText(QStringLiteral("vip_same_price_recommend"),
                                     Json{{"name", vip->displayName().toStdString()},
                                          {"price", formatPlanPrice(language, *vip).toStdString()},
                                          {"devices", vip->link}}));
    checkout_->setText(translated(QStringLiteral("checkout")));
    // Shows the days with the coupon, then those of the plan alone: 33 in finalDaysText and a plan
    // time of 43200 minutes give "33  30" after the word for days.
    extraTime_->setVisible(coupon_.extraTimeShown);
    if (coupon_.extraTimeShown)
        extraTime_->setText(translated(QStringLiteral("days")) + QStringLiteral(" ") + coupon_.finalDaysText
                            + QStringLiteral("  ") + QString::number(plan.time / minutesPerDay));
}

// Also gives the widgets their first texts, as the constructor calls it once they are built. The
// panel is redrawn as a whole because its texts mix translations with current values.
void StorePage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("store_title")));
    upgradeShortcut_->refresh();
    tabs_->setTabText(0, translated(QStringLiteral("plan_regular")));
    tabs_->setTabText(1, translated(QStringLiteral("plan_vip")));
    couponField_->retranslate();
    for (PlanListTab* tab : {regularTab_, vipTab_})
        tab->retranslate();
    refreshNoticeBar();
    refreshPanel();
    showLoading();
}

// Explains the difference between the plans when the VIP header is tapped, until the count reaches
// the configured limit (3 by default). A limit of 0 or less turns the pop-up off.
QCoro::Task<> StorePage::onTabTapped(int index)
{
    const int limit = configuredInteger(services_.configValue, QStringLiteral("popup_display_limit"), 3);
    if (index != 1 || planDiffPopupCount_ >= limit)
        co_return;
    QWidget* host = dialogHostOf(this);
    const auto page = guardPage(this);
    AppDialogOptions options;
    const QColor colour = popupColour();
    options.image = [colour] { return iconGlyph(0xe88e, 48, colour, QStringLiteral("plan_diff_icon")); };
    options.title = translated(QStringLiteral("regular_vs_vip_title"));
    options.message = translated(QStringLiteral("regular_vs_vip_body"));
    options.titleColour = colour;
    options.dismissLabel = translated(QStringLiteral("popup_dismiss"));
    options.checkValue = notShowAgain_;
    options.checkLabel = translated(QStringLiteral("not_show_again"));
    // The tick is kept on the page, since the dialog may be gone when the answer is evaluated.
    options.onCheck = [page](bool checked) {
        if (page)
            page->notShowAgain_ = checked;
    };
    co_await showDialog(host, AppDialog::create(std::move(options)));
    if (!page)
        co_return;
    // A ticked box jumps straight to the limit: with a count of 1 and a limit of 3, plain
    // dismissal stores 2 and the tick stores 3. As only a number is stored, a limit raised later
    // brings the pop-up back.
    page->planDiffPopupCount_ = page->notShowAgain_ ? limit : page->planDiffPopupCount_ + 1;
    if (const auto settings = provided(page->services_.settings))
        settings->setInt(popupCountKey, page->planDiffPopupCount_);
}

// The coupon check.

QString StorePage::couponText() const
{
    return couponField_->text();
}

void StorePage::setCouponText(const QString& text)
{
    couponField_->setText(text);
}

// Checks the code in the field for the chosen plan and device count. The sign-in is tested first,
// so a signed-out user gets the account dialog even with an empty field. `currency` picks the
// entry read from the price maps of the reply.
QCoro::Task<> StorePage::validateCoupon(std::optional<QString> currency)
{
    const auto user = provided(services_.user);
    if (!user || !user->isSignedIn()) {
        co_await showAccountRequiredDialog(this);
        co_return;
    }
    if (busy_ || !selectedPlan_)
        co_return;
    const auto page = guardPage(this);
    busy_ = true;
    // Releases busy_ on every way out, early returns and exceptions included. It goes through the
    // guard because the coroutine can end after the page.
    const auto clearBusy = qScopeGuard([page] {
        if (page)
            page->busy_ = false;
    });
    const QString chosenCurrency = currency.value_or(QStringLiteral("rmb"));
    // An empty field is refused here without a request. It still counts as checked, so the next
    // change of plan or devices runs the check again.
    if (couponText().isEmpty()) {
        coupon_.invalid = true;
        coupon_.applied = false;
        coupon_.appliedCoupons.clear();
        coupon_.errorKey = QStringLiteral("required_field_empty");
        coupon_.checked = true;
        refreshPanel();
        co_return;
    }
    refreshPanel();
    QStringList codes;
    codes.append(couponText());
    const std::optional<Json> result = co_await requestCouponCheck(std::move(codes), devices_, *selectedPlan_);
    if (!page)
        co_return;
    page->applyCouponResult(result, chosenCurrency);
}

// Turns the store's two callbacks into one return value. The result is empty when there is no
// store or when neither callback ran; a failed request becomes an object with "error", so that
// applyCouponResult() handles it like a refusal by the backend.
QCoro::Task<std::optional<Json>> StorePage::requestCouponCheck(QStringList codes, int devices, PlanRecord plan)
{
    if (!store_)
        co_return std::nullopt;
    const std::shared_ptr<LoadingOverlay> overlay = showRequestOverlay();
    // The plan map takes the devices beyond those included: 5 chosen with 2 included makes 3. The
    // floor of 0 keeps a smaller count from turning negative.
    const Json planMap = makePlanMap(plan.pid, std::max<qint64>(0, devices - plan.link), codes);
    // Shared with the callbacks, so that the place they write to exists for as long as one of them
    // does.
    auto result = std::make_shared<std::optional<Json>>();
    ErrorCallback onError = [result](std::exception_ptr error) {
        *result = Json{{"error", errorMessageOf(error).value_or(QString()).toStdString()}};
    };
    StoreModel::ReplyCallback onResult = [result](const Json& reply) { *result = reply; };
    co_await store_->validateCoupons(planMap, std::move(onError), std::move(onResult));
    // Only locals are used after the wait, so these lines work even if the page has been closed.
    hideLoadingDialog(*overlay);
    co_return *result;
}

void StorePage::applyCouponResult(const std::optional<Json>& result, const QString& currency)
{
    coupon_.checked = true;
    busy_ = false;
    // The extras of the previous check are cleared first; otherwise an old discount would stay on
    // show when the new reply brings none.
    coupon_.extraTimeShown = false;
    coupon_.finalPriceShown = false;
    // A key holding null counts as absent. Both this and `entry` read through `result`, so they
    // may be called only after it has been found non-empty.
    const auto present = [&](const char* key) { return result->contains(key) && !(*result)[key].is_null(); };
    // Amounts are accepted as numbers or as text holding a number; anything else gives the
    // fallback.
    const auto number = [](const Json& value, double fallback) {
        if (value.is_number())
            return value.get<double>();
        if (value.is_string()) {
            bool ok = false;
            const double parsed = QString::fromStdString(value.get<std::string>()).toDouble(&ok);
            return ok ? parsed : fallback;
        }
        return fallback;
    };
    // Reads the amount of one currency: with {"final_prices": {"rmb": 1250}} and "rmb" it gives
    // 1250. A missing map or currency gives the fallback.
    const auto entry = [&](const char* key, double fallback) {
        if (!result->contains(key) || !(*result)[key].is_object())
            return fallback;
        const Json& map = (*result)[key];
        const std::string code = currency.toStdString();
        return map.contains(code) ? number(map[code], fallback) : fallback;
    };
    if (result && result->is_object() && !present("error") && !present("invalid_coupons")) {
        coupon_.invalid = false;
        coupon_.applied = true;
        // The fallback of -1 leaves the line hidden when no extra time is sent. A "final_time" of
        // 47520 minutes gives 33 days; a part of a day is dropped.
        if (number(result->value("extra_time", Json(-1)), -1) > 0) {
            coupon_.finalDaysText =
                QString::number(qint64(number(result->value("final_time", Json(0)), 0)) / minutesPerDay);
            coupon_.extraTimeShown = true;
        }
        // The amounts arrive in hundredths: 1250 becomes "12.5". The new price is shown only when
        // there is a discount above 0.
        if (entry("discount_amounts", -1) > 0) {
            coupon_.finalPriceText = QString::number(entry("final_prices", 0) / 100.0);
            coupon_.finalPriceShown = true;
        }
        // This list goes along with the payment; the test keeps a code from entering it twice when
        // it is checked again.
        if (!coupon_.appliedCoupons.contains(couponText()))
            coupon_.appliedCoupons.append(couponText());
        // Accepted, so the pending coupon no longer gives selectPlan() a reason to check.
        pendingCoupon_.reset();
    } else {
        coupon_.invalid = true;
        coupon_.applied = false;
        // A refused check empties the list, so that checkout() does not send codes accepted
        // earlier.
        coupon_.appliedCoupons.clear();
        if (result && result->is_object() && present("error"))
            coupon_.errorKey = textOf((*result)["error"]);
    }
    refreshPanel();
}

// Puts the coupon given by the route into the field and checks it; NoticeHooks passes the call on
// from the store notice. The pending value stays set until a check accepts it or the state is
// reset, which lets selectPlan() finish the job if no plan is chosen yet.
void StorePage::applyPendingCoupon()
{
    if (!pendingCoupon_)
        return;
    setCouponText(*pendingCoupon_);
    coupon_.fieldOpen = true;
    refreshPanel();
    runGuarded(validateCoupon());
}

// Forgets the verdict and the pending coupon but leaves the text and the open field alone;
// clearCoupon() removes those too.
void StorePage::resetCouponState()
{
    coupon_.appliedCoupons.clear();
    coupon_.checked = false;
    coupon_.applied = false;
    coupon_.extraTimeShown = false;
    coupon_.finalPriceShown = false;
    coupon_.invalid = false;
    coupon_.errorKey = QString();
    pendingCoupon_.reset();
    refreshPanel();
}

void StorePage::clearCoupon()
{
    resetCouponState();
    coupon_.fieldOpen = false;
    setCouponText(QString());
    // A second redraw, because the one in resetCouponState() ran while the field was still open.
    refreshPanel();
}

void StorePage::toggleCouponField()
{
    coupon_.fieldOpen = !coupon_.fieldOpen;
    refreshPanel();
}

// The checkout.

void StorePage::onCheckoutPressed()
{
    if (!selectedPlan_)
        return;
    // The amount due decides the way: the discounted price if there is one, otherwise the full
    // price.
    double amount = total();
    if (coupon_.finalPriceShown) {
        bool ok = false;
        amount = coupon_.finalPriceText.toDouble(&ok);
        // A price that can't be read counts as 1, which leads to the payment methods and not to
        // the free checkout.
        if (!ok)
            amount = 1;
    }
    // NaN fails the comparison with 0, so it is tested separately; without that it would be taken
    // for a free order.
    if (amount > 0 || std::isnan(amount))
        runGuarded(chooseMethod());
    else
        runGuarded(confirmFree());
}

QCoro::Task<> StorePage::chooseMethod()
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    const auto page = guardPage(this);
    const DialogAnswer method = co_await showDialogAnswer(
        root,
        new PaymentMethodDialog(root->assets(), configuredPaymentMethods(services_.configValue),
                                services_.appContext->isLargeScreen()));
    if (!page || !method)
        co_return;
    // Not awaited, so that the choice is logged without waiting for the payment to end.
    runGuarded(page->checkout(*method));
    if (const auto analytics = provided(page->services_.analytics))
        analytics->logEvent(QStringLiteral("payment_selected"));
}

QCoro::Task<> StorePage::confirmFree()
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    const auto page = guardPage(this);
    AppDialogOptions options;
    options.title = translated(QStringLiteral("free_checkout_popup_title"));
    options.message = translated(QStringLiteral("free_checkout_popup_msg"));
    options.dismissLabel = translated(QStringLiteral("free_checkout_popup_btn"));
    options.showClose = true;
    const std::optional<bool> confirmed = co_await showDialog(root, AppDialog::create(std::move(options)));
    // Goes on only after an explicit yes; a dialog closed without an answer must not place an
    // order.
    if (page && confirmed == true)
        co_await page->checkout(QStringLiteral("free"));
}

// The paid and the free way meet here. Sign-in, busy_ and plan are tested now and not at the
// button, because things can change while the dialogs are open.
QCoro::Task<> StorePage::checkout(QString method)
{
    const auto user = provided(services_.user);
    if (!user || !user->isSignedIn()) {
        co_await showAccountRequiredDialog(this);
        co_return;
    }
    if (busy_ || !selectedPlan_)
        co_return;
    // Logged after the tests above, so that a checkout turned away by them is not counted.
    logBeginCheckout(*selectedPlan_);
    const auto page = guardPage(this);
    busy_ = true;
    const auto clearBusy = qScopeGuard([page] {
        if (page)
            page->busy_ = false;
    });
    // Copies, so that the order stays as it was at this moment even if the user changes the plan,
    // the devices or the coupon during the payment.
    const QStringList coupons = coupon_.appliedCoupons;
    const int devices = devices_;
    const PlanRecord plan = *selectedPlan_;
    co_await startPayment(coupons, devices, method, plan);
}

// The total is the one before the coupon, with the codes beside it, and the item's price covers
// only the devices included. A plan of 30 for 2 devices stepped up to 3 is logged with a total of
// 45 and an item price of 30.
void StorePage::logBeginCheckout(const PlanRecord& plan)
{
    const auto analytics = provided(services_.analytics);
    if (!analytics)
        return;
    CheckoutAnalyticsItem item;
    item.category = plan.type;
    item.includedDevices = int(plan.link);
    item.id = plan.pid;
    item.name = plan.displayName();
    item.chosenDevices = devices_;
    item.price = planPrice(plan);
    analytics->logCheckout(total(), coupon_.appliedCoupons, {item});
}

QCoro::Task<> StorePage::startPayment(QStringList coupons, int devices, QString method, PlanRecord plan)
{
    if (!store_)
        co_return;
    const auto page = guardPage(this);
    const std::shared_ptr<LoadingOverlay> overlay = showRequestOverlay();
    const Json planMap = makePlanMap(plan.pid, std::max<qint64>(0, devices - plan.link), coupons);
    // The overlay goes first and even without the page, since it must not stay on screen; the
    // failure dialog is shown only while the page exists.
    ErrorCallback onError = [page, overlay](std::exception_ptr error) {
        hideLoadingDialog(*overlay);
        if (!page)
            return;
        showCheckoutFailedDialog(errorMessageOf(error).value_or(QString()));
    };
    // Captures copies of what it needs and not the page, so that the reply to a payment is still
    // handled after the page has been closed.
    StoreModel::ReplyCallback onResult = [overlay, method, context = context_,
                                          analytics = services_.analytics](const Json& reply) {
        hideLoadingDialog(*overlay);
        handlePayReply(reply, method, std::nullopt, context, analytics);
    };
    co_await store_->pay(method, planMap, std::move(onError), std::move(onResult));
    // A dropped payment or an ended session ran neither callback; the
    // overlay goes in every case.
    hideLoadingDialog(*overlay);
}

}  // namespace app
