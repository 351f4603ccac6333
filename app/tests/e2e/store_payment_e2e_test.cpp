// Paying for a plan in the built program (the end-to-end harness, see
// brask_session.h): the store from the bottom bar, the checkout with a
// payment method, the link opened in the browser (a recording $BROWSER),
// the pending page counting down, the backend's checkout page paid from
// outside, the result page, the user's new end date in the account menu;
// then a QR payment whose code decodes to its link, failed, with the
// inquiry button.
#include "e2e/store_e2e.h"

#include <QDateTime>

#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

class StorePaymentEndToEnd : public app::e2e::StoreEndToEnd {
protected:
    QString artifactName() const override { return QStringLiteral("store_payment"); }

    // From the bottom bar to a paid request of `method`.
    void checkoutWith(const QString& method)
    {
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("nav_store")));
        ASSERT_TRUE(session().waitFor(ProbeMatch::named(QStringLiteral("store_plan_list")))) << session().probeDump();
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("checkout")));
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("payment_tile_") + method));
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("plan_pay")));
    }

    // A button of the backend's checkout page, pressed as the browser would
    // (an empty form posted).
    int pressOnCheckoutPage(const QString& payurl, const QString& action)
    {
        QByteArray page;
        const int code =
            session().runInClient({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-o"),
                                   QStringLiteral("/dev/stdout"), QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                                   QStringLiteral("--cacert"), session().path(QStringLiteral("pki/ca.crt")),
                                   QStringLiteral("--data"), QString(), payurl + QLatin1Char('/') + action},
                                  &page);
        std::cout << "checkout page " << action.toStdString() << ": " << page.toStdString() << std::endl;
        return code == 0 && page.endsWith("200") ? 0 : 1;
    }

    std::string storedEnd() { return storedUser("endTime"); }
};

TEST_F(StorePaymentEndToEnd, PaysByLinkThenFailsAQrPayment)
{
    BraskSession& brask = session();
    ASSERT_NO_FATAL_FAILURE(launchAsAlice());
    const std::string endBefore = storedEnd();

    // 1. A credit card payment: one pay request, its checkout page opened.
    ASSERT_NO_FATAL_FAILURE(checkoutWith(QStringLiteral("creditcard")));
    ASSERT_TRUE(brask.waitForRequest("/api/v3/pay"));
    ASSERT_TRUE(app::e2e::waitUntil([&] { return !launched().isEmpty(); }, 20'000)) << "no link reached the browser";
    const QString payurl = launched().front();
    EXPECT_TRUE(payurl.startsWith(brask.httpsHost() + QStringLiteral("/checkout/"))) << payurl.toStdString();
    EXPECT_EQ(brask.requests("/api/v3/pay").size(), 1u);
    const auto countdown = brask.waitFor(ProbeMatch::named(QStringLiteral("payment_countdown")));
    ASSERT_TRUE(countdown) << brask.probeDump();
    EXPECT_TRUE(countdown->text.startsWith(QStringLiteral("0:1"))) << countdown->text.toStdString();
    keep(QStringLiteral("pending"));

    ASSERT_EQ(pressOnCheckoutPage(payurl, QStringLiteral("pay")), 0);
    const auto success = brask.waitFor(ProbeMatch::named(QStringLiteral("payment_result_msg")), 30'000);
    ASSERT_TRUE(success) << brask.probeDump();
    EXPECT_EQ(success->text, QStringLiteral("Thank you! Your plan is active."));
    keep(QStringLiteral("success"));
    EXPECT_EQ(brask.analyticsEvents("payment_success").size(), 1u);
    ASSERT_TRUE(app::e2e::waitUntil([&] { return storedEnd() != endBefore; }, 30'000))
        << "the stored user kept its end";
    const QString newEnd = QString::fromStdString(storedEnd()).left(10);

    // The account menu's plans row shows the new end date.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("nav_accountMenu")));
    const auto row = brask.waitFor(ProbeMatch::named(QStringLiteral("menu_myPlans")));
    ASSERT_TRUE(row) << brask.probeDump();
    bool shown = false;
    ASSERT_TRUE(app::e2e::waitUntil(
        [&] {
            for (const ProbeEntry& entry : brask.probeEntries())
                shown = shown
                    || (entry.name == QLatin1String("menu_row_subtitle") && row->rect.contains(entry.centre())
                        && entry.text == newEnd);
            return shown;
        },
        20'000))
        << newEnd.toStdString() << "\n"
        << brask.probeDump();
    keep(QStringLiteral("my_plans"));

    // 2. A QR payment: the code on the screen decodes to its link; Fail on
    // the checkout page ends in "not received" with the inquiry button.
    ASSERT_NO_FATAL_FAILURE(checkoutWith(QStringLiteral("qrpay")));
    ASSERT_TRUE(brask.waitForRequest("/api/v3/pay", [](const Json& r) {
        return r.value("params", Json::object()).value("method", std::string()) == "qrpay";
    }));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("payment_qr_code")))) << brask.probeDump();
    const QString picture = brask.screenshot(QStringLiteral("qr_code"));
    ASSERT_FALSE(picture.isEmpty());
    QByteArray decoded;
    ASSERT_EQ(app::e2e::runProgram({QStringLiteral("zbarimg"), QStringLiteral("--raw"), QStringLiteral("-q"),
                                    brask.ownScreenshot(QStringLiteral("qr_code"))},
                                   &decoded),
              0);
    const QString qrUrl = QString::fromUtf8(decoded).trimmed();
    EXPECT_TRUE(qrUrl.startsWith(brask.httpsHost() + QStringLiteral("/checkout/"))) << qrUrl.toStdString();
    EXPECT_EQ(launched().size(), 1) << "a QR payment opens no browser";

    ASSERT_EQ(pressOnCheckoutPage(qrUrl, QStringLiteral("fail")), 0);
    const auto failed =
        brask.waitFor(ProbeMatch::withText(QStringLiteral("We have not received the payment yet.")), 30'000);
    ASSERT_TRUE(failed) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("payment_inquiry_button")))) << brask.probeDump();
    keep(QStringLiteral("not_received"));
}

}  // namespace
