// The rewards refreshers and actions against testing/backend in-process over
// real HTTPS, read through the backend's request log: the throttles, the
// answers that clear or keep a list, the redeem, withdrawal and card flows
// when the reload after them fails, and the check-in status, asked again on
// a return to the foreground once its refetch time has come.
#include "account_fixture.h"

#include "backend/api_client.h"
#include "backend/session_end.h"
#include "foundation/app_lifecycle.h"
#include "foundation/app_models.h"
#include "foundation/clock.h"
#include "foundation/route_records.h"
#include "rewards/model/rewards_model.h"
#include "rewards/model/rewards_records.h"
#include "store/model/store_model.h"

#include <QStringList>

namespace app {
namespace {

using namespace std::chrono_literals;

// Alice has uid 1001 and is no agent until she applies; bob is an active one. Tests of refusals
// sign in alice, and those that need an agent record sign in bob.
const QString aliceToken = QStringLiteral("test-token-alice-0001");
const QString bobToken = QStringLiteral("test-token-bob-0002");

class RewardsModelTest : public testing::AccountFixture {
protected:
    // The model is made after the base fixture has set itself up, so that it can use what the base
    // provides.
    void SetUp() override
    {
        AccountFixture::SetUp();
        makeModel();
    }
    void TearDown() override
    {
        // The refreshers work on references to the model and the client, so those must not go away
        // under a request that is still running. `key(true)` returns the name of some load whose
        // flag is set, or an empty string when none is left.
        waitUntil([this] { return client->registry().loading.key(true).isEmpty(); });
        AccountFixture::TearDown();
    }
    size_t requestsTo(const std::string& path) const { return backend().logOf(path).size(); }
    // Queues a reply for the next request to `path`. An override serves one request, after which
    // the backend answers by itself again, so a test that needs it twice has to queue it twice.
    void answerWith(const std::string& path, Json data)
    {
        backend::Override override;
        override.data = data.dump();
        backend().server->pushOverride(path, override);
    }
    // Makes the next request to `path` fail as an error. That is different from answerWith with a
    // "fail" status, which arrives as an ordinary reply that refuses.
    void failWith(const std::string& path)
    {
        backend::Override override;
        override.error = R"({"code": 500, "reason": "busy", "message": "try later"})";
        backend().server->pushOverride(path, override);
    }
    // What an action's three callbacks saw, in order.
    struct Outcome {
        // The order matters as much as the content: "done" is expected before "success" or
        // "error". The callbacks hold a pointer to this object, so it has to stay in place until
        // the action has been awaited.
        QStringList steps;
        Json reply;
        QString error;
        RewardsActionCallbacks callbacks()
        {
            return {[this] { steps.append("done"); },
                    [this](std::exception_ptr failure) {
                        steps.append("error");
                        // A failure without a message leaves an empty text, while `steps` still
                        // records the error.
                        error = errorMessageOf(failure).value_or(QString());
                    }};
        }
        RewardsReplyCallback onSuccess()
        {
            return [this](const Json& data) {
                steps.append("success");
                reply = data;
            };
        }
    };
    // Reads the backend's own books, so a test can tell what was really charged from what the
    // model believes. An unknown uid gives a null value.
    Json ledgerUser(const std::string& uid) const
    {
        const Json ledger = Json::parse(backend().server->ledgerSnapshot());
        for (const Json& user : ledger["users"])
            if (user.value("uid", std::string()) == uid)
                return user;
        return Json();
    }
};

TEST_F(RewardsModelTest, AgentStatusIsThrottledByTheCallersInterval)
{
    signInWithToken(bobToken);
    int loaded = 0;
    // The interval belongs to the call and not to the model: the same stamp is too young for 60 s
    // and old enough for 0 ms further down.
    await(refreshAgentStatus(*model, *client, 60s, [&loaded](const std::optional<AgentStatus>&) { ++loaded; }));
    await(refreshAgentStatus(*model, *client, 60s));
    EXPECT_EQ(requestsTo("/api/v3/user/agent/status"), 1u) << "a stamp younger than 60 s";
    ASSERT_TRUE(model->agentStatus());
    EXPECT_EQ(model->agentStatus()->status, "active");
    EXPECT_EQ(model->agentStatus()->email, "bob@example.org") << "an empty e-mail takes the user's";
    EXPECT_EQ(loaded, 1);
    await(refreshAgentStatus(*model, *client, 0ms));
    EXPECT_EQ(requestsTo("/api/v3/user/agent/status"), 2u) << "at age 0 it fetches again";
}

TEST_F(RewardsModelTest, NotActiveAgentClearsTheRecordAndOtherRefusalsKeepIt)
{
    signInWithToken(aliceToken);
    // Starts from a record that is known, so that keeping it and clearing it can be told apart.
    model->setAgentStatus(AgentStatus{.id = "A-9",
                                      .uid = "1001",
                                      .email = "a@x",
                                      .usdt_wallet_address = "W",
                                      .status = "in_review",
                                      .activated_at = ""});
    // Served to the first refresh alone. The second one reaches the backend's own answer for
    // alice.
    answerWith("/api/v3/user/agent/status", Json{{"status", "fail"}, {"reason", "system busy"}});
    // Without an interval there is no throttle. The second call follows at once and still has to
    // fetch, or the record would not be cleared.
    await(refreshAgentStatus(*model, *client, std::nullopt));
    ASSERT_TRUE(model->agentStatus()) << "another reason is a failure and keeps the record";
    await(refreshAgentStatus(*model, *client, std::nullopt));
    EXPECT_FALSE(model->agentStatus()) << "alice is no agent: \"not active agent\" is an answer";
    // The loading flag has to go down after a refusal too, since a flag left up would look like a
    // load still in progress.
    EXPECT_FALSE(client->registry().loading.value("agent_status"));
}

TEST_F(RewardsModelTest, PointsHistoryFetchesEveryTimeButNotWhileInFlight)
{
    signInWithToken(aliceToken);
    await(refreshPointsHistory(*model, *client));
    await(refreshPointsHistory(*model, *client));
    EXPECT_EQ(requestsTo("/api/v3/user/points_history"), 2u) << "the history keeps no stamp";

    backend::Override slow;
    // Holds the answer back long enough for a second call to arrive while the first is in flight.
    slow.delayMs = 300;
    backend().server->pushOverride("/api/v3/user/points_history", slow);
    auto first = refreshPointsHistory(*model, *client);
    // Makes sure that the first call has raised its flag, which is what the second call goes by.
    ASSERT_TRUE(waitUntil([this] { return client->registry().loading.value("share_history"); }));
    await(refreshPointsHistory(*model, *client));
    // The first task is awaited as well, so that it has finished before its result is read and the
    // test ends.
    await(std::move(first));
    // Two from the calls above and one from the slow call; the overlapping one adds none.
    EXPECT_EQ(requestsTo("/api/v3/user/points_history"), 3u) << "a call while one runs returns at once";

    // A reference into the model's list, taken after the last refresh because a refresh replaces
    // the content.
    const Json& history = model->lists().pointsHistory;
    ASSERT_EQ(history.size(), 4u);
    QStringList order;
    for (const Json& entry : history)
        order.append(QString::number(entry.value("id", 0)));
    EXPECT_EQ(order, (QStringList{"2", "4", "1", "3"})) << "newest first, the undated entry last";
    EXPECT_EQ(history[0]["activity"], "history_redeem");
    EXPECT_EQ(history[0]["cardno"], "SC-ALICE-2");
    EXPECT_EQ(history[2]["friend"], "carol") << "a JSON desc's keys join the entry";
}

TEST_F(RewardsModelTest, ARefusedHistoryKeepsTheListAndOneWithoutStatusReads)
{
    signInWithToken(aliceToken);
    await(refreshPointsHistory(*model, *client));
    ASSERT_EQ(model->lists().pointsHistory.size(), 4u);
    // A refusal arrives as a normal reply without a list. Reading it as an empty history would
    // wipe the four entries.
    answerWith("/api/v3/user/points_history", Json{{"status", "fail"}, {"reason", "system busy"}});
    await(refreshPointsHistory(*model, *client));
    EXPECT_EQ(model->lists().pointsHistory.size(), 4u) << "a refusal is no empty history";
    // This reply has no `status` at all, which does not count as a refusal, so its single entry
    // replaces the four.
    answerWith("/api/v3/user/points_history", Json{{"points_histories", Json::array({Json{{"type", "redeem"}}})}});
    await(refreshPointsHistory(*model, *client));
    EXPECT_EQ(model->lists().pointsHistory.size(), 1u);
}

TEST_F(RewardsModelTest, StoreCreditsPutUnusedCardsFirstAndABadElementKeepsTheList)
{
    signInWithToken(aliceToken);
    bool loaded = false;
    await(refreshStoreCredits(*model, *client, std::nullopt, [&loaded] { loaded = true; }));
    EXPECT_TRUE(loaded);
    QStringList states;
    // The order is read after the model has sorted the cards: usable ones first, then used, then
    // expired.
    for (const StoreCredit& card : model->lists().storeCredits)
        states.append(card.state);
    EXPECT_EQ(states, (QStringList{"enable", "used", "expired"}));
    EXPECT_TRUE(model->lists().storeCredits[1].planName.is_object()) << "a JSON-text plan name is a map";

    // The first element is a valid card and the second is the number 3. The answer is taken whole
    // or not at all, so the valid card must not replace the three that are held.
    answerWith("/api/v3/store_credit/get",
               Json{{"status", "ok"}, {"credits", Json::array({Json{{"number", "N"}}, 3})}});
    await(refreshStoreCredits(*model, *client));
    EXPECT_EQ(model->lists().storeCredits.size(), 3u) << "an element that is no map fails the refresh";
    EXPECT_FALSE(client->registry().loading.value("store_credits"));
}

TEST_F(RewardsModelTest, WithdrawalOptionsAreThrottledAndKeepServerOrder)
{
    signInWithToken(bobToken);
    await(refreshWithdrawalOptions(*model, *client, 60s));
    await(refreshWithdrawalOptions(*model, *client, 60s));
    // Two calls within 60 s make one request, as with the agent status.
    EXPECT_EQ(requestsTo("/api/v3/user/usdt/withdrawal-options"), 1u);
    const QList<WithdrawalOption>& options = model->lists().withdrawalOptions;
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[0].id, "w-50");
    EXPECT_EQ(options[1].amount, 70);
}

TEST_F(RewardsModelTest, RedeemingForAFriendSkipsTheReloadAndForAPassReloadsFirst)
{
    signInWithToken(aliceToken);
    // Drops what was logged before the redeem, so that the counts of user reloads below belong to
    // the two redeems alone.
    backend().server->clearRequestLog();
    Outcome card;
    await(redeemPoints(*model, *client, "301", "store_credit", card.onSuccess(), card.callbacks()));
    EXPECT_EQ(card.steps, (QStringList{"done", "success"}));
    EXPECT_EQ(requestsTo("/api/v3/user/get"), 0u) << "the card path does not reload the user";
    ASSERT_TRUE(card.reply.contains("cardno"));
    EXPECT_EQ(card.reply["card"]["number"], card.reply["cardno"]);
    // Alice starts with 1115 points, and 1115 - 15 = 1100. The figure comes from the ledger
    // because this path leaves the model's user as it was.
    EXPECT_EQ(ledgerUser("1001")["score"], 1100) << "a price entry of 150 points costs 15 (ten to a point)";

    Outcome pass;
    // The same plan redeemed for alice herself. Her own pass and balance change, so the user is
    // fetched again before success is reported.
    await(redeemPoints(*model, *client, "301", "plan", pass.onSuccess(), pass.callbacks()));
    EXPECT_EQ(pass.steps, (QStringList{"done", "success"}));
    EXPECT_EQ(requestsTo("/api/v3/user/get"), 1u);
    EXPECT_EQ(backend().log().back()["path"], "/api/v3/user/get") << "the balance is reloaded before the dialog";
}

TEST_F(RewardsModelTest, AnAcceptedActionStaysASuccessWhenTheReloadFails)
{
    signInWithToken(aliceToken);
    // Queued after the sign-in, so that the failure is still waiting when the redeem reloads the
    // user.
    failWith("/api/v3/user/get");
    Outcome pass;
    await(redeemPoints(*model, *client, "301", "plan", pass.onSuccess(), pass.callbacks()));
    EXPECT_EQ(pass.steps, (QStringList{"done", "success"})) << "no \"redeem_failed\" for points already spent";

    // The override of the step before has been used up, so each action gets its own failing
    // reload.
    failWith("/api/v3/user/get");
    // Alice is no agent, and the backend would refuse her withdrawal. The prepared answer accepts
    // it, so that the flow gets as far as the reload.
    answerWith("/api/v3/user/usdt/withdraw", Json{{"status", "ok"}});
    Outcome withdrawal;
    await(withdrawUsdt(*model, *client, "w-50", withdrawal.onSuccess(), withdrawal.callbacks()));
    EXPECT_EQ(withdrawal.steps, (QStringList{"done", "success"})) << "one dialog: the success";

    failWith("/api/v3/user/get");
    // The store model is put together by hand with the same client. The token is asked from the
    // rewards model on each call, and there is no session end to report to.
    StoreModelServices services;
    services.client = client;
    services.token = [this] { return model->token(); };
    services.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
    StoreModel store(std::move(services));
    QStringList steps;
    // Here the callbacks come in another order, error, done, success, and are passed one by one
    // instead of as a pair.
    await(store.redeemCard(
        *model, "GIFT-0001", [&steps](std::exception_ptr) { steps.append("error"); },
        [&steps] { steps.append("done"); }, [&steps](const Json&) { steps.append("success"); }));
    EXPECT_EQ(steps, (QStringList{"done", "success"}));
    bool used = false;
    const Json ledger = Json::parse(backend().server->ledgerSnapshot());
    // The card has to be marked as used by alice in the backend's ledger, which proves that the
    // redeem itself took place although the reload failed.
    for (const Json& held : ledger["cards"])
        used = used || (held["number"] == "GIFT-0001" && held["redeemer"] == "1001" && held["state"] == "used");
    EXPECT_TRUE(used);
}

TEST_F(RewardsModelTest, RefusedActionsReportTheirReasons)
{
    signInWithToken(aliceToken);
    struct Case {
        const char* name;
        // Takes the outcome as a parameter, so that each row writes to the fresh one made in the
        // loop.
        std::function<QCoro::Task<>(Outcome&)> action;
        QString error;
    };
    const Case cases[] = {
        {"too few points",
         [this](Outcome& o) { return redeemPoints(*model, *client, "302", "plan", o.onSuccess(), o.callbacks()); },
         "not enough score"},
        {"no agent", [this](Outcome& o) { return withdrawUsdt(*model, *client, "w-50", o.onSuccess(), o.callbacks()); },
         "not active agent"},
        {"update without agent",
         [this](Outcome& o) { return updateAgentInfo(*model, *client, "a@x", "W", {}, o.callbacks()); },
         "not_active_agent_msg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        await(c.action(outcome));
        // "done" comes first on a failure too, so a page can end its busy state before it shows
        // the reason.
        EXPECT_EQ(outcome.steps, (QStringList{"done", "error"}));
        EXPECT_EQ(outcome.error, translated(c.error));
    }
    // Plan 301 is one that alice can afford, so the refusal comes from the prepared answer, which
    // names no reason. The user still gets a general text instead of an empty dialog.
    answerWith("/api/v3/points/redeem", Json{{"status", "fail"}});
    Outcome bare;
    await(redeemPoints(*model, *client, "301", "plan", bare.onSuccess(), bare.callbacks()));
    EXPECT_EQ(bare.error, translated("unexpected_error")) << "a refusal without a reason";
}

TEST_F(RewardsModelTest, ApplyingMakesTheUserAnAgentInReview)
{
    signInWithToken(aliceToken);
    std::optional<AgentStatus> answered;
    Outcome outcome;
    await(applyForAgent(
        *model, *client, [&](const std::optional<AgentStatus>& agent) { answered = agent; }, outcome.callbacks()));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, "in_review");
    // The callback and the model have to hold the same record, so a page may read either.
    EXPECT_EQ(model->agentStatus(), answered);
    // Success goes to the action's own callback with the agent record, which is why no "success"
    // step is listed here.
    EXPECT_EQ(outcome.steps, (QStringList{"done"}));
}

TEST_F(RewardsModelTest, CheckinStatusLandsOnTheUserWithoutCheckingIn)
{
    signInWithToken(aliceToken);
    client->markFetched(QStringLiteral("checkin_stat"), true);
    await(refreshCheckinStatus(*model, *client));
    ASSERT_EQ(requestsTo("/api/v3/user/checkin"), 1u);
    // `skip_checkin` asks for the state without checking in. Merely opening the app must not use
    // up a check-in.
    EXPECT_EQ(backend().logOf("/api/v3/user/checkin")[0]["params"]["skip_checkin"], true);
    EXPECT_EQ(model->current()->checkedInCount, 0);
    EXPECT_EQ(model->current()->checkInLimit, 5);
    // The answer also sets the time at which the status is worth asking for again, which the
    // foreground test below works with.
    EXPECT_TRUE(model->checkinRefetchTime());
    await(refreshCheckinStatus(*model, *client));
    EXPECT_EQ(requestsTo("/api/v3/user/checkin"), 1u) << "at most once a second";
    // The ledger confirms that no check-in was recorded.
    EXPECT_TRUE(Json::parse(backend().server->ledgerSnapshot())["checkins"].empty());
}

TEST_F(RewardsModelTest, AnAcceptedCheckinIsASuccessEvenWhenTheReloadFails)
{
    signInWithToken(aliceToken);
    failWith("/api/v3/user/get");
    Outcome accepted;
    await(checkIn(*model, *client, accepted.onSuccess(), accepted.callbacks()));
    EXPECT_EQ(accepted.steps, (QStringList{"done", "success"})) << "counted once, so no failure dialog";
    EXPECT_EQ(accepted.reply["current_user_checkin_count"], 1);
    // The same address serves both purposes, and here the flag is false, which makes it a real
    // check-in.
    EXPECT_EQ(backend().logOf("/api/v3/user/checkin").back()["params"]["skip_checkin"], false);

    // A second check-in straight after the first is refused, and a refusal is an error, unlike the
    // failed reload above.
    Outcome again;
    await(checkIn(*model, *client, again.onSuccess(), again.callbacks()));
    EXPECT_EQ(again.steps, (QStringList{"done", "error"}));
}

TEST(CheckinRefetchTest, AReturnToTheForegroundAsksAgainOnceTheTimeHasCome)
{
    // A clock that stands still makes the limits exact: "due this very moment" would already have
    // passed with a running one.
    struct FixedClock final : Clock {
        QDateTime now() const override { return QDateTime(QDate(2024, 5, 1), QTime(12, 0)); }
    } clock;
    const QDateTime now = clock.now();
    struct Case {
        const char* name;
        std::optional<QDateTime> refetch;
        const char* from;
        const char* to;
        int refreshes;
    };
    // A refetch time equal to now counts as due, and one second later does not. Coming from
    // paused, hidden or inactive makes no difference, but the change has to end in "resumed".
    // Without a time nothing is asked.
    const Case cases[] = {
        {"due, back from the background", now.addSecs(-60), "paused", "resumed", 1},
        {"due, from a hidden window", now.addSecs(-60), "hidden", "resumed", 1},
        {"due this very moment", now, "inactive", "resumed", 1},
        {"due in a second", now.addSecs(1), "paused", "resumed", 0},
        {"not yet due", now.addSecs(3600), "paused", "resumed", 0},
        {"no time", std::nullopt, "paused", "resumed", 0},
        {"due, but not to the foreground", now.addSecs(-60), "resumed", "inactive", 0},
    };
    AppLifecycle lifecycle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the starting state before anything follows the lifecycle, so that this change
        // cannot be counted.
        lifecycle.setState(QString::fromLatin1(c.from));
        int refreshes = 0;
        // Declared outside the inner block, as is the counter, because the callbacks refer to both
        // and the owner must go first.
        std::optional<QDateTime> refetch;
        {
            QObject owner;
            // The follower lives as long as `owner`. The time is passed as a function, so it is
            // read when the state changes and not when following begins.
            followCheckinRefetch(
                &owner, lifecycle, [&refetch] { return refetch; }, [&refreshes] { ++refreshes; }, clock);
            // Set after following has begun: a time copied at the start would still be empty here,
            // and the due cases would fail.
            refetch = c.refetch;
            lifecycle.setState(QString::fromLatin1(c.to));
            EXPECT_EQ(refreshes, c.refreshes);
        }
        // Another return to the foreground with the same time. In the due cases a follower that
        // outlived its owner would raise the count to 2.
        lifecycle.setState(QStringLiteral("paused"));
        lifecycle.setState(QStringLiteral("resumed"));
        EXPECT_EQ(refreshes, c.refreshes) << "nothing once its owner is gone";
    }
}

}  // namespace
}  // namespace app
