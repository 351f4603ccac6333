// The store model against testing/backend in-process over real HTTPS: the
// plan throttle per kind and language, the reload after a language change,
// malformed replies, the reason tables of every request, the older API
// mode, the one payment at a time and the user's coupon lists.
#include "account/access_model.h"
#include "account/user_model.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "store/model/payment_requests.h"
#include "store/model/store_model.h"

#include "backend_fixture.h"

namespace app {
namespace {

const QString aliceToken = QStringLiteral("test-token-alice-0001");

class StoreModelTest : public testing::BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        // The English table is read from the source tree, so the expected texts below can be named
        // by their key instead of being spelled out.
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        StoreModelServices services;
        services.client = client;
        services.appContext = appContext();
        // The token is asked for through a function and not copied in, so a test can change the
        // member later and the same store pays with the new one.
        services.token = [this] { return token; };
        services.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        store = std::make_unique<StoreModel>(std::move(services));
    }
    void TearDown() override
    {
        // A running load or payment still works on the store, so both flags must fall before the
        // store is destroyed, and the store must go before the fixture takes the backend down.
        waitUntil([this] { return !store->isLoading() && !store->isPaying(); });
        store.reset();
        // Some tests switch the context to Chinese. English is put back so that the next test
        // starts from the language its expectations assume.
        appContext()->setLanguageCode(QStringLiteral("en"));
        BackendFixture::TearDown();
    }
    // Answers just the key "api_version" and leaves the others unset. The mode is captured by
    // value because the function outlives this call. It takes effect on a store that SetUp() has
    // already built.
    void useApiMode(const QString& mode)
    {
        configValues = [mode](const QString& key) -> std::optional<Json> {
            if (key == QLatin1String("api_version"))
                return Json(mode.toStdString());
            return std::nullopt;
        };
    }
    size_t requestsTo(const std::string& path) const { return backend().logOf(path).size(); }
    // Queues one canned reply for the path. The data travels as text inside the reply, hence the
    // dump(). A test that sends several requests pushes one reply for each that should be canned.
    void answerWith(const std::string& path, Json data)
    {
        backend::Override override;
        override.data = data.dump();
        backend().server->pushOverride(path, override);
    }
    static QString messageOf(std::exception_ptr error)
    {
        // The placeholder separates an error that carries no message from a callback that never
        // ran, which leaves the caller's string empty.
        return errorMessageOf(error).value_or(QStringLiteral("<none>"));
    }

    QString token = aliceToken;
    std::unique_ptr<StoreModel> store;
};

TEST_F(StoreModelTest, PlansLoadIntoSortedListsThrottledPerKindAndLanguage)
{
    int changed = 0;
    // Counts notifications, so the first load is seen to announce its three lists together and not
    // one by one.
    QObject::connect(store.get(), &StoreModel::changed, [&changed] { ++changed; });
    run(store->loadPlans(QStringLiteral("buy"), token, std::chrono::seconds(10)));
    ASSERT_EQ(changed, 1);
    // The pids are collected in list order, so the comparisons check the model's sorting as well
    // as the split into regular and VIP plans.
    QStringList regular, vip;
    for (const PlanRecord& plan : store->regularPlans())
        regular.append(*plan.pid);
    for (const PlanRecord& plan : store->vipPlans())
        vip.append(*plan.pid);
    EXPECT_EQ(regular, (QStringList{"102", "101"}));
    EXPECT_EQ(vip, (QStringList{"abc", "201"}));
    EXPECT_EQ(store->pointPlans().size(), 3);

    // All loads here fall inside the ten second window, so a growing request count can only come
    // from a kind or a language that has no fresh stamp yet, or from stamps that were dropped.
    run(store->loadPlans(QStringLiteral("vip"), token, std::chrono::seconds(10)));
    EXPECT_EQ(requestsTo("/api/v3/plan/get"), 1u) << "any other kind is \"buy\", and that one is fresh";
    run(store->loadPlans(QStringLiteral("point"), token, std::chrono::seconds(10)));
    EXPECT_EQ(requestsTo("/api/v3/plan/get"), 2u) << "each kind has its own stamp";
    appContext()->setLanguageCode(QStringLiteral("zh_hans"));
    run(store->loadPlans(QStringLiteral("buy"), token, std::chrono::seconds(10)));
    EXPECT_EQ(requestsTo("/api/v3/plan/get"), 3u) << "and each language";

    // The reset empties the lists at once, before any new reply. The load after it is again within
    // ten seconds, yet it goes out because the stamps went with the lists.
    store->resetPlanStore();
    EXPECT_TRUE(store->regularPlans().isEmpty());
    run(store->loadPlans(QStringLiteral("buy"), token, std::chrono::seconds(10)));
    EXPECT_EQ(requestsTo("/api/v3/plan/get"), 4u) << "a reset drops the stamps";
}

TEST_F(StoreModelTest, ALanguageChangeDuringALoadLoadsAgainAndNotifiesOnce)
{
    int changed = 0;
    QObject::connect(store.get(), &StoreModel::changed, [&changed] { ++changed; });
    // The held reply keeps the first load in flight long enough for the second load and the
    // language change to fall inside it.
    backend().server->pushOverride("/api/v3/plan/get", testing::overrideWith(0, std::nullopt, 300));
    auto loading = store->loadPlans(QStringLiteral("buy"), token);
    // Passes while the load is running and its request is not in the log yet, so the language
    // change further down comes before the first answer.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v3/plan/get") == 0 && store->isLoading(); }));
    // A second load of the kind while one runs does nothing.
    bool called = false;
    run(store->loadPlans(
        QStringLiteral("buy"), token, std::nullopt, [&](std::exception_ptr) { called = true; },
        [&](const QList<PlanRecord>&) { called = true; }));
    // The running load asked in English. When its reply arrives the language no longer matches, so
    // the model asks again within the same load, and the caller waits for both requests.
    appContext()->setLanguageCode(QStringLiteral("zh_hans"));
    run(std::move(loading));
    EXPECT_FALSE(called);
    // One request for English and one for Chinese; the load that was dropped added none. The
    // listeners hear once, after the second reply, so they are not told about a list in the old
    // language.
    EXPECT_EQ(requestsTo("/api/v3/plan/get"), 2u);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(backend().logOf("/api/v3/plan/get").back()["params"].value("lang", std::string()), "zh_hans");
}

TEST_F(StoreModelTest, AMalformedOrRefusedReplyKeepsTheListsAndReachesOnError)
{
    // Fills the lists first, so there is something a failure could wrongly clear. No throttle is
    // passed here or below, so each row sends its own request although the kind was just loaded.
    run(store->loadPlans(QStringLiteral("buy"), token));
    const qsizetype regular = store->regularPlans().size();
    struct Case {
        const char* name;
        Json data;
        QString message;
    };
    // A reply of the wrong shape gets the general text, since it holds nothing to show. A refusal
    // shows the reason the backend gave, word for word.
    const Case cases[] = {
        {"prices not a list", Json{{"status", "ok"}, {"prices", "many"}}, translated("unexpected_error")},
        {"an entry not a map", Json{{"status", "ok"}, {"prices", {1, 2}}}, translated("unexpected_error")},
        {"a refusal", Json{{"status", "fail"}, {"reason", "system busy"}}, QStringLiteral("system busy")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith("/api/v3/plan/get", c.data);
        QString message;
        run(store->loadPlans(QStringLiteral("buy"), token, std::nullopt,
                             [&](std::exception_ptr e) { message = messageOf(e); }));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(store->regularPlans().size(), regular);
        // The loading mark has to fall after a failure too: a load that finds it set does nothing,
        // so a mark left behind would block the kind for good.
        EXPECT_FALSE(store->isLoading());
    }
    // A plan whose price cannot be read is not offered: it would check out free.
    answerWith(
        "/api/v3/plan/get",
        Json{{"status", "ok"},
             {"prices", {{{"pid", "1"}, {"price", {{"rmb", 100}}}}, {{"pid", "2"}, {"price", "{\"rmb\": 100}"}}}}});
    // Both entries cost 100 fen, but the first holds its price as a nested map and the second as
    // JSON text. Only the second can be read, so one plan remains.
    run(store->loadPlans(QStringLiteral("buy"), token));
    ASSERT_EQ(store->regularPlans().size(), 1);
    EXPECT_EQ(store->regularPlans().front().pid, QStringLiteral("2"));
}

TEST_F(StoreModelTest, PayReasonTablesOnBothPaths)
{
    struct Case {
        QString mode;
        const char* path;
        const char* reason;
        QString message;
    };
    // The current path maps reasons to texts of its own and gives an unknown one the "error_500"
    // text. The older path has a different table: "found duplicate coupon" is translated on the
    // first and passes through unchanged on the second.
    const Case cases[] = {
        {"3", "/api/v3/pay", "system busy", translated("payment_gateway_busy")},
        {"3", "/api/v3/pay", "invalid bill", translated("payment_gateway_error")},
        {"3", "/api/v3/pay", "found duplicate coupon", translated("duplicate_coupon")},
        {"3", "/api/v3/pay", "invalid coupon", translated("invalid_coupon_code")},
        {"3", "/api/v3/pay", "who knows", translated("error_500")},
        {"1", "/light/spy/pay/v2", "not found pid", translated("plan_not_found")},
        {"1", "/light/spy/pay/v2", "found duplicate coupon", QStringLiteral("found duplicate coupon")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.reason);
        useApiMode(c.mode);
        answerWith(c.path, Json{{"status", "fail"}, {"reason", c.reason}});
        QString message;
        // A refused payment ends in onError and in PayOutcome::failed. The success callback fails
        // the test, so a reply that reaches both callbacks is noticed.
        const PayOutcome outcome = run(store->pay(
            QStringLiteral("creditcard"), makePlanMap(QStringLiteral("101"), 0, QStringList()),
            [&](std::exception_ptr e) { message = messageOf(e); }, [](const Json&) { ADD_FAILURE(); }));
        EXPECT_EQ(outcome, PayOutcome::failed);
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(StoreModelTest, TheOlderModeSendsWebPaymentsToTheLightPathAndUsdtToTheCurrentOne)
{
    useApiMode(QStringLiteral("1"));
    Json reply;
    // The error callback is empty on purpose: the backend refuses the made-up coupons, and this
    // step looks at the request alone. The coupon list goes out joined by commas and the device
    // count as text.
    run(store->pay(
        QStringLiteral("creditcard"), makePlanMap(QStringLiteral("101"), 2, QStringList{"A", "B"}),
        [](std::exception_ptr) {}, [&](const Json& r) { reply = r; }));
    ASSERT_EQ(requestsTo("/light/spy/pay/v2"), 1u);
    const Json params = backend().logOf("/light/spy/pay/v2").back()["params"];
    EXPECT_EQ(params["coupons"], "A,B");
    EXPECT_EQ(params["link"], "2");
    // The unknown coupons were refused; a plain one goes through.
    run(store->pay(
        QStringLiteral("usdt"), makePlanMap(QStringLiteral("101"), 0, QStringList()), [](std::exception_ptr) {},
        [&](const Json& r) { reply = r; }));
    // The mode is still "1", so the payment method alone decided for the current path here.
    EXPECT_EQ(requestsTo("/api/v3/pay"), 1u);
    EXPECT_EQ(reply["payurl"], "TXk9brask0made0up0wallet0address01");
    // The plan costs 3000 fen, which gives 4,200,000. The pending page shows such amounts in
    // millionths, so this one would read 4.2 USDT.
    EXPECT_EQ(reply["amount"], 3000 * 1400);
}

TEST_F(StoreModelTest, ASecondPayDuringAFirstSendsNothingAndIsDropped)
{
    backend().server->pushOverride("/api/v3/pay", testing::overrideWith(0, std::nullopt, 300));
    int results = 0;
    auto first = store->pay(
        QStringLiteral("creditcard"), makePlanMap(QStringLiteral("101"), 0, QStringList()),
        [](std::exception_ptr e) { ADD_FAILURE() << messageOf(e).toStdString(); }, [&](const Json&) { ++results; });
    // Holds without turning the event loop: pay() sets its mark before it first waits. That is
    // what lets a second call made right afterwards see the first one.
    ASSERT_TRUE(store->isPaying());
    // A dropped payment calls neither callback, so the caller learns of it from the outcome alone
    // and must not wait for a callback to clear its own state.
    const PayOutcome second = run(store->pay(
        QStringLiteral("creditcard"), makePlanMap(QStringLiteral("101"), 0, QStringList()),
        [](std::exception_ptr) { ADD_FAILURE(); }, [](const Json&) { ADD_FAILURE(); }));
    EXPECT_EQ(second, PayOutcome::dropped);
    EXPECT_EQ(run(std::move(first)), PayOutcome::paid);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(requestsTo("/api/v3/pay"), 1u);
    EXPECT_FALSE(store->isPaying());

    // A dead session ends no callback either.
    token = QStringLiteral("no-such-token");
    EXPECT_EQ(run(store->pay(
                  QStringLiteral("creditcard"), makePlanMap(QStringLiteral("101"), 0, QStringList()),
                  [](std::exception_ptr) { ADD_FAILURE(); }, [](const Json&) { ADD_FAILURE(); })),
              PayOutcome::dropped);
}

TEST_F(StoreModelTest, CouponValidationReasonsAndTheMinimumAmount)
{
    struct Case {
        const char* code;
        QString message;
    };
    // The first three codes map to a fixed text. MIN50 also needs an amount filled in: the plan
    // costs 30 yuan, the coupon asks for 50, and the text names the 50 in the app's money format.
    const Case cases[] = {
        {"INACTIVE", translated("inactive_coupon")},
        {"ONCE", translated("usage_limit_reached_user")},
        {"NOPE", translated("invalid_coupon")},
        {"MIN50",
         translateKey(AppModels::instance().locale(), "minimum_amount_required_coupon", std::nullopt, nullptr,
                      Json{{"amount", ": CN¥50"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        QString message;
        // The refused codes must reach onError only; the success callback fails the test if a
        // refusal is passed on as a reply.
        run(store->validateCoupons(
            makePlanMap(QStringLiteral("101"), 0, QStringList{c.code}),
            [&](std::exception_ptr e) { message = messageOf(e); }, [](const Json&) { ADD_FAILURE(); }));
        EXPECT_EQ(message, c.message);
    }
    Json reply;
    run(store->validateCoupons(
        makePlanMap(QStringLiteral("101"), 0, QStringList{"SAVE20"}), [](std::exception_ptr) {},
        [&](const Json& r) { reply = r; }));
    // 20 percent off 3000 fen leaves 2400. The reply reaches the caller in fen, and turning it
    // into yuan is left to the page.
    EXPECT_EQ(reply["final_prices"]["rmb"], 2400);
}

TEST_F(StoreModelTest, AccessFetchCancelAndCoupons)
{
    AccessModel access(client);
    Json payReply;
    // The last argument names the order being upgraded, so this payment creates an upgrade order
    // that hangs on 9001. The fetches and the cancel below all depend on it.
    run(store->pay(
        QStringLiteral("creditcard"), makePlanMap(QStringLiteral("201"), 0, std::nullopt, QStringLiteral("9001")),
        [](std::exception_ptr e) { ADD_FAILURE() << messageOf(e).toStdString(); },
        [&](const Json& r) { payReply = r; }));
    const Json plain = run(fetchAccess(access, *client, QStringLiteral("9001"), aliceToken));
    EXPECT_TRUE(plain.contains("order"));
    // The upgrade order exists by now, but it is handed out only when the last argument of
    // fetchAccess() asks for it, as the next call does.
    EXPECT_FALSE(plain.contains("upgrade"));
    const Json both = run(fetchAccess(access, *client, QStringLiteral("9001"), aliceToken, true));
    EXPECT_EQ(both["upgrade"]["oid"], payReply["oid"]);
    // The result says whether an upgrade was cancelled. The second call finds none and answers
    // false instead of failing.
    EXPECT_TRUE(run(cancelUpgrade(access, *client, QStringLiteral("9001"), aliceToken)));
    EXPECT_FALSE(run(cancelUpgrade(access, *client, QStringLiteral("9001"), aliceToken))) << "nothing left to cancel";
    // An order the backend does not know gives an empty object, so callers test for the key
    // "order" and need no error path for this case.
    EXPECT_EQ(run(fetchAccess(access, *client, QStringLiteral("no-such"), aliceToken)), Json::object());

    // A device count of 0 leaves "link" out of the request altogether; it is not sent as "0".
    const Json price = run(fetchUpgradeDiscount(*client, QStringLiteral("9001"), 0, QStringLiteral("abc"), aliceToken));
    EXPECT_TRUE(price.contains("discount"));
    EXPECT_FALSE(backend().logOf("/api/v3/pay/discount").back()["params"].contains("link")) << "no devices, no link";
}

TEST_F(StoreModelTest, TheCouponListsRefreshOneAtATimeAndSurviveAFailure)
{
    auto access = std::make_shared<AccessModel>(client);
    UserModelServices services;
    services.clock = clock_.get();
    services.secure = secure_;
    services.client = client;
    services.settings = settings;
    services.access = access;
    services.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
    UserModel user(std::move(services));
    RefreshUserOptions options;
    options.token = aliceToken;
    // The coupon lists belong to the signed-in user, so the user is loaded first. The listener is
    // connected after this, so it counts the notification of the coupon refresh and not those of
    // the sign-in.
    run(user.refreshUser(std::move(options)));
    ASSERT_TRUE(user.isSignedIn());
    int notified = 0;
    QObject::connect(&user, &UserModel::changed, [&notified] { ++notified; });
    auto codesOf = [](const Json& list) {
        QStringList codes;
        for (const Json& coupon : list)
            codes.append(QString::fromStdString(coupon.value("code", std::string())));
        return codes;
    };

    // A second refresh while the first is in flight is dropped.
    backend().server->pushOverride("/api/v3/user/coupon/get", testing::overrideWith(0, std::nullopt, 300));
    auto first = refreshCoupons(user, *client);
    // The mark is set before the refresh first waits, so it can be read right after the call. The
    // second refresh finds it and returns without a request.
    EXPECT_TRUE(client->registry().loading.value(QStringLiteral("user_coupons")));
    run(refreshCoupons(user, *client));
    run(std::move(first));
    EXPECT_EQ(requestsTo("/api/v3/user/coupon/get"), 1u);
    EXPECT_FALSE(client->registry().loading.value(QStringLiteral("user_coupons")));
    // Both lists are replaced before the listeners hear of it, so one refresh gives one
    // notification.
    EXPECT_EQ(notified, 1);
    const QStringList unused = codesOf(user.lists().unusedCoupons);
    EXPECT_EQ(unused.first(), QStringLiteral("SAVE20")) << "in the reply's order";
    EXPECT_FALSE(unused.contains(QStringLiteral("USED")));
    EXPECT_EQ(codesOf(user.lists().usedCoupons), QStringList{QStringLiteral("USED")});

    // A refused refresh keeps both lists and ends its in-flight mark.
    backend::Override refused;
    refused.error = R"({"code": 500, "message": "busy"})";
    backend().server->pushOverride("/api/v3/user/coupon/get", refused);
    // The failure stays inside refreshCoupons(): nothing is thrown out of run(), the lists keep
    // their content and the user stays signed in.
    run(refreshCoupons(user, *client));
    // The second request also shows that the first refresh had taken its mark away, as otherwise
    // this one would have been dropped.
    EXPECT_EQ(requestsTo("/api/v3/user/coupon/get"), 2u);
    EXPECT_EQ(codesOf(user.lists().unusedCoupons), unused);
    EXPECT_FALSE(client->registry().loading.value(QStringLiteral("user_coupons")));
    EXPECT_TRUE(user.isSignedIn());
}

}  // namespace
}  // namespace app
