// The rewards pages in the built program (the end-to-end harness, see
// brask_session.h), as alice, each page opened by a second launch with a
// link: the refer page's QR code, a coupon used in the store, a gift code
// redeemed (and a wrong one refused), a points plan sent to a friend as a
// gift card that the history then lists, and a withdrawal refused until
// alice applies, is made an agent and saves her wallet, and then paid.
#include "e2e/brask_session.h"

#include <iostream>

namespace {

using app::Json;
using app::e2e::aliceRecord;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

class RewardsEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("rewards_e2e"); }

    std::optional<ProbeEntry> shown(const ProbeMatch& match) { return session().waitFor(match); }
    // A click on the entry, scrolled into its page's scroll area first when
    // a page with one is shown.
    void tap(const ProbeMatch& match)
    {
        const auto entry = session().reveal(match, scrollAreas());
        ASSERT_TRUE(entry) << match.describe() << "\n" << session().probeDump();
        ASSERT_TRUE(session().click(*entry));
    }
    void tap(const QString& name) { tap(ProbeMatch::named(name)); }
    void typeInto(const QString& name, const QString& text)
    {
        ASSERT_TRUE(session().typeInto(ProbeMatch::named(name), text, scrollAreas())) << name.toStdString() << "\n"
                                                                                      << session().probeDump();
    }
    // The scroll areas of the pages this test meets.
    static QStringList scrollAreas()
    {
        return {QStringLiteral("share_scroll"), QStringLiteral("agent_scroll"), QStringLiteral("coupon_scroll"),
                QStringLiteral("credit_scroll"), QStringLiteral("poster_scroll")};
    }
    // A page by a second launch with a link, as the system hands one over.
    void openLink(const QString& link, const QString& page)
    {
        ASSERT_EQ(session().launchAgain({link}), 0) << link.toStdString();
        ASSERT_TRUE(session().waitFor(ProbeMatch::named(page))) << link.toStdString() << "\n" << session().probeDump();
    }
    // The backend's control port, from inside the client namespace.
    Json control(const QString& method, const QString& pathAndQuery)
    {
        const QString url = QStringLiteral("http://127.0.0.1:")
            + QString::number(session().backendPorts().value("control", 0)) + pathAndQuery;
        QByteArray output;
        // A POST carries an empty body: without its length the control port refuses it.
        QStringList words{QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-X"), method, url};
        if (method == QLatin1String("POST"))
            words << QStringLiteral("--data") << QString();
        EXPECT_EQ(session().runInClient(words, &output), 0) << pathAndQuery.toStdString();
        return Json::parse(output.toStdString(), nullptr, false);
    }
    Json ledgerUser(const std::string& uid)
    {
        for (const Json& user : control(QStringLiteral("GET"), QStringLiteral("/ledger")).value("users", Json::array()))
            if (user.value("uid", std::string()) == uid)
                return user;
        return Json();
    }
    Json card(const std::string& number)
    {
        for (const Json& entry : control(QStringLiteral("GET"), QStringLiteral("/cards")))
            if (entry.value("number", std::string()) == number)
                return entry;
        return Json();
    }
    // The main button of the dialog on top, then it is gone.
    void pressDialog()
    {
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("popup_dismiss_button")));
        ASSERT_TRUE(session().waitUntilGone(ProbeMatch::named(QStringLiteral("popup_dismiss_button"))))
            << session().probeDump();
    }
    QString balance()
    {
        const auto entry = session().waitFor(ProbeMatch::named(QStringLiteral("points_balance")));
        return entry ? entry->text : QString();
    }
};

TEST_F(RewardsEndToEnd, CouponsCodesPointsAndAgents)
{
    BraskSession& brask = session();
    brask.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", brask.messagePort()}});
    brask.seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
    brask.seedSecure(QStringLiteral("user"), QString::fromLatin1(aliceRecord));
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();

    // (5) The refer page: the QR code holds "refer_app_link".
    ASSERT_NO_FATAL_FAILURE(openLink(QStringLiteral("brask://app/open/refer"), QStringLiteral("refer_qr_code")));
    keep(QStringLiteral("refer"));
    QByteArray decoded;
    ASSERT_EQ(app::e2e::runProgram({QStringLiteral("zbarimg"), QStringLiteral("-q"), QStringLiteral("--raw"),
                                    brask.ownScreenshot(QStringLiteral("refer"))},
                                   &decoded),
              0);
    EXPECT_EQ(decoded.trimmed().toStdString(), "https://www.example.org/app?from=desktop");

    // (1) "use" on a coupon opens the store with its code, which it checks.
    ASSERT_NO_FATAL_FAILURE(openLink(QStringLiteral("brask://app/open/couponCenter"), QStringLiteral("coupon_SAVE20")));
    keep(QStringLiteral("coupons"));
    const auto row = brask.waitFor(ProbeMatch::named(QStringLiteral("coupon_SAVE20")));
    ASSERT_TRUE(row);
    std::optional<ProbeEntry> use;
    for (const ProbeEntry& entry : brask.probeEntries())
        if (entry.name == QLatin1String("coupon_use") && row->rect.contains(entry.centre()))
            use = entry;
    ASSERT_TRUE(use) << brask.probeDump();
    ASSERT_TRUE(brask.click(*use));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("store")))) << brask.probeDump();
    EXPECT_TRUE(brask.waitForRequest("/api/v3/coupons/validate", [](const Json& request) {
        return request.value("params", Json::object()).dump().find("SAVE20") != std::string::npos;
    })) << "the store checks the coupon it was opened with";
    keep(QStringLiteral("store_with_coupon"));

    // (2) GIFT-0001 redeems: the card is alice's and her plan runs longer.
    const std::string endBefore = ledgerUser("1001").value("plan", Json::object()).value("end", std::string());
    ASSERT_NO_FATAL_FAILURE(
        openLink(QStringLiteral("brask://app/open/redeem?code=GIFT-0001"), QStringLiteral("redeem_button")));
    const auto field = brask.waitFor(ProbeMatch::named(QStringLiteral("redeem_code_field")));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text, QStringLiteral("GIFT-0001"));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("redeem_button")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("redeem_success_dialog")))) << brask.probeDump();
    keep(QStringLiteral("gift_redeemed"));
    const Json gift = card("GIFT-0001");
    EXPECT_EQ(gift.value("redeemer", std::string()), "1001") << gift.dump();
    EXPECT_NE(gift.value("state", std::string()), "enable") << gift.dump();
    const std::string endAfter = ledgerUser("1001").value("plan", Json::object()).value("end", std::string());
    EXPECT_GT(endAfter, endBefore);
    EXPECT_TRUE(brask.waitForRequest("/api/v3/user/get")) << "the user is reloaded after the redeem";
    ASSERT_NO_FATAL_FAILURE(pressDialog());
    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("redeem_code_field"), QStringLiteral("NOPE-1")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("redeem_button")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("This code is not valid.")))) << brask.probeDump();
    keep(QStringLiteral("code_refused"));
    ASSERT_NO_FATAL_FAILURE(pressDialog());

    // (3) The 15-point plan goes to a friend: the dialog's button opens the
    // card, and the history lists the card.
    ASSERT_NO_FATAL_FAILURE(openLink(QStringLiteral("brask://app/open/share"), QStringLiteral("plan_select")));
    EXPECT_TRUE(brask.waitFor({QStringLiteral("points_balance"), QStringLiteral("125"), {}, false}))
        << balance().toStdString();
    // The points plans stand 303, 302, 301: the third is the 15-point one.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("plan_select")));
    ASSERT_TRUE(brask.key(QStringLiteral("Down")) && brask.key(QStringLiteral("Down"))
                && brask.key(QStringLiteral("Return")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("send_to_friend")));
    const auto confirm = brask.waitFor(ProbeMatch::named(QStringLiteral("confirm_message")));
    ASSERT_TRUE(confirm) << brask.probeDump();
    EXPECT_TRUE(confirm->text.contains(QStringLiteral("15 points"))) << confirm->text.toStdString();
    EXPECT_TRUE(confirm->text.contains(QStringLiteral("A week for points"))) << confirm->text.toStdString();
    keep(QStringLiteral("send_confirm"));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("confirm_delete_button")));
    const auto sent = brask.waitForRequest("/api/v3/points/redeem");
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["params"].value("redeem_method", std::string()), "store_credit");
    EXPECT_EQ((*sent)["params"].value("pid", std::string()), "301");
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("redeem_success_dialog")))) << brask.probeDump();
    keep(QStringLiteral("gift_card_ready"));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("popup_dismiss_button")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("giftCode")))) << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(
        openLink(QStringLiteral("brask://app/open/shareHistory"), QStringLiteral("history_card_0")));
    const auto tag = brask.waitFor(ProbeMatch::named(QStringLiteral("history_card_label")));
    ASSERT_TRUE(tag);
    EXPECT_TRUE(tag->text.startsWith(QStringLiteral("Card SC-"))) << tag->text.toStdString();
    keep(QStringLiteral("history"));

    // (4) A withdrawal as a non-agent: "not active agent", whose button
    // highlights the agent card.
    ASSERT_NO_FATAL_FAILURE(
        openLink(QStringLiteral("brask://app/open/share?scrollTo=withdraw"), QStringLiteral("withdraw_submit")));
    EXPECT_EQ(ledgerUser("1001").value("score", -1), 1100) << "the gift card cost 15 points, ten to a point";
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("withdraw_submit")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("Only active agents can withdraw."))))
        << brask.probeDump();
    keep(QStringLiteral("withdraw_refused"));
    const auto agentCard = brask.waitFor(ProbeMatch::named(QStringLiteral("agent_card")));
    ASSERT_TRUE(agentCard);
    ASSERT_NO_FATAL_FAILURE(pressDialog());
    // The card scrolls into view, then lights up beside its title.
    const QColor plain = QColor(0xFF313F53);
    EXPECT_TRUE(app::e2e::waitUntil(
        [&] {
            const auto area = brask.waitFor(ProbeMatch::named(QStringLiteral("share_scroll")), 0);
            const auto title = brask.waitFor(ProbeMatch::named(QStringLiteral("agent_status_title")), 0);
            if (!area || !title || !area->rect.contains(title->rect.topLeft()))
                return false;
            const QColor now = brask.screenPixel(QPoint(title->rect.right() + 4, title->rect.center().y()));
            return now.isValid() && now != plain && now != QColor(Qt::white);
        },
        10'000))
        << "the agent card lights up";
    keep(QStringLiteral("agent_highlighted"));

    // Apply: in review, and the agent page opens. The refusal's "withdraw"
    // pop-up covers the window until it closes itself.
    ASSERT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("ad_close")))) << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("agent_button")));
    ASSERT_TRUE(brask.waitForRequest("/api/v3/user/agent/apply"));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("agent_wallet_field")))) << brask.probeDump();
    EXPECT_EQ(ledgerUser("1001").value("agent", Json::object()).value("status", std::string()), "in_review");
    control(QStringLiteral("POST"), QStringLiteral("/agents/state?uid=1001&state=active"));

    // The wallet saved: the fields go in order, as typed.
    ASSERT_NO_FATAL_FAILURE(
        typeInto(QStringLiteral("agent_wallet_field"), QStringLiteral("TAlice0made0up0wallet0address001")));
    keep(QStringLiteral("agent_page"));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("agent_save_button")));
    const auto saved = brask.waitForRequest("/api/v3/user/agent/update");
    ASSERT_TRUE(saved);
    // The page's own fields come first, in order; the common fields follow.
    QStringList keys;
    for (const auto& [key, value] : (*saved)["params"].items())
        keys.append(QString::fromStdString(key));
    EXPECT_EQ(keys.mid(0, 3), (QStringList{"token", "email", "usdt_wallet_address"})) << keys.join(',').toStdString();
    EXPECT_EQ((*saved)["params"].value("usdt_wallet_address", std::string()), "TAlice0made0up0wallet0address001");
    EXPECT_EQ((*saved)["params"].value("email", std::string()), "alice@example.org");
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("agent_save_success_dialog")))) << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(pressDialog());

    // Back at the centre's withdrawal section: the withdrawal goes through.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("agent_withdraw_button")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("withdraw_submit")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("confirm_delete_button")));
    const auto withdrawn = brask.waitForRequest("/api/v3/user/usdt/withdraw");
    ASSERT_TRUE(withdrawn);
    EXPECT_EQ((*withdrawn)["params"].value("option_id", std::string()), "w-50");
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("withdraw_success_dialog")))) << brask.probeDump();
    keep(QStringLiteral("withdrawn"));
    ASSERT_NO_FATAL_FAILURE(pressDialog());
    EXPECT_TRUE(app::e2e::waitUntil([&] { return balance() == QLatin1String("60"); }, 20'000))
        << balance().toStdString();
    EXPECT_EQ(ledgerUser("1001").value("score", -1), 600);
}

}  // namespace
