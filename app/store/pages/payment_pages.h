#pragma once

#include "foundation/api_host_status.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"
#include "store/store_page_services.h"
#include "store/records/store_records.h"

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace app {

class PageFrame;
class RemoteImages;

// The page of "paymentPending": how to pay (texts by method and state), the
// pay link as a QR code or a waiting indicator, the USDT amount and address,
// the countdown, and the order polled every 5 seconds until it is paid,
// failed or expired; then it replaces itself with "paymentStatus". Arguments
// from a link (outside the app) show no QR code and no USDT address, since
// a link could make any code look like a payment. Objects: "payment_title"
// (the frame's), "payment_alert", "payment_headnote", "payment_desc",
// "payment_footnote", "payment_usdt_amount", "payment_usdt_address",
// "payment_usdt_copy", "payment_qr_code", "payment_pending",
// "payment_countdown", "payment_countdown_unit", "payment_inquiry_button",
// "plan_upgrade_cancel".
class PaymentPendingPage final : public AppPage {
    Q_OBJECT

public:
    struct Options {
        // Off in tests, which step the ticks themselves.
        bool tickEverySecond = true;
        // The cache the instructions' HTML loads its images through; none makes them fail.
        RemoteImages* images = nullptr;
        // The time the countdown and the expiry are measured by.
        const Clock* clock = &systemClock();
    };

    // The order is polled with the token of the user of `services`, the
    // inquiry link and the instructions' HTML test are of its configuration;
    // the payment's result, the way back and the inquiry link open on
    // `context`, whose clipboard takes a copied address.
    PaymentPendingPage(PendingPayment payment, ContextPointer context, StorePageServices services, Options options,
                       ApiHostActions hostActions = {}, QWidget* parent = nullptr);
    PaymentPendingPage(PendingPayment payment, ContextPointer context, StorePageServices services,
                       QWidget* parent = nullptr)
        : PaymentPendingPage(std::move(payment), std::move(context), std::move(services), Options{}, {}, parent)
    {}

    const PendingPayment& payment() const { return payment_; }
    QString stateWord() const { return stateWord_; }
    QString inquiryLink() const { return inquiryLink_; }
    bool ticking() const;
    // One second of the ticker: expiry, countdown, and every 5 s a poll.
    void tick();

    void retranslate() override;

private:
    // What outlives the page: whether a final state was acted on, so a late
    // reply of an overlapping poll repeats nothing.
    struct Outcome {
        bool settled = false;
    };

    void build();
    QString textOf(const QString& part) const;
    void stopTicking();
    static QCoro::Task<> poll(PaymentPendingPage* page, StorePageServices services, std::shared_ptr<Outcome> outcome,
                              QString oid, QString token, QString inquiryLink);
    static void settle(PaymentPendingPage* page, const QVariantMap& extra);
    QCoro::Task<> showInquiryButton();
    QCoro::Task<> cancelUpgrade();

    PendingPayment payment_;
    ContextPointer context_;
    StorePageServices services_;
    QString stateWord_;
    QString inquiryLink_;
    RemoteImages* images_;
    const Clock* clock_;
    std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
    QTimer* ticker_ = nullptr;
    PageFrame* frame_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* countdown_ = nullptr;
    QPushButton* inquiry_ = nullptr;
};

// The page of "paymentStatus": whether the payment went through, the way to
// the user's plans, and for a payment that did not arrive the inquiry link.
// Objects: "payment_result_icon", "payment_result_msg", "payment_result_desc",
// "account_redirect", "payment_inquiry_button", "payment_result_back".
class PaymentResultPage final : public AppPage {
    Q_OBJECT

public:
    // Its buttons and the inquiry link open on `context`.
    PaymentResultPage(PaymentResultArgs args, ContextPointer context, ApiHostActions hostActions = {},
                      QWidget* parent = nullptr);
    const PaymentResultArgs& args() const { return args_; }
    void retranslate() override;

private:
    void build();
    QCoro::Task<> showInquiryButton();

    PaymentResultArgs args_;
    ContextPointer context_;
    PageFrame* frame_ = nullptr;
    QWidget* body_ = nullptr;
    QPushButton* inquiry_ = nullptr;
};

}  // namespace app
