#pragma once

#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"
#include "foundation/targeting.h"
#include "foundation/widgets/app_page.h"
#include "store/store_page_services.h"
#include "store/records/store_records.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace app {

class ConfigChanges;
class CouponEntryField;
class PageFrame;
class PlanListTab;
class StoreModel;
class UpgradeShortcutButton;

// The page of the route "store": the shop notice bar, the regular and VIP
// plans in two tabs of plan cards, and for the chosen plan the bottom panel
// with the device stepper, the totals, the VIP suggestion, the coupon field
// and the checkout. The page owns the coupon state; the field only shows
// it. Objects: "shop_notice_bar", "store_tabs", "store_loading",
// "store_bottom_panel", "checkout_device_label", "checkout_minus",
// "checkout_devices", "checkout_plus", "checkout_total",
// "checkout_final_price", "checkout_price", "vip_suggestion", "checkout",
// "coupon_error", "coupon_extra_time".
class StorePage final : public AppPage {
    Q_OBJECT

public:
    // The page sells to the user of `services`; the upgrade shortcut follows
    // `targeting`'s review mode; the upgrade page, the pending payment and
    // the pay link open on `context`; the notice bar and the bottom panel
    // show the configuration values of `services` anew as `changes` tells of
    // a new configuration.
    StorePage(StorePageArgs args, ContextPointer context, StorePageServices services, TargetingSources targeting = {},
              ApiHostActions hostActions = {}, std::shared_ptr<ConfigChanges> changes = nullptr,
              QWidget* parent = nullptr);
    ~StorePage() override;

    const std::optional<PlanRecord>& selectedPlan() const { return selectedPlan_; }
    int devices() const { return devices_; }
    int maxExtraDevices() const { return maxExtraDevices_; }
    bool busy() const { return busy_; }
    // 0 for the regular tab, 1 for the VIP one.
    int currentTab() const;
    PlanListTab* tab(int index) const;

    void selectPlan(const std::optional<PlanRecord>& plan);
    // The stepper: the count within [link, link + maxExtraDevices], then a
    // re-check of a checked coupon.
    QCoro::Task<> setDevices(int devices);
    // The undiscounted total of the chosen devices, in yuan.
    double total() const;
    // A VIP plan of the same length that costs no more than the chosen total.
    std::optional<PlanRecord> recommendedVipPlan() const;
    void onCheckoutPressed();
    QCoro::Task<> checkout(QString method);
    // A tap on a tab header: the regular-versus-VIP pop-up for the VIP tab.
    QCoro::Task<> onTabTapped(int index);
    int planDiffPopupCount() const { return planDiffPopupCount_; }

    // The coupon check and its operations.
    struct CouponState {
        bool fieldOpen = false;
        bool checked = false;
        bool applied = false;
        bool invalid = false;
        QString errorKey = QStringLiteral("invalid_coupon");
        QStringList appliedCoupons;
        bool finalPriceShown = false;
        QString finalPriceText;
        bool extraTimeShown = false;
        QString finalDaysText;
    };
    const CouponState& coupon() const { return coupon_; }
    QString couponText() const;
    void setCouponText(const QString& text);
    QCoro::Task<> validateCoupon(std::optional<QString> currency = std::nullopt);
    void applyCouponResult(const std::optional<Json>& result, const QString& currency);
    void applyPendingCoupon();
    void resetCouponState();
    void clearCoupon();
    void toggleCouponField();
    const std::optional<QString>& pendingCoupon() const { return pendingCoupon_; }

    void retranslate() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class NoticeHooks;

    QCoro::Task<> start();
    QCoro::Task<> refreshConfigThenNotice();
    QCoro::Task<> loadPlans(std::optional<std::chrono::milliseconds> maxAge);
    void dependencyPass();
    void watchReturn();
    void showTab(bool vip);
    QCoro::Task<> chooseMethod();
    QCoro::Task<> confirmFree();
    QCoro::Task<> startPayment(QStringList coupons, int devices, QString method, PlanRecord plan);
    QCoro::Task<std::optional<Json>> requestCouponCheck(QStringList codes, int devices, PlanRecord plan);
    void logBeginCheckout(const PlanRecord& plan);
    void refreshPanel();
    void refreshNoticeBar();
    void showLoading();

    StorePageArgs args_;
    ContextPointer context_;
    StorePageServices services_;
    std::shared_ptr<StoreModel> store_;
    std::optional<PlanRecord> selectedPlan_;
    int devices_ = 0;
    int maxExtraDevices_ = 20;
    bool busy_ = false;
    int planDiffPopupCount_ = 0;
    bool notShowAgain_ = false;
    QString userStatus_;
    std::optional<QString> preselectId_;
    std::optional<QString> preselectPid_;
    std::optional<int> initialDevices_;
    std::optional<QString> pendingCoupon_;
    CouponState coupon_;
    std::optional<quint64> routeKey_;

    PageFrame* frame_ = nullptr;
    UpgradeShortcutButton* upgradeShortcut_ = nullptr;
    QLabel* noticeBar_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QStackedWidget* tabPages_ = nullptr;
    PlanListTab* regularTab_ = nullptr;
    PlanListTab* vipTab_ = nullptr;
    QWidget* panel_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QLabel* deviceCount_ = nullptr;
    QPushButton* minus_ = nullptr;
    QPushButton* plus_ = nullptr;
    QLabel* totalLabel_ = nullptr;
    QLabel* finalPrice_ = nullptr;
    QLabel* price_ = nullptr;
    QLabel* suggestion_ = nullptr;
    CouponEntryField* couponField_ = nullptr;
    QPushButton* checkout_ = nullptr;
    QLabel* couponError_ = nullptr;
    QLabel* extraTime_ = nullptr;
};

// The configured "max_extra_devices": 20 when missing or not an integer,
// and never below 0.
int configuredMaxExtraDevices(const ConfigValueSource& values);

// A plan's price covers `link` devices; a link below 1 counts as 1.
double planTotal(const PlanRecord& plan, int devices);

}  // namespace app
