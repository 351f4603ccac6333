#pragma once

// The coupon centre of "couponCenter" and "redeem": the user's coupons on
// the first tab, the store credits under the redeem-code form on the second.
// The lists live in the account model; the page reloads them when the
// signed-in uid changes and otherwise shows what the model holds.

#include "rewards/rewards_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace app {

class ClipboardReader;
class PageFrame;
class RewardButton;
struct CouponRecord;
struct StoreCredit;

// The redeem-code form. Without a route code it takes a store-credit link's
// "sc" from the clipboard when the link also names its maker ("u").
// Objects: "redeem_code_title", "redeem_code_field", "redeem_desc",
// "redeem_button".
class RedeemCodeForm final : public QWidget {
    Q_OBJECT

public:
    RedeemCodeForm(RewardsPageServices services, std::optional<QString> code,
                   std::shared_ptr<ClipboardReader> clipboard, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    bool busy() const { return busy_; }
    // The account check, the character check, then one redeem at a time.
    QCoro::Task<> submit();
    void retranslate();
    // Shows "redeem_desc" to a signed-in "vip" or "regular" user only.
    void updateDescription();

private:
    QCoro::Task<> fillFromClipboard(std::shared_ptr<ClipboardReader> clipboard);
    QCoro::Task<> redeem(QString code);

    RewardsPageServices services_;
    QLabel* title_;
    QLineEdit* field_;
    QLabel* description_;
    RewardButton* button_;
    bool busy_ = false;
};

// One card of the store-credit list; activating it opens its gift page.
// Objects: "store_credit_card_<number>" with "store_credit_number",
// "store_credit_plan", "store_credit_state", "store_credit_date".
class StoreCreditCardItem final : public QWidget {
    Q_OBJECT

public:
    // The gift page opens on `context`.
    StoreCreditCardItem(const StoreCredit& card, ContextPointer context, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void open();
    void setFocusedLook(bool focused);

    QVariant card_;
    ContextPointer context_;
};

// The store-credit tab: the redeem-code form, the count of unused cards,
// the information box and the card list. Objects: "store_credit_tab",
// "store_credits_count", "store_credit_info", "store_credit_list",
// "store_credit_loading", "store_credit_empty".
class StoreCreditTab final : public QWidget {
    Q_OBJECT

public:
    // The cards open their gift pages on `context`.
    StoreCreditTab(RewardsPageServices services, std::optional<QString> code,
                   std::shared_ptr<ClipboardReader> clipboard, ContextPointer context, QWidget* parent = nullptr);

    RedeemCodeForm* form() const { return form_; }
    // Rebuilds the header and the list from the account model.
    void update();
    void retranslate();

private:
    RewardsPageServices services_;
    RedeemCodeForm* form_;
    QLabel* heading_;
    QLabel* count_;
    QLabel* info_;
    QVBoxLayout* list_;
    ContextPointer context_;
};

// Objects: "couponCenter" (the page), "coupon_tabs", the tabs' scroll areas
// "coupon_scroll" and "credit_scroll", "coupon_list",
// "coupons_loading", "coupons_empty", "coupon_<code>" rows with
// "coupon_label", "coupon_use" or "coupon_used".
class CouponCentre final : public AppPage {
    Q_OBJECT

public:
    // A coupon's store page and a card's gift page open on `context`.
    CouponCentre(RewardsPageServices services, int initialTab, std::optional<QString> code,
                 std::shared_ptr<ClipboardReader> clipboard, ContextPointer context, ApiHostActions hostActions = {},
                 QWidget* parent = nullptr);

    int currentTab() const;
    StoreCreditTab* storeCreditTab() const { return creditTab_; }
    void retranslate() override;

private:
    // The account change: a new signed-in uid reloads both lists.
    void onDependenciesChanged();
    void rebuildCoupons();
    QWidget* couponRow(const CouponRecord& coupon);

    RewardsPageServices services_;
    ContextPointer context_;
    PageFrame* frame_ = nullptr;
    QTabBar* tabs_;
    QStackedWidget* views_;
    QVBoxLayout* coupons_;
    StoreCreditTab* creditTab_;
    std::optional<QString> lastUid_;
    bool refreshNeeded_ = false;
};

}  // namespace app
