// Which links get the session's token and uid: the provider's own hosts
// over HTTPS do, every other host keeps the two placeholders as written.
#include "foundation/session_links.h"

#include "foundation/locale_model.h"
#include "foundation/route_opener.h"

#include "harness/navigation_test_fixture.h"

#include <QUrlQuery>

namespace app::testing {
namespace {

// Gives the session a recognisable token, "SECRET", and names the hosts that may receive it.
class SessionLinksTest : public NavigationTest {
protected:
    void SetUp() override
    {
        // Has to come first, as the base fixture prepares the services_ object that is filled in
        // below.
        NavigationTest::SetUp();
        session_ = SessionPlaceholders{QStringLiteral("https://www.example.org/"), QStringLiteral("SECRET"),
                                       QStringLiteral("Ann"), QStringLiteral("42")};
        // The API hosts are listed with scheme and port, one of them with a tcp scheme, and the
        // official site as a full address with its closing slash.
        services_->linkHosts =
            SessionLinkHosts{{QStringLiteral("https://127.0.0.1:8443"), QStringLiteral("tcp://api.example.com:8637")},
                             QStringLiteral("https://www.example.org/")};
    }
};

TEST_F(SessionLinksTest, OnlyTheProvidersHostsOverHttpsGetTheTokenAndUid)
{
    // filled tells whether the token is expected in the expanded link; if not, its placeholder
    // must still be there as written.
    struct Case {
        const char* what;
        const char* link;
        bool filled;
    };
    // What decides is the host of the link. The tcp entry matches by name over HTTPS although its
    // port differs, and the official domain matches in capitals and on another port. A longer name
    // that merely begins with the official one is a different host, and so is evil.test when the
    // official name stands before the "@" as user name. Plain HTTP gets nothing, nor does a link
    // without a host, nor one whose uid placeholder sits in the part before the path.
    const Case cases[] = {
        {"the API host in use", "https://127.0.0.1:8443/pay?t={{token}}&u={{uid}}", true},
        {"a message-transport API host's name over HTTPS", "https://api.example.com/a?t={{token}}&u={{uid}}", true},
        {"the official domain", "https://www.example.org/account?t={{token}}&u={{uid}}", true},
        {"the official domain through its placeholder", "{{officialWeb}}account?t={{token}}&u={{uid}}", true},
        {"the official domain in capitals, another port", "https://WWW.Example.ORG:8443/?t={{token}}&u={{uid}}", true},
        {"a third-party host", "https://ads.example.net/click?t={{token}}&u={{uid}}", false},
        {"a payment page elsewhere", "https://pay.example.com/checkout?t={{token}}&u={{uid}}", false},
        {"a look-alike host", "https://www.example.org.evil.test/?t={{token}}&u={{uid}}", false},
        {"the official domain as user name", "https://www.example.org@evil.test/?t={{token}}&u={{uid}}", false},
        {"the official host in clear", "http://www.example.org/?t={{token}}&u={{uid}}", false},
        {"a secret that would move the host", "https://www.example.org{{uid}}@evil.test/?t={{token}}", false},
        {"no host at all", "notice?t={{token}}&u={{uid}}", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const QString expanded = expandAppLinkPlaceholders(QString::fromLatin1(test.link), services_->linkHosts);
        // The two checks are opposites, so a link that lost its placeholder without gaining the
        // token also fails.
        EXPECT_EQ(expanded.contains(QStringLiteral("SECRET")), test.filled) << expanded.toStdString();
        EXPECT_EQ(expanded.contains(QStringLiteral("{{token}}")), !test.filled) << expanded.toStdString();
        // The site placeholder is replaced by the configured address, whose closing slash makes
        // "{{officialWeb}}account" a proper path.
        EXPECT_FALSE(expanded.contains(QStringLiteral("{{officialWeb}}"))) << expanded.toStdString();
    }
}

TEST_F(SessionLinksTest, OpenedLinksCarryTheSecretsOnlyToTheProviderAndNeverFromOutside)
{
    const QString official = QStringLiteral("https://www.example.org/p?t={{token}}&v={{version}}");
    const QString content = QStringLiteral("https://news.example.net/p?t={{token}}&v={{version}}");
    OpenLinkOptions outside;
    // Marks a link that came from outside the app. It is then opened with the same official
    // address as the first one, so the origin alone makes the difference.
    outside.origin = LinkOrigin::Outside;

    run(openLink(official, context_));
    run(openLink(content, context_));
    run(openLink(official, context_, outside));
    ASSERT_EQ(launcher_->launched.size(), 3);
    EXPECT_TRUE(launcher_->launched[0].toString().contains(QStringLiteral("t=SECRET")));
    // Index 1 is the link to another host and index 2 the official link from outside; both must
    // keep the token placeholder.
    for (int outsider : {1, 2}) {
        const QUrlQuery sent(launcher_->launched[outsider]);
        // Braces may be percent-encoded in a URL, so the value is fully decoded before it is
        // compared with the placeholder.
        EXPECT_EQ(sent.queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded), QStringLiteral("{{token}}"));
        // The version is no secret and is filled in for these links too, which shows that
        // expansion ran and held back just the token.
        EXPECT_NE(sent.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), QStringLiteral("{{version}}"));
    }
}

TEST_F(SessionLinksTest, WithoutHostsNoLinkGetsTheSecrets)
{
    // Even the official address gets nothing when the host lists are empty, since no host is built
    // in.
    EXPECT_EQ(expandAppLinkPlaceholders(QStringLiteral("https://www.example.org/?t={{token}}"), {}),
              QStringLiteral("https://www.example.org/?t={{token}}"));
    // A context without services trusts no host either, and a link opened on
    // services that know none keeps the placeholder.
    context_->services = nullptr;
    // The context has no services at this point, and the lookup must still return an object that
    // can be asked for its hosts.
    const SessionLinkHosts none = navigationServicesOf(context_)->sessionLinkHosts();
    EXPECT_TRUE(none.apiHosts.isEmpty());
    EXPECT_TRUE(none.officialWeb.isEmpty());
    auto unknowing = std::make_shared<FakeNavigationServices>();
    // Shares the fixture's launcher, so the link opened through these services appears in the list
    // checked below.
    unknowing->launcher = launcher_;
    context_->services = unknowing;
    run(openLink(QStringLiteral("https://www.example.org/?t={{token}}"), context_));
    ASSERT_EQ(launcher_->launched.size(), 1);
    EXPECT_FALSE(launcher_->launched[0].toString().contains(QStringLiteral("SECRET")));
}

}  // namespace
}  // namespace app::testing
