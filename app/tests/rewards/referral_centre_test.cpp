// The referral centre on a real app root over testing/backend in-process
// (real HTTPS), read through the backend's request log: the withdrawal
// switch, the loads per user, the agent highlight and the sections, the
// checks before a redeem or a withdrawal with their reason dialogs and
// where those lead, a store-credit redeem that opens its card, and the
// agent rules for an agent.
#include "account/agent_status.h"
#include "foundation/route_extras.h"
#include "foundation/route_records.h"
#include "rewards/pages/agent_page.h"
#include "rewards/pages/referral_centre.h"
#include "rewards/pages/referral_texts.h"

#include "rewards_pages_fixture.h"

#include "backend/config_service.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>

#include <vector>

namespace app::testing {
namespace {

// Bob has uid 1002 and is an active agent, so signing him in changes the share code, the agent
// status and the rules tab at once.
const QString bobToken = QStringLiteral("test-token-bob-0002");

class ReferralCentreTest : public RewardsPagesTest {
protected:
    // The result can be null when the page did not come up, so a caller checks it before use.
    // `extra` travels with the route, for example `scrollTo` to name a section.
    ReferralCentre* openCentre(QVariantMap extra = {})
    {
        return openPage<ReferralCentre>(QStringLiteral("share"), extra);
    }

    // Replaces the lookup behind `configValues`. The lambda keeps its own copy of the object, so a
    // temporary may be passed. A key that is absent gives nullopt, which is how a missing setting
    // is told from one that is present. Call it before the page is built when the page's first
    // state depends on the setting.
    void useConfig(Json config)
    {
        configValues = [config](const QString& key) -> std::optional<Json> {
            return config.contains(key.toStdString()) ? std::optional<Json>(config[key.toStdString()]) : std::nullopt;
        };
    }
    // Changes the balance on the client's side alone: the backend's ledger is not told. Somebody
    // has to be signed in, since the current user is dereferenced. The copy is stored first and
    // the listeners told afterwards, so they read the new points.
    void setPoints(int points)
    {
        User changed = *user->current();
        changed.point = points;
        user->setUser(changed);
        user->notifyListeners();
    }
    // Runs the refresh to its end before returning, but what the page loads because of the new
    // user may still be under way. Callers wait for those requests themselves.
    void signIn(const QString& token)
    {
        RefreshUserOptions options;
        options.token = token;
        run(user->refreshUser(std::move(options)));
    }
    // The main button of the dialog on top: its action when it has one.
    void pressMain()
    {
        // The list runs from the lowest overlay to the topmost, so `last()` is the dialog a person
        // could press.
        const QList<ModalOverlay*> shown = ModalOverlay::openOn(root.get());
        ASSERT_FALSE(shown.isEmpty());
        // A message popup and a confirmation name their main button differently. The popup's name
        // is tried first, then the confirmation's.
        QPushButton* main = shown.last()->findChild<QPushButton*>(QStringLiteral("popup_dismiss_button"));
        if (!main)
            main = shown.last()->findChild<QPushButton*>(QStringLiteral("confirm_delete_button"));
        // A failed ASSERT leaves this helper but not the test that called it, which is why the
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(main, nullptr);
        main->click();
        // Waits until no overlay at all is open, so the next dialog a test finds is a new one and
        // not this one still closing.
        ASSERT_TRUE(waitUntil([this] { return ModalOverlay::openOn(root.get()).isEmpty(); }));
    }
    // Chooses the plan `pid` in the redeem form's list, as a person would.
    static void choosePlan(ReferralCentre* page, const char* pid)
    {
        // Until the plans have arrived there is no selection to dereference below and no row to go
        // through.
        ASSERT_TRUE(waitUntil([page] { return page->selectedPlan().has_value(); }));
        auto* list = page->findChild<QComboBox*>("plan_select");
        // Qt emits `activated` for a choice made by a person and not for setCurrentIndex, so the
        // signal is sent by hand. The rows are tried from the top until the page reports the
        // wanted plan. If it is selected already, nothing is emitted.
        for (int row = 0; row < list->count() && page->selectedPlan()->pid != QLatin1String(pid); ++row)
            Q_EMIT list->activated(row);
        // Catches a `pid` that no row led to, since the loop then simply runs out of rows.
        ASSERT_EQ(page->selectedPlan()->pid, QLatin1String(pid));
    }
    bool hasPopup() const { return !ModalOverlay::openOn(root.get()).isEmpty(); }
    // Looks the text up through the same first-of-these-keys rule and the same locale as the app,
    // so an expectation holds whichever of the keys has a text.
    static QString firstOf(const QStringList& keys) { return translateFirstOf(AppModels::instance().locale(), keys); }
};

TEST_F(ReferralCentreTest, TheFeatureSettingSwitchesWithdrawal)
{
    struct Case {
        const char* name;
        // Nullopt stands for a setting that is not configured at all, as opposed to one with an
        // odd value.
        std::optional<Json> value;
        bool enabled;
    };
    // The setting may come as a map, as JSON text or as a plain word. Withdrawal stays on when the
    // setting or its `withdraw` entry is missing, but text that cannot be read, such as
    // "{withdraw", turns it off. "ON" shows that upper case is accepted.
    const Case cases[] = {
        {"object text, off", Json(R"({"withdraw":"false"})"), false},
        {"map without withdraw", Json{{"poster", true}}, true},
        {"plain 0", Json("0"), false},
        {"plain on", Json("ON"), true},
        {"text that is not JSON", Json("{withdraw"), false},
        {"missing", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing case becomes an empty object, so the lookup returns nullopt for this key as
        // it does for the others.
        useConfig(c.value ? Json{{"agent_feature_status", *c.value}} : Json::object());
        EXPECT_EQ(withdrawEnabledSetting(configValues), c.enabled);
        // Both pages are built anew for each case and examined straight away, without an event
        // loop in between: the switch has to take effect while they are constructed.
        ReferralCentre page(pageServices(), std::nullopt, nullptr, root->context());
        // With withdrawal on there are two tabs, redeem and withdraw. With it off a single tab
        // remains.
        EXPECT_EQ(page.findChild<QTabBar*>("points_tabs")->count(), c.enabled ? 2 : 1);
        AgentPage agent(pageServices(), false, nullptr, root->context());
        // findChild also returns hidden widgets, so a null result means that the button was not
        // created, not merely that it is out of sight.
        EXPECT_EQ(agent.findChild<QPushButton*>("agent_withdraw_button") != nullptr, c.enabled);
        // The share button is there in both states, which shows that the switch removes the
        // withdrawal and not the whole row of actions.
        EXPECT_NE(agent.findChild<QPushButton*>("agent_share_button"), nullptr);
    }
}

TEST_F(ReferralCentreTest, LoadsPerUser)
{
    // Set before the page opens, because the link and its QR code are built from it.
    useConfig(Json{{"referral_link", "https://www.example.org/r"}});
    ReferralCentre* page = openCentre();
    ASSERT_NE(page, nullptr);
    // The two lists arrive in separate answers, so the test waits for a selection from each before
    // it counts requests or reads the initial choices.
    ASSERT_TRUE(
        waitUntil([page] { return page->selectedWithdrawalOption().has_value() && page->selectedPlan().has_value(); }));
    EXPECT_EQ(backend().logOf("/api/v3/user/agent/status").size(), 1u);
    EXPECT_EQ(backend().logOf("/api/v3/user/usdt/withdrawal-options").size(), 1u);
    EXPECT_EQ(page->selectedWithdrawalOption()->id, "w-50") << "the first option is the initial choice";
    // The balance comes from the user model, so the page and the model have to agree without a
    // further request.
    EXPECT_EQ(page->pointsBalance(), user->current()->point);
    EXPECT_EQ(page->findChild<QLabel*>("share_code")->text(), "1001");
    EXPECT_NE(page->findChild<QLabel*>("share_qr_code"), nullptr);
    // The user's uid is appended to the configured link as the query `u`: ".../r" becomes
    // ".../r?u=1001" for uid 1001.
    EXPECT_EQ(page->referralLinkText(), "https://www.example.org/r?u=1001");
    EXPECT_EQ(page->findChild<QLabel*>("agent_status_title")->text(), text("agent_inactive_title"));

    // The same user again: nothing is fetched.
    user->notifyListeners();
    // Gives queued work a chance to run before the count. Without it a request that the
    // notification had merely scheduled would be missed.
    QCoreApplication::processEvents();
    EXPECT_EQ(backend().logOf("/api/v3/user/agent/status").size(), 1u);

    // Another user: everything again at once, and bob is an active agent
    // whose agent rules come up once.
    signIn(bobToken);
    // The count is cumulative: one request for the first user and one for bob.
    ASSERT_TRUE(waitUntil([this] { return backend().logOf("/api/v3/user/agent/status").size() == 2; }));
    // Tab 1 holds the agent rules. The page can switch to it once bob's status has come back as
    // active, so the checks of the agent card below rely on this wait.
    ASSERT_TRUE(waitUntil([page] { return page->rulesTabIndex() == 1; }));
    EXPECT_EQ(backend().logOf("/api/v3/user/usdt/withdrawal-options").size(), 2u);
    EXPECT_EQ(page->findChild<QLabel*>("agent_status_title")->text(), text("agent_active_title"));
    EXPECT_EQ(page->findChild<QLabel*>("share_code")->text(), "1002");
    // Goes back to the normal rules as a person would, then notifies again for the same user. If
    // each notification chose the agent rules anew, the reader would be thrown off the chosen tab.
    page->findChild<QTabBar*>("rules_tabs")->setCurrentIndex(0);
    user->notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_EQ(page->rulesTabIndex(), 0) << "choosing the normal rules stays";

    // Signed out: no QR block, no balance, the inactive status.
    user->setUser(std::nullopt);
    user->notifyListeners();
    // isHidden reports whether the block itself was hidden, whereas isVisible would also be false
    // because of a hidden parent.
    ASSERT_TRUE(waitUntil([page] { return page->findChild<QFrame*>("share_qr_block")->isHidden(); }));
    EXPECT_EQ(page->findChild<QLabel*>("points_balance")->text(), "0");
    EXPECT_EQ(page->findChild<QLabel*>("agent_status_title")->text(), text("agent_inactive_title"));
    EXPECT_EQ(backend().logOf("/api/v3/user/agent/status").size(), 2u) << "a signed-out page loads only the plans";
}

TEST_F(ReferralCentreTest, SectionsAndTheAgentHighlight)
{
    struct Case {
        const char* scrollTo;
        int pointsTab;
        bool highlight;
    };
    // "withdraw" selects points tab 1 and "agent" lights up the agent card on tab 0. A name the
    // page does not know leaves the first tab and no highlight, and the page still opens.
    const Case cases[] = {
        {"agent", 0, true},
        {"withdraw", 1, false},
        {"elsewhere", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scrollTo);
        // Leaves the centre of the case before, so that each section name is handed over with an
        // opening of its own.
        root->router().go(QStringLiteral("home"));
        ReferralCentre* page = openCentre({{"scrollTo", c.scrollTo}});
        ASSERT_NE(page, nullptr);
        if (c.highlight) {
            // The highlight is temporary, so it has to be caught while it is on. The scroll
            // position is read in between: a value above 0 shows that the page moved down to the
            // card. Then the highlight must go out by itself.
            ASSERT_TRUE(waitUntil([page] { return page->agentHighlighted(); }));
            EXPECT_GT(page->findChild<QScrollArea*>("share_scroll")->verticalScrollBar()->value(), 0);
            EXPECT_TRUE(waitUntil([page] { return !page->agentHighlighted(); })) << "the highlight ends after 1.2 s";
        }
        // The tab may be chosen after the page is already shown, hence a wait instead of a direct
        // comparison.
        EXPECT_TRUE(waitUntil([page, &c] { return page->pointsTabIndex() == c.pointsTab; }));
        // isVisible takes the parents into account, so it tells whether the form can really be
        // seen with the chosen tab.
        EXPECT_EQ(page->findChild<QWidget*>("withdraw_form")->isVisible(), c.pointsTab == 1);
    }
}

TEST_F(ReferralCentreTest, WithdrawChecksInOrder)
{
    // Fills in just the status and the wallet address and leaves the other fields at their
    // defaults.
    const auto agent = [](const char* status, const char* wallet) {
        AgentStatus record;
        record.status = QString::fromLatin1(status);
        record.usdt_wallet_address = QString::fromLatin1(wallet);
        return std::optional<AgentStatus>(record);
    };
    struct Case {
        const char* name;
        std::optional<AgentStatus> agent;
        int balance;
        // Nullopt means that the withdrawal is not refused.
        std::optional<QString> reason;
    };
    // The rows fix the order of the checks: agent status, then points, then wallet. The third row
    // breaks two rules, with 49 points against 50 and a blank wallet, and the points are what is
    // reported. A wallet of spaces and tabs counts as blank.
    const Case cases[] = {
        {"no record", std::nullopt, 500, "not active agent"},
        {"in review", agent("in_review", "T1"), 500, "not active agent"},
        {"too few points before the wallet", agent("active", " "), 49, "not enough score"},
        {"blank wallet", agent("active", " \t"), 50, "invalid withdrawal info"},
        {"ready", agent("active", "T1"), 50, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the number of points the withdrawal costs. Having exactly that many
        // is enough: 50 against 50 passes, 49 is refused.
        EXPECT_EQ(withdrawRefusal(c.agent, c.balance, 50), c.reason);
    }
}

TEST_F(ReferralCentreTest, ReasonDialogsLeadOn)
{
    ReferralCentre* page = openCentre();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([this] { return !client->registry().loading.value("agent_status", false); }));
    struct Case {
        const char* reason;
        QStringList texts;
        // True where the main button leads somewhere. The dialog then needs a second way out that
        // leads nowhere, which is the close icon.
        bool action;
    };
    // A reason without a text of its own, such as "wallet locked", is shown as it came, under the
    // general title and without an action. The wallet row has to stay last: its action pushes the
    // agent page over the centre, and the checks after the loop start from there.
    const Case cases[] = {
        {"not active agent", {text("withdraw_failed"), text("not_active_agent_msg")}, true},
        {"not enough score",
         {text("point_insufficient_title"), firstOf({"withdraw_point_insufficient_msg", "point_insufficient_msg"})},
         false},
        {"not qualified", {text("withdraw_failed"), text("not_qualified_msg")}, true},
        {"wallet locked", {text("withdraw_failed"), "wallet locked"}, false},
        {"invalid withdrawal info", {text("withdraw_failed"), text("invalid_withdrawal_info_msg")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Started detached so that the test can go on and press the button of the dialog that this
        // task shows.
        startDetached(page->showWithdrawError(QString::fromLatin1(c.reason)), QStringLiteral("test"));
        ASSERT_TRUE(waitUntil([this] { return hasPopup(); }));
        EXPECT_EQ(dialogTexts(), c.texts);
        const bool closeIcon =
            ModalOverlay::openOn(root.get()).last()->findChild<QPushButton*>("popup_close_button") != nullptr;
        EXPECT_EQ(closeIcon, c.action) << "an action label comes with the close icon";
        // Closes the dialog before the next round, so that the popup found there belongs to the
        // next reason. For the rows with an action this press also triggers it.
        ASSERT_NO_FATAL_FAILURE(pressMain());
    }
    // Where the actions led: the agent card highlighted, the agent rules
    // chosen, and last the agent page pushed for a section.
    EXPECT_TRUE(waitUntil([page] { return page->rulesTabIndex() == 1; })) << page->rulesTabIndex();
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("agentPage"); }));
    auto* agent = qobject_cast<AgentPage*>(root->currentPage());
    ASSERT_NE(agent, nullptr);
    // The agent page does not withdraw by itself. Its button returns to the page below with the
    // name of the section to show.
    agent->findChild<QPushButton*>("agent_withdraw_button")->click();
    // Compares pointers: it has to be the same centre as before, uncovered again, and not a second
    // one pushed on top.
    ASSERT_TRUE(waitUntil([this, page] { return root->currentPage() == page; }));
    EXPECT_TRUE(waitUntil([page] { return page->pointsTabIndex() == 1; })) << "the agent page hands back \"withdraw\"";
}

TEST_F(ReferralCentreTest, ARefusedRedeemOrApplicationShowsItsReason)
{
    struct Case {
        const char* name;
        // The two functions that build a dialog have the same signature, so one table and one loop
        // cover both.
        ReasonDialog (*dialog)(const QString&);
        const char* reason;
        FailureKind kind;
        QString title;
        QString message;
    };
    // The shortfall messages are parameters because they alone depend on which texts are loaded.
    // The other rows stay the same: "invalid withdrawal info" has a text of its own for an
    // application but is shown raw for a redeem, and "Not Enough Score" in different case is not
    // taken for the known reason.
    const auto cases = [](const QString& redeemShort, const QString& applyShort) {
        return std::vector<Case>{
            {"redeem, short", &redeemFailureDialog, "not enough score", FailureKind::warning, "Not enough points",
             redeemShort},
            {"redeem, other", &redeemFailureDialog, "plan unavailable", FailureKind::error, "Redeem failed",
             "plan unavailable"},
            {"redeem, no wallet", &redeemFailureDialog, "invalid withdrawal info", FailureKind::error, "Redeem failed",
             "invalid withdrawal info"},
            {"apply, short", &agentApplyFailureDialog, "not enough score", FailureKind::warning, "Not enough points",
             applyShort},
            {"apply, no wallet", &agentApplyFailureDialog, "invalid withdrawal info", FailureKind::error,
             "Application failed", "Add your USDT wallet address on the agent page first."},
            {"apply, other", &agentApplyFailureDialog, "Not Enough Score", FailureKind::error, "Application failed",
             "Not Enough Score"},
        };
    };
    const auto check = [](const std::vector<Case>& table) {
        for (const Case& c : table) {
            SCOPED_TRACE(c.name);
            const ReasonDialog shown = c.dialog(QString::fromLatin1(c.reason));
            // A shortfall is a warning, since nothing went wrong, while the other reasons in the
            // table are errors.
            EXPECT_EQ(shown.kind, c.kind);
            EXPECT_EQ(shown.dialog.title, c.title);
            EXPECT_EQ(shown.dialog.message, c.message);
            EXPECT_FALSE(shown.dialog.actionLabel.has_value()) << "these dialogs lead nowhere";
            EXPECT_EQ(shown.action, ReasonAction::none);
        }
    };
    const QString general = QStringLiteral("You do not have enough points for this.");
    {
        SCOPED_TRACE("the built-in texts: the general shortfall message");
        // With neither form's own message loaded, both fall back to the general one. This pass has
        // to come before the merge below, which adds the specific keys to the shared locale.
        check(cases(general, general));
    }
    // Adds the two specific messages to the English table, where the dialogs look before they fall
    // back to the general text.
    AppModels::instance().locale().mergeTable(
        QStringLiteral("en"),
        {{QStringLiteral("redeem_point_insufficient_msg"), QStringLiteral("Redeem short")},
         {QStringLiteral("agent_point_insufficient_msg"), QStringLiteral("Apply short")}});
    SCOPED_TRACE("fetched texts with a message of each form's own");
    check(cases(QStringLiteral("Redeem short"), QStringLiteral("Apply short")));
}

TEST_F(ReferralCentreTest, ARedeemCostsATenthOfThePlansPoints)
{
    PlanRecord plan;
    plan.price = Json{{"points", "155"}};
    // A tenth of 155 is 15.5, and the fraction is dropped.
    EXPECT_EQ(planPointsCost(plan), 15);
    // The record has no name, device or count, so the label is expected with empty texts and "0".
    // The points shown are the cost of 15 and not the 155 of the price entry.
    EXPECT_EQ(planOptionLabel(plan),
              translateKey(AppModels::instance().locale(), "plan_select_option", std::nullopt, nullptr,
                           Json{{"name", ""}, {"device", ""}, {"count", "0"}, {"points", "15 points"}}));
    // A plan priced in money alone has no points entry and costs 0 points.
    plan.price = Json{{"rmb", 3}};
    EXPECT_EQ(planPointsCost(plan), 0);

    // Plan 301 costs 15: a balance of 15 is enough, 14 is not.
    ReferralCentre* page = openCentre();
    ASSERT_TRUE(waitUntil([page] { return page->selectedPlan().has_value(); }));
    EXPECT_EQ(page->selectedPlan()->pid, "303") << "the first points plan is the initial choice";
    ASSERT_NO_FATAL_FAILURE(choosePlan(page, "301"));
    struct Case {
        int balance;
        QString title;
    };
    // The two balances lie on either side of the cost of 15: with 15 the confirmation comes up,
    // with 14 the shortfall message does.
    const Case cases[] = {
        {15, text("redeem_confirmation_title")},
        {14, text("point_insufficient_title")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.balance);
        // The page compares the cost with the user's points when the button is pressed, so
        // changing the model is enough to move between the two cases.
        setPoints(c.balance);
        page->findChild<QPushButton*>("redeem_pass")->click();
        ASSERT_TRUE(waitUntil([this] { return hasPopup(); }));
        const QList<ModalOverlay*> shown = ModalOverlay::openOn(root.get());
        const QList<QLabel*> labels = shown.last()->findChildren<QLabel*>();
        EXPECT_TRUE(
            std::any_of(labels.begin(), labels.end(), [&c](QLabel* label) { return label->text() == c.title; }));
        const QList<QPushButton*> buttons = shown.last()->findChildren<QPushButton*>();
        // The confirmation is left through its cancel button and the message through its dismiss
        // button. The confirming button is deliberately not taken, because it would send the
        // redeem.
        QPushButton* dismiss = nullptr;
        for (QPushButton* candidate : buttons)
            if (candidate->objectName() == "confirm_cancel_button" || candidate->objectName() == "popup_dismiss_button")
                dismiss = candidate;
        ASSERT_NE(dismiss, nullptr);
        dismiss->click();
        ASSERT_TRUE(waitUntil([this] { return !hasPopup(); }));
    }
    // Neither the cancelled confirmation nor the shortfall may have sent anything.
    EXPECT_TRUE(backend().logOf("/api/v3/points/redeem").empty());
}

TEST_F(ReferralCentreTest, AGiftCardRedeemOpensItsCard)
{
    ReferralCentre* page = openCentre();
    // The free plan, so that the ledger's balance does not matter.
    ASSERT_NO_FATAL_FAILURE(choosePlan(page, "303"));
    // The same selected plan can be redeemed for a friend or for oneself. This button asks for a
    // gift card, which the `store_credit` method in the request confirms.
    page->findChild<QPushButton*>("send_to_friend")->click();
    ASSERT_TRUE(waitUntil([this] { return hasPopup(); }));
    auto* confirm = ModalOverlay::openOn(root.get()).last()->findChild<QPushButton*>("confirm_delete_button");
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    // An open popup alone would not do, since the confirmation may still be up. The wait looks for
    // the success dialog by its name.
    ASSERT_TRUE(waitUntil([this] {
        return hasPopup() && ModalOverlay::openOn(root.get()).last()->findChild<QWidget*>("redeem_success_dialog");
    }));
    // The page has to be usable again by the time the dialog is shown, not just after it is
    // closed.
    EXPECT_FALSE(page->busy());
    const auto sent = backend().logOf("/api/v3/points/redeem");
    // An ASSERT, because the first entry is read right below. It also catches a redeem sent twice.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["redeem_method"], "store_credit");
    EXPECT_EQ(sent[0]["params"]["pid"], "303");
    EXPECT_TRUE(backend().logOf("/api/v3/user/get").empty()) << "a gift card reloads no user";
    ASSERT_NO_FATAL_FAILURE(pressMain());
    ASSERT_TRUE(waitUntil([this] { return root->router().top().name == QLatin1String("giftCode"); }));
    // The route holds its extra in encoded form, so it is decoded before the card can be read.
    const QVariantMap extra = decodeRouteExtra(root->router().top().extra).toMap();
    EXPECT_FALSE(extra.value("card_no").toString().isEmpty());
    // The extra carries the card number and the whole card record, and both have to name the same
    // card.
    EXPECT_EQ(extra.value("card").value<StoreCredit>().number, extra.value("card_no").toString());
}

}  // namespace
}  // namespace app::testing
