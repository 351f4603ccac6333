#include "store/pages/store_page.h"

#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "backend/session_end.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/service_locator.h"
#include "foundation/startup.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/loading_overlay.h"
#include "foundation/widgets/page_frame.h"
#include "store/model/payment_requests.h"
#include "store/model/store_model.h"
#include "store/pages/checkout.h"
#include "store/pages/payment_method_dialog.h"
#include "store/records/price_format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

std::shared_ptr<UserModel> userModel() { return ServiceLocator::instance().readyOrNull<UserModel>(); }

QString currentToken()
{
    const auto user = userModel();
    return user ? user->token() : QString();
}

QPushButton* stepButton(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFixedSize(36, 36);
    return button;
}

}  // namespace

int configuredMaxExtraDevices()
{
    bool ok = false;
    const int value = configText(QStringLiteral("max_extra_devices")).value_or(QString()).trimmed().toInt(&ok);
    return ok ? value : 20;
}

StorePage::StorePage(StorePageArgs args, QWidget* parent)
    : AppPage(parent),
      args_(std::move(args)),
      store_(AppModels::instance().store()),
      maxExtraDevices_(configuredMaxExtraDevices()),
      preselectId_(args_.id),
      preselectPid_(args_.pid),
      initialDevices_(args_.devices)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("store_plan_list"));
    column->addWidget(list_, 1);

    panel_ = new QWidget;
    panel_->setObjectName(QStringLiteral("store_bottom_panel"));
    panel_->setStyleSheet(QStringLiteral("#store_bottom_panel { background: white; }"));
    auto* row = new QHBoxLayout(panel_);
    deviceLabel_ = new QLabel;
    deviceLabel_->setObjectName(QStringLiteral("checkout_device_label"));
    minus_ = stepButton(QStringLiteral("−"), QStringLiteral("checkout_minus"));
    deviceCount_ = new QLabel;
    deviceCount_->setObjectName(QStringLiteral("checkout_devices"));
    plus_ = stepButton(QStringLiteral("+"), QStringLiteral("checkout_plus"));
    totalLabel_ = new QLabel;
    totalLabel_->setObjectName(QStringLiteral("checkout_total"));
    price_ = new QLabel;
    price_->setObjectName(QStringLiteral("checkout_price"));
    checkout_ = new QPushButton;
    checkout_->setObjectName(QStringLiteral("checkout"));
    checkout_->setMinimumSize(120, 45);
    for (QWidget* widget : {static_cast<QWidget*>(deviceLabel_), static_cast<QWidget*>(minus_),
                            static_cast<QWidget*>(deviceCount_), static_cast<QWidget*>(plus_)})
        row->addWidget(widget);
    row->addStretch(1);
    row->addWidget(totalLabel_);
    row->addWidget(price_);
    row->addWidget(checkout_);
    column->addWidget(panel_);

    PageFrameOptions options;
    options.title = translated(QStringLiteral("store_title"));
    frame_ = new PageFrame(body, std::move(options));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    connect(minus_, &QPushButton::clicked, this, [this] { setDevices(devices_ - 1); });
    connect(plus_, &QPushButton::clicked, this, [this] { setDevices(devices_ + 1); });
    connect(checkout_, &QPushButton::clicked, this, &StorePage::onCheckoutPressed);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!store_ || row < 0)
            return;
        const QString pid = list_->item(row)->data(Qt::UserRole).toString();
        for (const QList<PlanRecord>* plans : {&store_->regularPlans(), &store_->vipPlans()}) {
            for (const PlanRecord& plan : *plans) {
                if (plan.pid.value_or(QString()) == pid) {
                    selectPlan(plan);
                    return;
                }
            }
        }
    });
    if (store_)
        connect(store_.get(), &StoreModel::changed, this, &StorePage::refreshPlans);
    refreshPlans();
    runGuarded(start());
}

QCoro::Task<> StorePage::start()
{
    if (!store_)
        co_return;
    const auto page = guardPage(this);
    ErrorCallback onError = [page](std::exception_ptr) {
        if (page)
            page->refreshPlans();
    };
    const QString kind = QStringLiteral("buy");
    const QString token = currentToken();
    const std::chrono::milliseconds maxAge = std::chrono::seconds(10);
    co_await store_->loadPlans(kind, token, maxAge, std::move(onError));
}

// The list shows the regular plans, then the VIP ones; the route's choice
// (or else the first plan) is selected once plans are there.
void StorePage::refreshPlans()
{
    if (!store_)
        return;
    const QSignalBlocker quiet(list_);
    list_->clear();
    QList<PlanRecord> plans = args_.isVip ? store_->vipPlans() + store_->regularPlans()
                                          : store_->regularPlans() + store_->vipPlans();
    int selectedRow = -1;
    for (int i = 0; i < plans.size(); ++i) {
        const PlanRecord& plan = plans[i];
        auto* item = new QListWidgetItem(plan.displayName() + QStringLiteral(" — ") + formatPlanPrice(plan));
        item->setData(Qt::UserRole, plan.pid.value_or(QString()));
        list_->addItem(item);
        const bool wanted = (preselectId_ && plan.id == preselectId_) || (preselectPid_ && plan.pid == preselectPid_);
        if (wanted || (selectedPlan_ && plan == *selectedPlan_))
            selectedRow = selectedRow < 0 || wanted ? i : selectedRow;
    }
    if (selectedRow < 0 && !plans.isEmpty())
        selectedRow = 0;
    if (selectedRow >= 0) {
        list_->setCurrentRow(selectedRow);
        selectPlan(plans[selectedRow]);
    } else if (selectedPlan_) {
        selectPlan(std::nullopt);
    }
    refreshPanel();
}

void StorePage::selectPlan(const std::optional<PlanRecord>& plan)
{
    preselectId_.reset();
    preselectPid_.reset();
    int devices = devices_;
    const std::optional<QString> oldId = selectedPlan_ ? selectedPlan_->id : std::nullopt;
    const std::optional<QString> newId = plan ? plan->id : std::nullopt;
    if (oldId != newId || !selectedPlan_)
        devices = plan ? int(plan->link) : devices_;
    if (initialDevices_) {
        if (!selectedPlan_ && plan)
            devices = std::clamp(*initialDevices_, int(plan->link), int(plan->link) + maxExtraDevices_);
        initialDevices_.reset();
    }
    selectedPlan_ = plan;
    devices_ = devices;
    refreshPanel();
}

void StorePage::setDevices(int devices)
{
    if (!selectedPlan_)
        return;
    const int link = int(selectedPlan_->link);
    devices_ = std::clamp(devices, link, link + maxExtraDevices_);
    refreshPanel();
}

double StorePage::total() const
{
    if (!selectedPlan_ || selectedPlan_->link <= 0)
        return 0;
    return planPrice(*selectedPlan_) * devices_ / double(selectedPlan_->link);
}

void StorePage::refreshPanel()
{
    panel_->setVisible(selectedPlan_.has_value());
    if (!selectedPlan_)
        return;
    const int link = int(selectedPlan_->link);
    deviceLabel_->setText(translated(devices_ == 1 ? QStringLiteral("checkout_device") : QStringLiteral("checkout_device_plural")));
    deviceCount_->setText(QString::number(devices_));
    minus_->setEnabled(devices_ > link);
    plus_->setEnabled(devices_ < link + maxExtraDevices_);
    totalLabel_->setText(translated(QStringLiteral("checkout_total")));
    price_->setText(formatPlanPrice(*selectedPlan_, total()));
    checkout_->setText(translated(QStringLiteral("checkout")));
}

void StorePage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("store_title")));
    refreshPlans();
}

void StorePage::onCheckoutPressed()
{
    if (!selectedPlan_)
        return;
    double amount = total();
    if (finalPriceShown_) {
        bool ok = false;
        amount = finalPriceText_.toDouble(&ok);
        if (!ok)
            amount = 1;
    }
    if (amount > 0 || std::isnan(amount))
        runGuarded(chooseMethod(amount));
    else
        runGuarded(confirmFree());
}

QCoro::Task<> StorePage::chooseMethod(double)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        co_return;
    const auto page = guardPage(this);
    const DialogAnswer method = co_await showDialogAnswer(root, new PaymentMethodDialog());
    if (!page || !method)
        co_return;
    runGuarded(page->checkout(*method));
    if (const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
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
    if (page && confirmed == true)
        co_await page->checkout(QStringLiteral("free"));
}

QCoro::Task<> StorePage::checkout(QString method)
{
    const auto user = userModel();
    if (!user || !user->isSignedIn()) {
        co_await showAccountRequiredDialog(this);
        co_return;
    }
    if (busy_ || !selectedPlan_)
        co_return;
    logBeginCheckout(*selectedPlan_);
    const auto page = guardPage(this);
    busy_ = true;
    const auto clearBusy = qScopeGuard([page] {
        if (page)
            page->busy_ = false;
    });
    const QStringList coupons = appliedCoupons_;
    const int devices = devices_;
    const PlanRecord plan = *selectedPlan_;
    co_await startPayment(coupons, devices, method, plan);
}

void StorePage::logBeginCheckout(const PlanRecord& plan)
{
    const auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>();
    if (!analytics)
        return;
    CheckoutAnalyticsItem item;
    item.category = plan.type;
    item.includedDevices = int(plan.link);
    item.id = plan.pid;
    item.name = plan.displayName();
    item.chosenDevices = devices_;
    item.price = planPrice(plan);
    analytics->logCheckout(total(), appliedCoupons_, {item});
}

QCoro::Task<> StorePage::startPayment(QStringList coupons, int devices, QString method, PlanRecord plan)
{
    if (!store_)
        co_return;
    const auto page = guardPage(this);
    const std::shared_ptr<LoadingOverlay> overlay = LoadingOverlay::init();
    if (AppRoot* root = AppRoot::current())
        runGuarded([](std::shared_ptr<LoadingOverlay> controller, QWidget* host) -> QCoro::Task<> {
            co_await LoadingOverlay::show(std::move(controller), host);
        }(overlay, root));
    const Json planMap = makePlanMap(plan.pid, std::max<qint64>(0, devices - plan.link), coupons);
    ErrorCallback onError = [page, overlay](std::exception_ptr error) {
        hideLoadingDialog(*overlay);
        if (!page)
            return;
        showCheckoutFailedDialog(errorMessageOf(error).value_or(QString()));
    };
    StoreModel::ReplyCallback onResult = [overlay, method](const Json& reply) {
        hideLoadingDialog(*overlay);
        handlePayReply(reply, method, std::nullopt);
    };
    co_await store_->pay(method, planMap, std::move(onError), std::move(onResult));
    // A dropped payment or an ended session ran neither callback; the
    // overlay goes in every case.
    hideLoadingDialog(*overlay);
}

}  // namespace app
