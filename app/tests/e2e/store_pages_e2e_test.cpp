// The store page in the built program (the end-to-end harness, see
// brask_session.h), as alice: the notice bar and the first regular plan
// chosen, the regular-versus-VIP pop-up and its box, the device stepper on a
// one-device plan, a refused and an accepted coupon each checked with the
// device count in force, and the plans page reached from the account menu.
#include "e2e/brask_session.h"

#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

const char* const aliceRecord = R"({"data": {"status": "ok"}, "token": "test-token-alice-0001", "uid": "1001",
                                    "name": "alice", "email": "alice@example.org", "type": "regular"})";

class StorePagesEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("store_pages"); }

    void keep(const QString& picture)
    {
        const QString file = session().screenshot(picture);
        EXPECT_FALSE(file.isEmpty()) << picture.toStdString();
        std::cout << "screenshot: " << file.toStdString() << std::endl;
    }

    void tap(const ProbeMatch& match)
    {
        const auto entry = session().waitFor(match);
        ASSERT_TRUE(entry) << match.name.toStdString() << match.text.toStdString() << "\n" << session().probeDump();
        ASSERT_TRUE(session().click(*entry));
    }
    void tap(const QString& name) { tap(ProbeMatch::named(name)); }

    // The coupon checks so far, with the "link" each sent.
    QStringList couponLinks()
    {
        QStringList links;
        for (const Json& request : session().requests("/api/v3/coupons/validate"))
            links.append(QString::fromStdString(request.value("params", Json::object()).value("link", std::string())));
        return links;
    }

    bool devicesShown(const QString& count)
    {
        return app::e2e::waitUntil(
            [&] {
                const auto devices = session().waitFor(ProbeMatch::named(QStringLiteral("checkout_devices")), 1000);
                return devices && devices->text == count;
            },
            20'000);
    }

    void applyCoupon(const QString& code)
    {
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("apply_coupon")));
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("coupon_input")));
        ASSERT_TRUE(session().type(code));
        ASSERT_TRUE(session().key(QStringLiteral("Return")));
    }
};

TEST_F(StorePagesEndToEnd, PlansPopUpStepperAndCoupons)
{
    BraskSession& brask = session();
    brask.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", brask.messagePort()}});
    brask.seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
    brask.seedSecure(QStringLiteral("user"), QString::fromLatin1(aliceRecord));
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();

    // The store: the notice bar and the first regular plan chosen.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("nav_store")));
    const auto notice = brask.waitFor(ProbeMatch::named(QStringLiteral("shop_notice_bar")));
    ASSERT_TRUE(notice) << brask.probeDump();
    EXPECT_EQ(notice->text, QStringLiteral("Spring sale: every plan 10 % off"));
    EXPECT_TRUE(devicesShown(QStringLiteral("3"))) << "the quarterly plan, lowest weight, covers three devices\n"
                                                   << brask.probeDump();
    keep(QStringLiteral("store"));

    // A tap on the VIP header shows the pop-up; its box stops it for good.
    const auto tabs = brask.waitFor(ProbeMatch::named(QStringLiteral("store_tabs")));
    ASSERT_TRUE(tabs) << brask.probeDump();
    ProbeEntry vipHeader = *tabs;
    vipHeader.rect.setLeft(tabs->rect.center().x() + 1);
    ASSERT_TRUE(brask.click(vipHeader));
    ASSERT_NO_FATAL_FAILURE(tap(ProbeMatch::withText(QStringLiteral("Don't show again"))));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("popup_dismiss_button")));
    ASSERT_TRUE(app::e2e::waitUntil([&] { return brask.preferences().value("planDiffPopupCount", 0) == 3; }, 20'000))
        << brask.preferences().dump();

    // Back on the regular tab: the monthly plan, one device, plus twice.
    const auto regularHeader = [&] {
        ProbeEntry header = *tabs;
        header.rect.setRight(tabs->rect.center().x() - 1);
        return header;
    }();
    ASSERT_TRUE(brask.click(regularHeader));
    ASSERT_NO_FATAL_FAILURE(tap(ProbeMatch::withText(QStringLiteral("Monthly"))));
    ASSERT_TRUE(devicesShown(QStringLiteral("1"))) << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("checkout_plus")));
    ASSERT_TRUE(devicesShown(QStringLiteral("2"))) << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("checkout_plus")));
    ASSERT_TRUE(devicesShown(QStringLiteral("3"))) << brask.probeDump();

    // An expired coupon: one check, with the two extra devices; the error line.
    ASSERT_NO_FATAL_FAILURE(applyCoupon(QStringLiteral("EXPIRED")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("coupon_error")))) << brask.probeDump();
    EXPECT_EQ(couponLinks(), QStringList{QStringLiteral("2")});
    keep(QStringLiteral("coupon_refused"));

    // 20 % off: the discounted price; one more device checks again with "3".
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("coupon_clear")));
    ASSERT_NO_FATAL_FAILURE(applyCoupon(QStringLiteral("SAVE20")));
    const auto discounted = brask.waitFor(ProbeMatch::named(QStringLiteral("checkout_final_price")));
    ASSERT_TRUE(discounted) << brask.probeDump();
    EXPECT_TRUE(discounted->text.contains(QStringLiteral("72"))) << discounted->text.toStdString();
    keep(QStringLiteral("coupon_applied"));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("checkout_plus")));
    ASSERT_TRUE(app::e2e::waitUntil([&] { return couponLinks().size() == 3; }, 20'000)) << couponLinks().join(',').toStdString();
    EXPECT_EQ(couponLinks().back(), QStringLiteral("3"));

    // The plans page from the account menu: the order in use, marked.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("nav_accountMenu")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("menu_myPlans")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("plan_row_9001")))) << brask.probeDump();
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("account_status_card")))) << brask.probeDump();
    keep(QStringLiteral("my_plans"));
}

}  // namespace
