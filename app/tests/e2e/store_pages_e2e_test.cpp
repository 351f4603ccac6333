// The store pages in the built program (the end-to-end harness, see
// brask_session.h), as alice: the notice bar and the first regular plan
// chosen, the regular-versus-VIP pop-up and its box, the device stepper on a
// one-device plan with the VIP suggestion, a refused and an accepted coupon
// each checked with the device count in force; the upgrade page from the
// title bar; the plans page from the account menu, a switch to her second
// plan and its end on the account page's status card; an added device paid
// as an upgrade, resumed from the upgrade route and cancelled.
#include "e2e/store_e2e.h"

#include <QDateTime>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

class StorePagesEndToEnd : public app::e2e::StoreEndToEnd {
protected:
    QString artifactName() const override { return QStringLiteral("store_pages"); }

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

    // Whether the plans list has finished its refresh. Its loading bar sits
    // above the rows, so until the bar goes every row (and on the account
    // page whatever follows the list) stands lower than it will: a click at
    // a position read before then lands beside its target.
    bool plansLoaded() { return session().waitUntilGone(ProbeMatch::named(QStringLiteral("my_plans_loading"))); }

    // The radio button inside the plans page's row of `oid`; an empty entry
    // without one.
    ProbeEntry radioOf(const QString& oid)
    {
        const auto row = session().waitFor(ProbeMatch::named(QStringLiteral("plan_row_") + oid));
        if (!row)
            return {};
        for (const ProbeEntry& entry : session().probeEntries())
            if (entry.name == QLatin1String("plan_radio") && row->rect.contains(entry.centre()))
                return entry;
        return {};
    }
};

TEST_F(StorePagesEndToEnd, PlansCouponsUpgradesAndASwitch)
{
    BraskSession& brask = session();
    ASSERT_NO_FATAL_FAILURE(launchAsAlice());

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
    const auto suggestion = brask.waitFor(ProbeMatch::named(QStringLiteral("vip_suggestion")));
    ASSERT_TRUE(suggestion) << brask.probeDump();
    EXPECT_TRUE(suggestion->text.contains(QStringLiteral("VIP Monthly"))) << "the VIP plan of the same time and price";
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
    ASSERT_TRUE(app::e2e::waitUntil([&] { return couponLinks().size() == 3; }, 20'000))
        << couponLinks().join(',').toStdString();
    EXPECT_EQ(couponLinks().back(), QStringLiteral("3"));

    // The title bar's upgrade button: the suggested plan with the trade-in
    // of the order in use and the amount due.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("upgrade_shortcut")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::containing(QStringLiteral("Trade-in amount: CN¥")))) << brask.probeDump();
    ASSERT_TRUE(brask.waitFor(ProbeMatch::containing(QStringLiteral("Upgrade price: CN¥")))) << brask.probeDump();
    keep(QStringLiteral("upgrade"));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("back_button")));
    ASSERT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("upgrade_due")))) << brask.probeDump();

    // The plans page from the account menu: two enabled plans, the one in
    // use marked, and a disabled one that cannot be chosen.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("nav_accountMenu")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("menu_myPlans")));
    for (const char* oid : {"9001", "9101", "8001"})
        ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("plan_row_") + QLatin1String(oid))))
            << oid << brask.probeDump();
    ASSERT_TRUE(plansLoaded()) << brask.probeDump();
    EXPECT_EQ(radioOf(QStringLiteral("9001")).checked, true);
    EXPECT_FALSE(radioOf(QStringLiteral("8001")).enabled);
    keep(QStringLiteral("my_plans"));

    // The second plan, confirmed: one switch with its oid, stored.
    ASSERT_TRUE(brask.click(radioOf(QStringLiteral("9101"))));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("confirm_delete_button")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("plan_switch_success_icon")))) << brask.probeDump();
    const auto switches = brask.requests("/api/v3/user/plan/switch");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches.front().value("params", Json::object()).value("oid", std::string()), "9101");
    ASSERT_TRUE(app::e2e::waitUntil([&] { return storedUser("oid") == "9101"; }, 20'000)) << storedUser("oid");
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("popup_dismiss_button")));

    // The account page, opened by a link: the new order's end on the status card.
    const QDateTime end = QDateTime::fromString(QString::fromStdString(storedUser("endTime")), Qt::ISODateWithMs);
    ASSERT_TRUE(end.isValid()) << storedUser("endTime");
    ASSERT_EQ(brask.launchAgain({QStringLiteral("brask://app/open/account")}), 0);
    const auto card = brask.waitFor(ProbeMatch::named(QStringLiteral("plan_status_value")));
    ASSERT_TRUE(card) << brask.probeDump();
    EXPECT_EQ(card->text, end.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("plan_row_9101")))) << "the plans under the card";
    ASSERT_TRUE(plansLoaded()) << brask.probeDump();
    keep(QStringLiteral("account_status"));

    // "Add device" under the plan in use: the upgrade page with one device
    // more, paid by card, ends on the pending page.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("add_device_btn")));
    const auto devices = brask.waitFor(ProbeMatch::named(QStringLiteral("upgrade_devices")));
    ASSERT_TRUE(devices) << brask.probeDump();
    EXPECT_EQ(devices->text, QStringLiteral("2"));
    ASSERT_TRUE(brask.waitFor(ProbeMatch{QStringLiteral("upgrade"), {}, {}, true})) << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("upgrade")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("payment_tile_creditcard")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("plan_pay")));
    const auto upgrade = brask.waitForRequest("/api/v3/pay", [](const Json& r) {
        return r.value("params", Json::object()).value("upgrading_from_oid", std::string()) == "9101";
    });
    ASSERT_TRUE(upgrade);
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("payment_countdown")))) << brask.probeDump();

    // The upgrade route again: the pending page with both plans; cancel
    // sends one cancel request and closes it.
    ASSERT_EQ(brask.launchAgain({QStringLiteral("brask://app/open/planUpgrade")}), 0);
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("plan_new_line")))) << brask.probeDump();
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("plan_current_line")))) << brask.probeDump();
    keep(QStringLiteral("upgrade_pending"));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("plan_upgrade_cancel")));
    ASSERT_TRUE(brask.waitForRequest("/api/v3/pay/cancel"));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("popup_dismiss_button")));
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("plan_upgrade_cancel")))) << brask.probeDump();
    EXPECT_EQ(brask.requests("/api/v3/pay/cancel").size(), 1u);
}

}  // namespace
