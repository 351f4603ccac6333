/*
 * Gives route names and links to the opener and checks what it did through fakes that record
 * navigation, dialogs, launches, analytics events and calls to the services. A name can turn into
 * a navigation, an action such as signing out, a dialog or a launch outside the app, and the
 * options decide between push, replace and reset. Dialog answers have to be queued in the context
 * before the call that asks for them. The tables of route names take a fresh context for each case
 * because recorded operations add up, while the launcher and the services are shared by the whole
 * test.
 */
#include "foundation/route_opener.h"

#include "foundation/locale_model.h"
#include "foundation/route_names.h"
#include "foundation/session_links.h"

#include "harness/navigation_test_fixture.h"

#include <QUrlQuery>

namespace app::testing {
namespace {

using RouteOpenerTest = NavigationTest;

OpenRouteOptions withExtras(QVariant extras)
{
    OpenRouteOptions options;
    options.extras = std::move(extras);
    return options;
}

// The order is replace, then reset. Extras are left at their default; withExtras sets those
// instead.
OpenRouteOptions flags(bool replace, bool reset, bool openExternal = true)
{
    OpenRouteOptions options;
    options.replace = replace;
    options.reset = reset;
    options.openExternal = openExternal;
    return options;
}

// The name has three meanings: no value logs the default launch_url event, an empty string logs
// nothing, and other text names the event. The parameters are added to the logged url.
OpenLinkOptions event(std::optional<QString> name, std::optional<Json> parameters = std::nullopt)
{
    OpenLinkOptions options;
    options.eventName = std::move(name);
    options.eventParams = std::move(parameters);
    return options;
}

// Marks a link as coming from outside the app, which limits the schemes it may open and the
// placeholders that are filled in.
OpenLinkOptions fromOutside()
{
    OpenLinkOptions options;
    options.origin = LinkOrigin::Outside;
    return options;
}

QVariantMap typeExtra(const char* type)
{
    return {{QStringLiteral("type"), QString::fromLatin1(type)}};
}

TEST_F(RouteOpenerTest, NamesBecomeNavigation)
{
    // Each case lists the expected operations in full, so an empty list means that the name must
    // not navigate at all. For example, nodes-vip becomes "push nodes" with type vip, unless the
    // caller's own extras replace that.
    const struct {
        const char* name;
        QString given;
        OpenRouteOptions options;
        QStringList operations;
        QVariant extra;
    } cases[] = {
        {"alias and shortcut", "nodes-vip", {}, {"push nodes"}, typeExtra("vip")},
        {"given extras win over the shortcut's",
         "nodes-vip",
         withExtras(typeExtra("regular")),
         {"push nodes"},
         typeExtra("regular")},
        {"store shortcut", "store-vip", {}, {"push store"}, typeExtra("vip")},
        {"home replaces the whole stack", "home", flags(true, false), {"go home"}, QVariant()},
        {"reset", "faq", flags(false, true), {"go faq"}, QVariant()},
        {"replace", "faq", flags(true, false), {"replace faq"}, QVariant()},
        {"push", "couponcenter", {}, {"push couponCenter"}, QVariant()},
        {"a route without a page", "luckySpin", {}, {"push luckySpin"}, QVariant()},
        {"# falls back to the route", "#store", {}, {"push store"}, QVariant()},
        {"alias of a name that is no route", "store-front", {}, {}, QVariant()},
        {"unknown without openExternal", "whatever", flags(false, false, false), {}, QVariant()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        context_ = std::make_shared<FakeNavigationContext>(services_);
        open(testCase.given, testCase.options);
        EXPECT_EQ(context_->summary(), testCase.operations);
        // Cases without an operation have no last entry to read, so their extra is not compared.
        if (!context_->operations.empty()) {
            EXPECT_EQ(context_->operations.back().extra, testCase.extra);
        }
    }
    // The launcher is shared by the cases, so this covers the whole table: no name was passed on
    // to the system as a link.
    EXPECT_TRUE(launcher_->launched.isEmpty());
}

// A context with no opener of its own opens only page routes, on itself;
// shortcuts, actions and links are left to the root's.
TEST_F(RouteOpenerTest, AContextWithoutAnOpenerOpensOnlyPageRoutesOnItself)
{
    // The two flags in opening stand in the reverse order of flags(): reset first, then replace.
    // So {true, false} gives "go store" and {false, true} gives "replace faq".
    const struct {
        const char* name;
        QString given;
        RouteOpening opening;
        QStringList operations;
    } cases[] = {
        {"home replaces the whole stack", "home", {false, true}, {"go home"}},
        {"reset", "store", {true, false}, {"go store"}},
        {"replace", "faq", {false, true}, {"replace faq"}},
        {"push of an alias", "couponcenter", {}, {"push couponCenter"}},
        {"a shortcut", "nodes-vip", {}, {}},
        {"an action", "logout", {false, true}, {}},
        {"a link", "https://www.example.test", {}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        context_ = std::make_shared<FakeNavigationContext>(services_);
        openNamedRoute(context_, testCase.given, testCase.opening);
        EXPECT_EQ(context_->summary(), testCase.operations);
    }
    // The logout case ran with replace set, and neither signed out nor popped a page.
    EXPECT_EQ(services_->signOuts, 0);
    EXPECT_TRUE(launcher_->launched.isEmpty());
}

TEST_F(RouteOpenerTest, AnUnmountedContextDropsTheNavigation)
{
    // The check has to cover both ways out: store would navigate, and notice would show a dialog.
    context_->mounted = false;
    open(QStringLiteral("store"));
    open(QStringLiteral("notice"));
    EXPECT_TRUE(context_->operations.empty());
    EXPECT_TRUE(context_->dialogs.empty());
}

TEST_F(RouteOpenerTest, LogoutAndLinksPopWhenReplacing)
{
    // The stack gets a page above the root, so that there is something to pop. It is set again
    // before the next replacing call.
    context_->paths = {QStringLiteral("/"), QStringLiteral("/menu")};
    open(QStringLiteral("logout"), flags(true, false));
    EXPECT_EQ(services_->signOuts, 1);
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("pop")});

    context_->paths = {QStringLiteral("/"), QStringLiteral("/menu")};
    open(QStringLiteral("https://example.org/help?x=1"), flags(true, false));
    ASSERT_EQ(launcher_->launched.size(), 1);
    // A link opened as a route is logged as launch_url_route, whereas openLink called directly
    // logs launch_url.
    EXPECT_EQ(analytics_->events.back().first, QStringLiteral("launch_url_route"));
    // The summary keeps adding up within one context: one pop from logout and one from the link.
    EXPECT_EQ(context_->summary(), (QStringList{QStringLiteral("pop"), QStringLiteral("pop")}));

    open(QStringLiteral("deleteAccount"));
    EXPECT_EQ(services_->deletions, 1);
}

TEST_F(RouteOpenerTest, RepairNetworkRunsOnlyAfterTheDismissButton)
{
    // Answers are used in order: the first dialog is closed without a choice, the second through
    // its button. Both spellings of the name lead to the same dialog.
    context_->dialogAnswers = {std::nullopt, true};
    open(QStringLiteral("repair-network"));
    EXPECT_EQ(services_->repairs, 0);
    EXPECT_FALSE(analytics_->names().contains(QStringLiteral("repair_network")));
    open(QStringLiteral("repairNetwork"));
    EXPECT_EQ(services_->repairs, 1);
    EXPECT_TRUE(analytics_->names().contains(QStringLiteral("repair_network")));

    ASSERT_EQ(context_->dialogs.size(), 2u);
    const DialogRequest& dialog = context_->dialogs.front();
    EXPECT_TRUE(dialog.showClose);
    EXPECT_EQ(dialog.title, QStringLiteral("Repair the network"));
    EXPECT_EQ(dialog.dismissLabel, QStringLiteral("Repair network"));
}

TEST_F(RouteOpenerTest, NoticesShowTheConfiguredTextsOrTheNoNoticeLine)
{
    open(QStringLiteral("notice"));
    // Before this the configuration had no texts, so the first dialog shows the fallback line. The
    // second lists the home text before the shop text, although the shop is named first here.
    services_->config = {{QStringLiteral("shop_popup"), QStringLiteral("Shop is open")},
                         {QStringLiteral("home_popup"), QStringLiteral("Welcome")}};
    open(QStringLiteral("notice"));
    ASSERT_EQ(context_->dialogs.size(), 2u);
    EXPECT_EQ(context_->dialogs[0].lines, QStringList{QStringLiteral("There are no notices right now.")});
    EXPECT_EQ(context_->dialogs[1].lines, (QStringList{QStringLiteral("Welcome"), QStringLiteral("Shop is open")}));
    EXPECT_TRUE(context_->dialogs[1].startAligned);
    // The event is logged for both calls, even when there was no notice to show.
    EXPECT_EQ(analytics_->names(),
              (QStringList{QStringLiteral("show_all_notices"), QStringLiteral("show_all_notices")}));
}

TEST_F(RouteOpenerTest, ToursResetRemovesToursOnlyWhenConfirmed)
{
    // The key has to exist beforehand, or its removal could not be seen.
    settings_->setString(QStringLiteral("tours"), QStringLiteral("{}"));
    // Closing the first dialog without an answer counts as no: the key stays, nothing is logged
    // and nothing navigates. The second answer confirms and brings about all three.
    context_->dialogAnswers = {std::nullopt, true};
    open(QStringLiteral("tour-reset"));
    EXPECT_TRUE(settings_->containsKey(QStringLiteral("tours")));
    EXPECT_TRUE(analytics_->events.empty());
    EXPECT_TRUE(context_->operations.empty());

    open(QStringLiteral("toursReset"));
    EXPECT_FALSE(settings_->containsKey(QStringLiteral("tours")));
    EXPECT_EQ(analytics_->names(), QStringList{QStringLiteral("tours_reset")});
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("go home")});
    EXPECT_EQ(context_->dialogs[0].kind, DialogRequest::Kind::Confirm);
    EXPECT_EQ(context_->dialogs[0].confirmLabel, QStringLiteral("Reset"));
}

TEST_F(RouteOpenerTest, BackupDomainOpensTheServicesDialog)
{
    open(QStringLiteral("backup-domain"));
    // The services object handles this dialog itself, so the context records none.
    EXPECT_EQ(services_->backupDomains, 1);
    EXPECT_TRUE(context_->dialogs.empty());
}

TEST_F(RouteOpenerTest, LaunchesAreLoggedWithoutQueryOrDefaultPort)
{
    // The logged url keeps scheme, host and path. Ports 443 for https and 80 for http are dropped,
    // as is port 0, while 8443 stays. A mail address comes out with two slashes after the scheme.
    const struct {
        const char* link;
        const char* url;
    } cases[] = {
        {"https://example.org:443/plans?coupon=A#top", "https://example.org/plans"},
        {"https://example.org:8443/plans?coupon=A", "https://example.org:8443/plans"},
        {"http://example.org:80/", "http://example.org/"},
        {"http://example.org:0/x", "http://example.org/x"},
        {"https://example.org/a/b", "https://example.org/a/b"},
        {"mailto:help@example.org", "mailto://help@example.org"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.link);
        // Emptied for each case, so that the size check and index 0 refer to this launch alone.
        analytics_->events.clear();
        EXPECT_TRUE(
            run(openLink(QString::fromLatin1(testCase.link), context_, event(std::nullopt, Json{{"from", "menu"}}))));
        ASSERT_EQ(analytics_->events.size(), 1u);
        EXPECT_EQ(analytics_->events[0].first, QStringLiteral("launch_url"));
        EXPECT_EQ(analytics_->events[0].second, (Json{{"url", testCase.url}, {"from", "menu"}}));
    }
    analytics_->events.clear();
    // The empty event name turns logging off, but the link is still opened and the result is still
    // true.
    EXPECT_TRUE(run(openLink(QStringLiteral("https://example.org/"), context_, event(QString()))));
    EXPECT_TRUE(analytics_->events.empty());
}

TEST_F(RouteOpenerTest, LinksTheSystemCannotOpenFallBackToRoutes)
{
    // The result does not say whether something opened: the https link yields true although the
    // launch fails, and #faq yields false although it pushes a route. The single operation below
    // shows that the failed link did not navigate.
    launcher_->launchResult = false;
    EXPECT_TRUE(run(openLink(QStringLiteral("https://example.org/"), context_)));
    EXPECT_FALSE(run(openLink(QStringLiteral("#faq"), context_)));
    EXPECT_FALSE(run(openLink(QStringLiteral("not a route"), context_)));
    EXPECT_FALSE(run(openLink(QString(), context_)));
    EXPECT_EQ(context_->summary(), QStringList{QStringLiteral("push faq")});
    EXPECT_FALSE(run(canOpenLink(QStringLiteral("::not a uri"), context_)));
}

TEST_F(RouteOpenerTest, LinksFromOutsideKeepTheSessionOutAndOnlyOpenWebAndMail)
{
    // The second field fills {{token}} and the fourth {{uid}}. The link's host is also among the
    // session's link hosts, so the origin is the one difference between the two calls below.
    session_ = SessionPlaceholders{{}, QStringLiteral("SECRET"), {}, QStringLiteral("42")};
    services_->linkHosts = SessionLinkHosts{{}, QStringLiteral("https://example.org/")};
    const QString link = QStringLiteral("https://example.org/p?t={{token}}&u={{uid}}&v={{version}}");

    run(openLink(link, context_, fromOutside()));
    ASSERT_EQ(launcher_->launched.size(), 1);
    // Values are compared fully decoded, since the braces may be percent-encoded in the url.
    const QUrlQuery outside(launcher_->launched[0]);
    EXPECT_EQ(outside.queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded), QStringLiteral("{{token}}"));
    EXPECT_EQ(outside.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded), QStringLiteral("{{uid}}"));
    // The version is filled in for either origin, as it does not come from the session. Its actual
    // value is left open here.
    EXPECT_NE(outside.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), QStringLiteral("{{version}}"));

    run(openLink(link, context_));
    ASSERT_EQ(launcher_->launched.size(), 2);
    EXPECT_TRUE(launcher_->launched[1].toString().contains(QStringLiteral("t=SECRET&u=42")));

    // The fake system could open these; from outside they never reach it.
    for (const char* blocked : {"tg://resolve?domain=x", "file:///etc/passwd", "javascript:alert(1)"}) {
        SCOPED_TRACE(blocked);
        // openLink and launchLink are tried separately, because a caller may use launchLink
        // directly and the scheme limit has to hold there too.
        EXPECT_FALSE(run(openLink(QString::fromLatin1(blocked), context_, fromOutside())));
        EXPECT_FALSE(run(launchLink(QString::fromLatin1(blocked), context_, fromOutside())));
    }
    EXPECT_EQ(launcher_->launched.size(), 2);
    // The same link that was blocked above opens from inside, so the origin decides and not the
    // scheme alone.
    EXPECT_TRUE(run(openLink(QStringLiteral("tg://resolve?domain=x"), context_)));
}

TEST_F(RouteOpenerTest, CopyShowsTheLabelNotTheText)
{
    run(copyToClipboard(context_, QStringLiteral("ABC-123"), QStringLiteral("Code")));
    EXPECT_EQ(clipboard_->text, QStringLiteral("ABC-123"));
    ASSERT_EQ(context_->messages.size(), 1u);
    // The message names the label, so the copied code does not appear on screen.
    EXPECT_EQ(context_->messages[0].first, QStringLiteral("Code copied"));
    EXPECT_EQ(context_->messages[0].second, std::chrono::milliseconds(4000));

    // Without a mounted context the text is still copied, but no message is shown: the count stays
    // at 1.
    context_->mounted = false;
    run(copyToClipboard(context_, QStringLiteral("XYZ")));
    EXPECT_EQ(clipboard_->text, QStringLiteral("XYZ"));
    EXPECT_EQ(context_->messages.size(), 1u);
}

}  // namespace
}  // namespace app::testing
