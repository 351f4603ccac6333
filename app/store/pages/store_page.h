#pragma once

#include "foundation/json.h"
#include "foundation/widgets/app_page.h"
#include "store/records/store_records.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace app {

class PageFrame;
class StoreModel;

// The page of the route "store": the regular and VIP plans as one
// selectable list, and for the chosen plan the device stepper, the total
// and the checkout. Objects: "store_plan_list" (items carry the plan's pid
// as data), "store_bottom_panel", "checkout_device_label", "checkout_minus",
// "checkout_devices", "checkout_plus", "checkout_total", "checkout_price",
// "checkout".
class StorePage final : public AppPage {
    Q_OBJECT

public:
    explicit StorePage(StorePageArgs args, QWidget* parent = nullptr);

    const std::optional<PlanRecord>& selectedPlan() const { return selectedPlan_; }
    int devices() const { return devices_; }
    int maxExtraDevices() const { return maxExtraDevices_; }
    bool busy() const { return busy_; }

    void selectPlan(const std::optional<PlanRecord>& plan);
    void setDevices(int devices);
    // The undiscounted total of the chosen devices, in yuan.
    double total() const;
    void onCheckoutPressed();
    QCoro::Task<> checkout(QString method);

    void retranslate() override;

private:
    QCoro::Task<> start();
    QCoro::Task<> chooseMethod(double amount);
    QCoro::Task<> confirmFree();
    QCoro::Task<> startPayment(QStringList coupons, int devices, QString method, PlanRecord plan);
    void logBeginCheckout(const PlanRecord& plan);
    void refreshPlans();
    void refreshPanel();

    StorePageArgs args_;
    std::shared_ptr<StoreModel> store_;
    std::optional<PlanRecord> selectedPlan_;
    int devices_ = 0;
    int maxExtraDevices_ = 20;
    bool busy_ = false;
    std::optional<QString> preselectId_;
    std::optional<QString> preselectPid_;
    std::optional<int> initialDevices_;
    // The coupon state the checkout reads; the coupon entry fills it.
    bool finalPriceShown_ = false;
    QString finalPriceText_;
    QStringList appliedCoupons_;

    PageFrame* frame_ = nullptr;
    QListWidget* list_ = nullptr;
    QWidget* panel_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QLabel* deviceCount_ = nullptr;
    QPushButton* minus_ = nullptr;
    QPushButton* plus_ = nullptr;
    QLabel* totalLabel_ = nullptr;
    QLabel* price_ = nullptr;
    QPushButton* checkout_ = nullptr;
};

// The configured "max_extra_devices", 20 when missing or not an integer.
int configuredMaxExtraDevices();

}  // namespace app
