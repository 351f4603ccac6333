/*
 * Sends a Router to locations, names, pushes and pops, then checks the page on top, the arguments
 * built for it and what its observers report. Whether startup is complete lives outside the
 * router, so both fixtures reset it after a test, and a test that needs ordinary pages calls
 * completeStartup before building its router. A location passes through the redirects first;
 * RouteTable::buildPage then turns the resulting top entry into a page name with arguments. The
 * later tests cover results handed back by a pop, saving and restoring the stack, screen views and
 * visibility callbacks.
 */
#include "foundation/router.h"

#include "foundation/analytics_service.h"
#include "foundation/route_records.h"

#include "harness/app_test_fixture.h"
#include "harness/recording_analytics.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace app {
namespace {

class RouterTest : public ::testing::Test {
protected:
    // Startup completion outlasts a Router object, so a value left by one test would change the
    // redirects of the next.
    void SetUp() override { resetStartupCompletion(); }
    void TearDown() override { resetStartupCompletion(); }

    Router makeRouter()
    {
        // The lambda captures the fixture and reads signedIn_ when it is called, so a test sets
        // the flag rather than passing a value in.
        return Router([this] { return signedIn_; });
    }
    bool signedIn_ = false;
};

// One navigation with the state it starts from. When pass is set, startupPass() goes along as the
// extra; landed is the path expected on top afterwards.
struct RedirectCase {
    const char* location;
    bool completed;
    bool pass;
    bool signedIn;
    const char* landed;
};

TEST_F(RouterTest, RedirectsHoldStartUpAndSignedInUsers)
{
    // Before completion /store is held at /init, yet the same location with the pass gets through.
    // Once startup is complete or the pass is given, /init itself leads to "/". Signed-in users
    // are sent from /login, /code and /register to /account, while a signed-out user stays on
    // /login. The unknown /nowhere is left alone even before completion.
    const QList<RedirectCase> cases{
        {"/store", false, false, false, "/init"}, {"/store", false, true, false, "/store"},
        {"/init", false, false, false, "/init"},  {"/init", true, false, false, "/"},
        {"/init", false, true, false, "/"},       {"/login", true, false, true, "/account"},
        {"/code", true, false, true, "/account"}, {"/register", true, false, true, "/account"},
        {"/login", true, false, false, "/login"}, {"/home", true, false, false, "/home"},
        {"/", true, false, false, "/"},           {"/nowhere", false, false, false, "/nowhere"},
    };
    for (const RedirectCase& given : cases) {
        // Both branches set the state outright, because the previous case may have left either
        // value behind.
        if (given.completed)
            completeStartup();
        else
            resetStartupCompletion();
        signedIn_ = given.signedIn;
        Router router = makeRouter();
        // An invalid QVariant stands for no extra, so these cases carry no pass.
        router.goLocation(QString::fromLatin1(given.location), given.pass ? QVariant(startupPass()) : QVariant());
        EXPECT_EQ(router.top().path, QString::fromLatin1(given.landed)) << given.location;
    }
}

TEST_F(RouterTest, ChildrenOfHomeStackOnTheHomeScreen)
{
    completeStartup();
    Router router = makeRouter();
    // Going to a child by name builds two entries, home below and store on top, which is why one
    // pop lands on "/" and no further pop is possible.
    router.go(QStringLiteral("store"));
    ASSERT_EQ(router.stack().size(), 2);
    EXPECT_EQ(router.stack().front().name, QStringLiteral("home"));
    EXPECT_TRUE(router.canPop());
    router.pop();
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/"));
    EXPECT_FALSE(router.canPop());
    router.push(QStringLiteral("faq"));
    // Replace swaps the top entry: faq gives way to about, and the location follows.
    router.replace(QStringLiteral("about"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/about"));
    // An unknown name throws, whereas an unknown location is accepted and ends as the notFound
    // page.
    EXPECT_THROW(router.go(QStringLiteral("noSuchRoute")), RouterError);
}

// A location with its optional extra, and the page and arguments expected from them. The query
// string and the extra are two sources for the same argument names.
struct PageCase {
    const char* location;
    QVariant extra;
    const char* page;
    QVariantMap expected;  // only these arguments are compared
};

TEST_F(RouterTest, PagesReadTheirArgumentsFromTheExtraOrTheQuery)
{
    completeStartup();
    // Values are normalised while the page is built. The code "12-34 56" loses its separators and
    // becomes "123456", and the unknown type "foo" falls back to "register". Node types are
    // case-sensitive: "vip" gives filter 2, "regular" 1 and "VIP" 0. A tab that is no number
    // becomes 0, and tab 3 on /redeem becomes 1. onBack counts just as a real bool in the extra,
    // so 5 and the query text "true" both leave it unset.
    const QList<PageCase> cases{
        {"/store?type=vip&coupon=ABC", {}, "store", {{"type", "vip"}, {"coupon", "ABC"}, {"devices", QVariant()}}},
        {"/store?devices=3", {}, "store", {{"devices", 3}}},
        {"/register",
         QVariantMap{{"code", "12-34 56"}, {"type", "foo"}, {"accType", "mail"}},
         "register",
         {{"code", "123456"}, {"type", "register"}, {"accType", QVariant()}, {"prev", "register"}}},
        {"/register?type=pass_set&accType=email&sub=on",
         {},
         "register",
         {{"type", "pass_set"}, {"accType", "email"}, {"sub", true}}},
        {"/login?prev=elsewhere", {}, "login", {{"prev", "login"}}},
        {"/login", QVariantMap{{"prev", "code"}}, "login", {{"prev", "code"}}},
        {"/nodes?type=vip", {}, "nodes", {{"filter", 2}}},
        {"/nodes?type=VIP", {}, "nodes", {{"filter", 0}}},
        {"/nodes?type=regular", {}, "nodes", {{"filter", 1}}},
        {"/couponCenter?tab=x", {}, "couponCenter", {{"tab", 0}}},
        {"/couponCenter?tab=2", {}, "couponCenter", {{"tab", 2}}},
        {"/redeem?tab=3&code=Z", {}, "redeem", {{"tab", 1}, {"code", "Z"}}},
        {"/faq?title=T&contain=1", {}, "faq", {{"title", "T"}, {"contain", true}}},
        {"/paymentStatus?url=L", {}, "paymentStatus", {{"link", "L"}, {"fromLink", true}}},
        {"/paymentStatus",
         QVariantMap{{"status", "success"}},
         "paymentStatus",
         {{"status", "success"}, {"fromLink", false}}},
        {"/paymentPending?oid=7&url=U&mode=QRCode", {}, "paymentPending", {{"qrcode", true}, {"fromLink", true}}},
        {"/luckySpin", {}, "notFound", {}},
        {"/nowhere", {}, "notFound", {}},
        {"/home", {}, "home", {}},
        {"/", {}, "home", {}},
        {"/agentPage", QVariantMap{{"onBack", 5}}, "agentPage", {{"onBack", QVariant()}}},
        {"/agentPage", QVariantMap{{"onBack", true}}, "agentPage", {{"onBack", true}}},
        {"/agentPage?onBack=true", {}, "agentPage", {{"onBack", QVariant()}}},
        // A value without a text form cannot be read: the not-found page.
        {"/store", QVariantMap{{"type", QVariant::fromValue(StoreCredit{})}}, "notFound", {}},
    };
    for (const PageCase& given : cases) {
        Router router = makeRouter();
        router.goLocation(QString::fromLatin1(given.location), given.extra);
        const PageRequest request = RouteTable::buildPage(router.top());
        EXPECT_EQ(request.page, QString::fromLatin1(given.page)) << given.location;
        for (auto entry = given.expected.cbegin(); entry != given.expected.cend(); ++entry) {
            // value() returns an invalid QVariant for a missing key, so an expected QVariant()
            // accepts an argument that is absent as well as one that is empty.
            EXPECT_EQ(request.arguments.value(entry.key()), entry.value())
                << given.location << " " << entry.key().toStdString();
        }
    }
}

TEST_F(RouterTest, PaymentPendingMergesTheGivenPaymentMap)
{
    completeStartup();
    Router router = makeRouter();
    // The separate oid wins over the one inside the payment map, "new" over "old", while keys
    // without a counterpart such as extra survive the merge.
    router.goLocation(QStringLiteral("/paymentPending"),
                      QVariantMap{{"payment", QVariantMap{{"oid", "old"}, {"extra", "kept"}}},
                                  {"oid", "new"},
                                  {"currentOrder", QVariant::fromValue(Access{})},
                                  {"upgradeOrder", "not an order"}});
    const PageRequest request = RouteTable::buildPage(router.top());
    const QVariantMap payment = request.arguments.value("payment").toMap();
    EXPECT_EQ(payment, (QVariantMap{{"oid", "new"}, {"extra", "kept"}}));
    // A typed order passes through as it is, but the plain string given as upgradeOrder is dropped
    // instead of reaching the page.
    EXPECT_TRUE(request.arguments.value("currentOrder").canConvert<Access>());
    EXPECT_TRUE(request.arguments.value("upgradeOrder").isNull());
    EXPECT_EQ(request.arguments.value("qrcode"), false);
    EXPECT_EQ(request.arguments.value("fromLink"), false) << "the app's own extra";
}

TEST_F(RouterTest, LocationsOfNames)
{
    EXPECT_EQ(RouteTable::locationOf("home"), QStringLiteral("/"));
    EXPECT_EQ(RouteTable::locationOf("account"), QStringLiteral("/account"));
    EXPECT_EQ(RouteTable::locationOf("init"), QStringLiteral("/init"));
    // An unknown name gives no location instead of throwing as router.go does.
    EXPECT_EQ(RouteTable::locationOf("nope"), std::nullopt);
    // Pins the size of the table, so adding or removing a child of home means changing this number
    // too.
    EXPECT_EQ(RouteTable::homeChildren().size(), 35);
}

// A page hands data back through the pop that takes it off; one that leaves
// any other way hands back nothing.
TEST_F(RouterTest, APushedPageHandsItsResultBackThroughItsPop)
{
    completeStartup();
    Router router = makeRouter();
    router.go(QStringLiteral("home"));
    std::optional<QVariant> answer;
    // The closure is kept in a named variable because the coroutines use its captures after they
    // resume; it has to outlive both tasks.
    auto wait = [&]() -> QCoro::Task<> { answer = co_await router.pushForResult(QStringLiteral("recoverUsername")); };
    // A QCoro task starts running at the call, so recoverUsername is already pushed when the next
    // line looks at the top.
    QCoro::Task<> waiting = wait();
    EXPECT_EQ(router.top().name, QStringLiteral("recoverUsername"));
    router.push(QStringLiteral("faq"));
    // This pop takes faq off, so its result belongs to faq and the waiter for recoverUsername must
    // stay suspended.
    router.pop(QStringLiteral("not mine"));
    EXPECT_FALSE(answer) << "the result of another page";
    router.pop(QStringLiteral("ann"));
    // Gives the event loop a turn so that a resumption queued there runs before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(answer, QVariant(QStringLiteral("ann")));

    // Clears "ann"; otherwise the ASSERT_TRUE below would pass on the old answer.
    answer.reset();
    QCoro::Task<> replaced = wait();
    // Going home drops the waiting page without a pop. The waiter must still finish, with an
    // invalid QVariant: answer is set, but its content is not valid.
    router.go(QStringLiteral("home"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->isValid());
}

TEST_F(RouterTest, SavedStateKeepsTypedExtras)
{
    completeStartup();
    Router router = makeRouter();
    const StoreCredit card = StoreCredit::fromJson(Json{{"number", "GC-1"}, {"plan_name", "VIP"}});
    router.push(QStringLiteral("giftCode"), QVariantMap{{"card", QVariant::fromValue(card)}});
    const QVariantList state = router.saveState();
    // Two entries are saved, home at index 0 and giftCode at index 1.
    ASSERT_EQ(state.size(), 2);
    const QVariantMap saved = state[1].toMap();
    EXPECT_EQ(saved.value("location"), QVariant(QStringLiteral("/giftCode")));
    const QVariantMap extra = saved.value("extra").toMap();
    // The typed value is saved as a map that carries its type name under "__type", which allows
    // the StoreCredit to be rebuilt on restore.
    EXPECT_EQ(extra.value("card").toMap().value("__type"), QVariant(QStringLiteral("StoreCredit")));

    Router restored = makeRouter();
    restored.restoreState(state);
    ASSERT_EQ(restored.stack().size(), 2);
    EXPECT_EQ(restored.top().name, QStringLiteral("giftCode"));
    EXPECT_EQ(restored.top().extra.toMap().value("card").value<StoreCredit>(), card);

    // This entry has no location. The whole restore is refused and the earlier stack stays in
    // place.
    restored.restoreState({QVariantMap{{"extra", QVariant()}}});
    EXPECT_EQ(restored.top().name, QStringLiteral("giftCode")) << "an unreadable state changes nothing";
}

// The observers report to the analytics service the router is given.
class RouterObserverTest : public testing::AppTestFixture {
protected:
    void TearDown() override
    {
        // The startup flag is reset first, then the base fixture takes down its own part.
        resetStartupCompletion();
        AppTestFixture::TearDown();
    }

    QStringList screens() const
    {
        QStringList names;
        // An event without a screen_name adds an empty string, so an unexpected event shows up in
        // the comparison instead of vanishing.
        for (const auto& [name, parameters] : analytics_->events)
            names.append(QString::fromStdString(parameters.value("screen_name", "")));
        return names;
    }

    // Must stay declared above service_, whose initialiser uses it; members are initialised in
    // declaration order.
    std::shared_ptr<testing::RecordingAnalytics> analytics_ = std::make_shared<testing::RecordingAnalytics>();
    std::shared_ptr<AnalyticsService> service_ = std::make_shared<AnalyticsService>(analytics_);
};

TEST_F(RouterObserverTest, ScreenViewsFollowThePageOnTop)
{
    completeStartup();
    Router router([] { return false; }, [this] { return service_; });
    router.push(QStringLiteral("store"));
    router.push(QStringLiteral("faq"));
    router.pop();
    router.replace(QStringLiteral("about"));
    router.goLocation(QStringLiteral("/home"));
    router.goLocation(QStringLiteral("/nowhere"));
    // The pop reports store a second time because it is on top again. Pages reached by goLocation
    // here are reported by path, an unknown one included.
    EXPECT_EQ(screens(), (QStringList{"store", "faq", "store", "about", "/home", "/nowhere"}));
}

TEST_F(RouterObserverTest, PagesHearWhenTheyAreCoveredAndUncoveredOnTheirStack)
{
    Router router([] { return false; });
    ASSERT_EQ(router.top().name, QStringLiteral("init"));
    QStringList heard;
    // Subscribes under the key of one stack entry, and the callbacks append to heard so that the
    // order of events can be compared.
    auto listen = [&heard](RouteVisibilityObserver& observer, quint64 key, const QString& who) {
        observer.subscribe(
            key,
            {[&heard, who] { heard.append(who + " covered"); }, [&heard, who] { heard.append(who + " uncovered"); }});
    };
    listen(router.rootVisibility(), router.top().key, QStringLiteral("init"));
    // Startup is not complete here, so without the pass the push would be redirected back to
    // /init.
    router.push(QStringLiteral("store"), startupPass());
    router.pop();
    EXPECT_EQ(heard, (QStringList{"init covered", "init uncovered"}));

    completeStartup();
    heard.clear();
    router.go(QStringLiteral("store"));
    const quint64 store = router.top().key;
    listen(router.shellVisibility(), store, QStringLiteral("store"));
    // The same key on the other stack's observer must stay silent: both store and faq live on the
    // shell stack, so "wrong stack" never appears.
    listen(router.rootVisibility(), store, QStringLiteral("wrong stack"));
    router.push(QStringLiteral("faq"));
    router.pop();
    router.shellVisibility().unsubscribe(store);
    // The subscription has just been removed, so this second covering adds nothing to heard.
    router.push(QStringLiteral("faq"));
    EXPECT_EQ(heard, (QStringList{"store covered", "store uncovered"}));
}

}  // namespace
}  // namespace app
