/*
 * Checks how DeepLinkRouter turns links into navigation: changing the location, pushing pages,
 * opening dialogs or launching outside links. Links enter through handleDeepLink directly, or
 * through a DeepLinkSource that init subscribes to and asks for the initial link. The router acts
 * on a fake navigation context that records its operations, and delays run on a fake timer. Work
 * resumed by a signal or a timer needs turns of the event loop, so such tests call settle before
 * they look.
 */
#include "foundation/deep_link_router.h"

#include "harness/fake_host_channel.h"
#include "harness/fake_platform.h"
#include "harness/navigation_test_fixture.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

// Keeps the router's listener so that a test can deliver a link by calling it. cancel empties the
// listener, which makes the end of the subscription visible.
class FakeDeepLinkSource final : public DeepLinkSource {
public:
    QCoro::Task<> listen(Listener set) override
    {
        listener = std::move(set);
        co_return;
    }
    void cancel() override { listener = {}; }
    QCoro::Task<std::optional<QString>> initialLink() override { co_return initial; }

    Listener listener;
    std::optional<QString> initial;
};

class DeepLinkRouterTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        timer_ = std::make_shared<FakeDelayTimer>(*clock_);
        // The context comes from a function that reads context_ on each call, so a test can swap
        // in a new one without rebuilding the router. The app version is fixed at 2.0.0, which the
        // version limits in the links are measured against.
        router_ = std::make_shared<DeepLinkRouter>(
            timer_, [this]() -> ContextPointer { return context_; }, [] { return QStringLiteral("2.0.0"); });
    }

    // Runs the handling to its end, so it suits links that need no delay. Where the fake timer
    // must be moved on meanwhile, the test calls the router itself.
    void handle(const char* link, bool startup = false)
    {
        run(router_->handleDeepLink(QUrl(QString::fromLatin1(link)), startup));
    }

    // Signal-driven resumptions arrive on later turns of the event loop.
    static void settle()
    {
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<FakeDelayTimer> timer_;
    std::shared_ptr<DeepLinkRouter> router_;
};

TEST_F(DeepLinkRouterTest, LinksBecomeLocations)
{
    // One leading opener is dropped from the path and the query is kept. At version 2.0.0 a
    // maximum of 1.9.9 or a minimum of 3.0 sends the link to its fallback, or to "/" without one.
    // A maximum of 2.0.0 still passes, so the limit is inclusive, and empty limits do not
    // restrict. Links that pass keep their version parameters in the location.
    const struct {
        const char* name;
        const char* link;
        bool startup;
        QStringList operations;
    } cases[] = {
        {"open is dropped", "brask://app/open/store?type=vip", false, {"goLocation /store?type=vip"}},
        {"only the first opener is dropped", "brask://app/launchapp/open/store", false, {"goLocation /open/store"}},
        {"launch", "https://example.org/launch/faq#part", false, {"goLocation /faq#part"}},
        {"too new for the link: fallback",
         "brask://app/store?max_version=1.9.9&fallback=/faq",
         false,
         {"goLocation /faq"}},
        {"too old for the link: fallback /", "brask://app/store?min_version=3.0&type=vip", false, {"goLocation /"}},
        {"inside the range",
         "brask://app/store?min_version=1.0&max_version=2.0.0",
         false,
         {"goLocation /store?min_version=1.0&max_version=2.0.0"}},
        {"empty limits",
         "brask://app/faq?min_version=&max_version=",
         false,
         {"goLocation /faq?min_version=&max_version="}},
        {"an unparsable fallback disables the check",
         "brask://app/faq?max_version=1.0&fallback=http://%5B",
         false,
         {"goLocation /faq?max_version=1.0&fallback=http://%5B"}},
        {"/init at start-up lands home", "brask://app/init", true, {"goLocation /"}},
        {"/push alone while running changes nothing", "brask://app/push", false, {}},
        {"/push at start-up goes home", "brask://app/push", true, {"goLocation /"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new context for each case, so the summary holds that case's operations only.
        context_ = std::make_shared<FakeNavigationContext>(services_);
        handle(testCase.link, testCase.startup);
        EXPECT_EQ(context_->summary(), testCase.operations);
        // Navigation during start-up carries the startup pass as its extra value; links handled
        // later carry none.
        for (const auto& operation : context_->operations)
            EXPECT_EQ(operation.extra, testCase.startup ? QVariant(startupPass()) : QVariant());
    }
}

TEST_F(DeepLinkRouterTest, PushedNamesOpenInOrderWithTheirArguments)
{
    // A parameter belongs to a pushed name through its prefix: "store-type=vip" reaches the store
    // page as type = vip. "notice" opens as a dialog, so it is recorded under dialogs and is
    // missing from the summary.
    handle("brask://app/push?push=store&store-type=vip&push=notice&notice-x=1&other=2");
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("push store")});
    EXPECT_EQ(context_->operations[0].extra, QVariant(QVariantMap{{QStringLiteral("type"), QStringLiteral("vip")}}));
    ASSERT_EQ(context_->dialogs.size(), 1u);
    EXPECT_EQ(context_->dialogs[0].key, QStringLiteral("notice"));

    context_ = std::make_shared<FakeNavigationContext>(services_);
    // The app is still on /init, so the router first goes home, taking the whole query along, and
    // then pushes the page on top.
    context_->paths = {QStringLiteral("/init")};
    handle("brask://app/push?push=store&store-type=vip&push=notice", true);
    EXPECT_EQ(context_->summary(),
              (QStringList{QStringLiteral("goLocation /?push=store&store-type=vip&push=notice"),
                           QStringLiteral("push store")}));
    EXPECT_EQ(context_->dialogs.size(), 1u);
}

TEST_F(DeepLinkRouterTest, ContactNamesOpenTheirConfiguredLinkAsOutsideLinks)
{
    services_->menuRoutes = {{QStringLiteral("liveChat"), QStringLiteral("https://chat.example.org/?t={{token}}")},
                             {QStringLiteral("telegram"), QStringLiteral("tg://resolve?domain=brask")}};
    // Gives the session a token to look for: the chat link contains {{token}}, yet the launched
    // address must not carry the value.
    session_ = SessionPlaceholders{{}, QStringLiteral("SECRET"), {}, {}};
    // The suffix in "nodes-vip" is short for a type, so the nodes page opens with type = vip.
    handle("brask://app/push?push=liveChat&push=telegram&push=nodes-vip");
    ASSERT_EQ(launcher_->launched.size(), 1);
    EXPECT_EQ(launcher_->launched[0].host(), QStringLiteral("chat.example.org"));
    EXPECT_FALSE(launcher_->launched[0].toString().contains(QStringLiteral("SECRET")));
    // The Telegram link is no web link: from outside it is not handed to the system.
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("push nodes")});
    EXPECT_EQ(context_->operations[0].extra, QVariant(QVariantMap{{QStringLiteral("type"), QStringLiteral("vip")}}));
}

TEST_F(DeepLinkRouterTest, TheCurrentPageIsRebuiltAfterGoingHomeFor50Ms)
{
    // The top page is already /store, the page the link leads to. The router therefore leaves it
    // by going home first and opens it again after the delay.
    context_->paths = {QStringLiteral("/"), QStringLiteral("/store")};
    // Started but not awaited: the handling stops at the delay, and the test has to move the timer
    // while it is pending.
    auto handling = router_->handleDeepLink(QUrl(QStringLiteral("brask://app/open/store?type=regular")));
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("go home")});
    // 49 ms must change nothing and one more must release the second step, which pins the delay to
    // exactly 50 ms.
    timer_->advance(49);
    settle();
    EXPECT_EQ(context_->operations.size(), 1u);
    timer_->advance(1);
    settle();
    EXPECT_TRUE(handling.isReady());
    EXPECT_EQ(context_->summary(),
              (QStringList{QStringLiteral("go home"), QStringLiteral("goLocation /store?type=regular")}));
    EXPECT_EQ(timer_->requested(), QList<std::chrono::milliseconds>{std::chrono::milliseconds(50)});
}

TEST_F(DeepLinkRouterTest, TheAnonymousStartPageTakesEveryLink)
{
    // While masking is on and no one is signed in, the configured page replaces the link's target.
    // The same link reaches the store once signedIn is true.
    services_->masking = true;
    services_->anonymousPage = QStringLiteral("login");
    handle("brask://app/open/store?type=vip");
    services_->signedIn = true;
    handle("brask://app/open/store?type=vip");
    EXPECT_EQ(context_->summary(),
              (QStringList{QStringLiteral("goLocation /login"), QStringLiteral("goLocation /store?type=vip")}));
}

TEST_F(DeepLinkRouterTest, WithoutAContextLinksAreDropped)
{
    // The router still gets a context, but one that is no longer mounted, and that must be enough
    // to drop both pages and dialogs.
    context_->mounted = false;
    handle("brask://app/push?push=notice&push=store");
    EXPECT_TRUE(context_->operations.empty());
    EXPECT_TRUE(context_->dialogs.empty());
}

TEST_F(DeepLinkRouterTest, LaterLinksWaitForTheEndOfStartUp)
{
    // Whether start-up has finished is kept outside the router, so it must be put back to pending
    // before init.
    resetStartupCompletion();
    auto source = std::make_shared<FakeDeepLinkSource>();
    source->initial = QStringLiteral("brask://app/open/faq");
    run(router_->init(source));
    // The initial link is only stored for the caller: no operation has been recorded by the time
    // the next link arrives.
    EXPECT_EQ(router_->initialLink().toString(), QStringLiteral("brask://app/open/faq"));
    run(router_->whenInitialised());

    source->listener(QStringLiteral("brask://app/open/store"));
    EXPECT_TRUE(context_->operations.empty());
    // Turning the loop must not be enough. The link waits for completeStartup, not merely for a
    // later turn.
    settle();
    EXPECT_TRUE(context_->operations.empty());
    completeStartup();
    settle();
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("goLocation /store")});

    // The test holds its own pointer to the source, so the source survives the router and can
    // still be examined.
    router_.reset();
    EXPECT_FALSE(source->listener) << "the router cancels its subscription when it goes";
}

TEST_F(DeepLinkRouterTest, TheChannelSourceSpeaksTheDeepLinkPlugIn)
{
    auto channel = std::make_shared<FakeHostChannel>(QString::fromLatin1(deepLinksChannelName));
    channel->setReply(QStringLiteral("getInitialLink"), HostReply::success(Json("brask://app/open/about")));
    run(router_->init(std::make_shared<ChannelDeepLinkSource>(channel)));
    // Listening starts before the initial link is requested.
    EXPECT_EQ(channel->methods(), (QStringList{QStringLiteral("listen"), QStringLiteral("getInitialLink")}));
    // The initial link is kept unprocessed, with the opener "open" still in its path.
    EXPECT_EQ(router_->initialLink().path(), QStringLiteral("/open/about"));

    const HostReply reply = run(channel->callFromHost(QStringLiteral("handleLink"), Json("brask://app/open/faq")));
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("goLocation /faq")});
    EXPECT_TRUE(run(channel->callFromHost(QStringLiteral("other"), Json())).isNotImplemented());

    // A null reply means that the app was not opened by a link, and the router then reports "/".
    // This needs a second router, as the first already has its initial link.
    auto silent = std::make_shared<FakeHostChannel>(QString::fromLatin1(deepLinksChannelName));
    silent->setReply(QStringLiteral("getInitialLink"), HostReply::success(Json()));
    auto second = std::make_shared<DeepLinkRouter>(
        timer_, [this]() -> ContextPointer { return context_; }, [] { return QStringLiteral("2.0.0"); });
    run(second->init(std::make_shared<ChannelDeepLinkSource>(silent)));
    EXPECT_EQ(second->initialLink().toString(), QStringLiteral("/"));
}

}  // namespace
}  // namespace app::testing
