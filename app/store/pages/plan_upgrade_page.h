#pragma once

// The page of the route "planUpgrade": moves the order in use to another
// plan and more devices, paying the difference. It loads the order (with an
// upgrade already under way, which sends the user on to the pending page),
// offers the store's plans with the suggested one chosen, asks the backend
// for the trade-in and the amount due, and pays through the method list and
// the store's one payment at a time. UI thread only.

#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"
#include "foundation/route_records.h"
#include "foundation/widgets/app_page.h"
#include "store/store_page_services.h"
#include "store/records/store_records.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace app {

class PageFrame;
class StoreModel;

struct PlanUpgradeArgs {
    std::optional<QString> pid;
    std::optional<int> devices;
};

// Objects: "upgrade_loading"; the not-upgradeable view "upgrade_blocked"
// with "plan_not_upgradeable", "plan_expired_title", "upgrade_blocked_msg",
// "upgrade_blocked_button"; the form "upgrade_form" with
// "upgrade_current_name", "upgrade_current_facts", "upgrade_trade_in",
// "upgrade_plan_chooser", "upgrade_device_label", "upgrade_minus",
// "upgrade_devices", "upgrade_plus", "upgrade_total", "upgrade_due",
// "upgrade_min_amount", "upgrade_error" and the button "upgrade".
class PlanUpgradePage final : public AppPage {
    Q_OBJECT

public:
    // The order is that of the user of `services`, the device limit, the
    // minimum amount and the payment methods are its configuration's; the
    // store, the pending payment and the pay link open on `context`.
    PlanUpgradePage(PlanUpgradeArgs args, ContextPointer context, StorePageServices services,
                    ApiHostActions hostActions = {}, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    bool upgradeable() const { return upgradeable_; }
    // The order has been looked at (the form or the blocked view shows).
    bool loaded() const { return loaded_; }
    bool dynamicPrice() const { return dynamicPrice_; }
    const std::optional<Access>& currentOrder() const { return currentOrder_; }
    const std::optional<Access>& upgradeOrder() const { return upgradeOrder_; }
    const QList<PlanRecord>& plans() const { return plans_; }
    const std::optional<PlanRecord>& selectedPlan() const { return selectedPlan_; }
    int devices() const { return devices_; }
    std::optional<double> tradeInAmount() const { return tradeInAmount_; }
    std::optional<double> upgradePrice() const { return upgradePrice_; }
    double minAmount() const { return minAmount_; }
    double fullPrice() const;
    double amountDue() const;
    bool canPay() const;

    QCoro::Task<> selectPlan(std::optional<PlanRecord> plan);
    QCoro::Task<> setDevices(int devices);
    QCoro::Task<> requestPrice(bool silent = false);
    QCoro::Task<> pay(QString method);
    void retranslate() override;

private:
    void dependencyPass();
    QCoro::Task<> loadOrder();
    QCoro::Task<> chooseMethod();
    void applyPriceReply(const Json& reply);
    void redraw();
    void fillChooser();

    PlanUpgradeArgs args_;
    ContextPointer context_;
    StorePageServices services_;
    std::shared_ptr<StoreModel> store_;
    std::optional<Access> currentOrder_;
    std::optional<Access> upgradeOrder_;
    QList<PlanRecord> plans_;
    std::optional<PlanRecord> selectedPlan_;
    int devices_ = 0;
    bool busy_ = false;
    bool loaded_ = false;
    bool upgradeable_ = true;
    bool dynamicPrice_ = false;
    std::optional<double> tradeInAmount_;
    std::optional<double> upgradePrice_;
    int maxExtraDevices_ = 20;
    double minAmount_ = 10;
    std::optional<QString> requestedPid_;
    std::optional<int> requestedDevices_;
    QString transportError_;

    PageFrame* frame_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QStackedWidget* views_ = nullptr;
    QWidget* blocked_ = nullptr;
    QLabel* blockedTitle_ = nullptr;
    QLabel* expiredTitle_ = nullptr;
    QLabel* blockedMsg_ = nullptr;
    QPushButton* blockedButton_ = nullptr;
    QWidget* form_ = nullptr;
    QLabel* currentHeading_ = nullptr;
    QLabel* currentName_ = nullptr;
    QLabel* currentFacts_ = nullptr;
    QLabel* tradeIn_ = nullptr;
    QLabel* tradeInMsg_ = nullptr;
    QLabel* newHeading_ = nullptr;
    QComboBox* chooser_ = nullptr;
    QWidget* planRows_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QPushButton* minus_ = nullptr;
    QLabel* deviceCount_ = nullptr;
    QPushButton* plus_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* due_ = nullptr;
    QLabel* checkoutMsg_ = nullptr;
    QLabel* minAmountMsg_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* upgrade_ = nullptr;
};

// A failure of the transport (no answer of the backend): the error map the
// API client makes up itself.
bool isTransportFailure(const std::exception_ptr& error);

}  // namespace app
