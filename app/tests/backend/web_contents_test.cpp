// Web contents: the link rewriting, the content fetch against testing/backend
// over real HTTPS, the advertisement store with its freshness on a fake clock,
// the showing of a placement's advertisement and the default bookmarks.
#include "backend/web_contents.h"

#include "backend_fixture.h"
#include "harness/fake_navigation.h"

#include "backend/api_exception.h"
#include "foundation/launch_params.h"
#include "foundation/settings_store.h"

namespace app {
namespace {

using namespace std::chrono_literals;

const std::string contentsPath = "/api/v3/web-contents";
const QString api = QStringLiteral("https://api.test");
const QString official = QStringLiteral("https://www.example.org/");

struct RewriteCase {
    const char* name;
    Json value;
    ContentLinkBases bases;
    bool html;
    bool preferOfficial;
    std::optional<QString> expected;
};

TEST(RewriteContentLinks, RewritesRootAndInternalLinksTowardsTheSiteAndTheProxy)
{
    const ContentLinkBases english{api, official, QStringLiteral("en")};
    const ContentLinkBases chinese{api, official, QStringLiteral("zh_hans")};
    const ContentLinkBases noOfficial{api, QString(), QStringLiteral("en")};
    const ContentLinkBases chineseNoOfficial{api, QString(), QStringLiteral("zh_hans")};
    // A message-transport host without an HTTP host that answered: no API base.
    const ContentLinkBases messageHostOnly{QString(), official, QStringLiteral("en")};
    const ContentLinkBases nothing{QString(), QString(), QStringLiteral("en")};
    const RewriteCase cases[] = {
        {"page link to the official root", "<a href=\"/faq\">", english, true, true,
         QStringLiteral("<a href=\"https://www.example.org/faq\">")},
        {"image through the proxy", "<img src=\"/a.png\">", english, true, true,
         QStringLiteral("<img src=\"https://api.test/proxy/web-content/a.png\">")},
        {"internal image through the language's proxy", "<img src=\"internal:b.png\">", english, true, true,
         QStringLiteral("<img src=\"https://api.test/proxy/web-content/en/b.png\">")},
        {"internal page link to the official site", "<a href=\"internal:help\">", english, true, true,
         QStringLiteral("<a href=\"https://www.example.org/help\">")},
        {"no official domain", "<a href=\"/faq\">", noOfficial, true, true,
         QStringLiteral("<a href=\"https://api.test/proxy/web-content/faq\">")},
        {"plain internal link in Chinese", "internal:help", chinese, false, true,
         QStringLiteral("https://www.example.org/help")},
        {"plain internal link in Chinese without official site", "internal:help", chineseNoOfficial, false, true,
         QStringLiteral("https://api.test/proxy/web-content/zh-hans/help")},
        {"media with a character reference", "https://img.test/a.png?w=1&amp;h=2", english, false, false,
         QStringLiteral("https://img.test/a.png?w=1&h=2")},
        {"media not preferring the site", "/media/spring.png", english, false, false,
         QStringLiteral("https://api.test/proxy/web-content/media/spring.png")},
        {"plain link preferring the site", "/store", english, false, true,
         QStringLiteral("https://www.example.org/store")},
        {"message-transport host: the site serves everything", "<img src=\"/a.png\">", messageHostOnly, true, true,
         QStringLiteral("<img src=\"https://www.example.org/a.png\">")},
        {"message-transport host: internal media at the site", "internal:x.png", messageHostOnly, false, false,
         QStringLiteral("https://www.example.org/x.png")},
        {"neither host nor site", "/a", nothing, false, true, QStringLiteral("/proxy/web-content/a")},
        {"protocol-relative href stays", "<a href=\"//cdn.example.org/x\">", english, true, true,
         QStringLiteral("<a href=\"//cdn.example.org/x\">")},
        {"protocol-relative src stays", "<img src=\"//cdn.example.org/x.png\">", english, true, true,
         QStringLiteral("<img src=\"//cdn.example.org/x.png\">")},
        {"plain protocol-relative link stays", "//cdn.example.org/a", english, false, true,
         QStringLiteral("//cdn.example.org/a")},
        {"absolute links stay", "<a href=\"https://other.test/\"><img src=\"http://i.test/a\">", english, true, true,
         QStringLiteral("<a href=\"https://other.test/\"><img src=\"http://i.test/a\">")},
        {"plain mode drops tags", "<b>internal:help</b>", english, false, true,
         QStringLiteral("https://www.example.org/help")},
        {"a number in its text form", 5, english, false, true, QStringLiteral("5")},
        {"null stays null", nullptr, english, false, true, std::nullopt},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewriteContentLinks(c.value, c.bases, c.html, c.preferOfficial), c.expected);
    }
}

TEST(RewriteContentLinks, OfficialBaseIsSchemeAndAuthorityOnly)
{
    const struct {
        const char* domain;
        const char* expected;
    } cases[] = {
        {"https://www.example.org/zh-hans/", "https://www.example.org/help"},
        {"www.example.org", "https://www.example.org/help"},
        {"http://user@www.example.org:8080/x?y", "http://user@www.example.org:8080/help"},
        {"::not a uri", "https://api.test/proxy/web-content/help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        const ContentLinkBases bases{api, QString::fromLatin1(c.domain), QStringLiteral("en")};
        EXPECT_EQ(rewriteContentLinks("/help", bases), QString::fromLatin1(c.expected));
    }
}

TEST(RewriteContentLinks, MessageTransportHostsTakeTheFastestHttpHost)
{
    const auto fastest = [] { return std::optional<QString>(QStringLiteral("https://fast.test")); };
    EXPECT_EQ(contentApiBase(QStringLiteral("kiv"), QStringLiteral("tcp://m.test:1"), fastest),
              QStringLiteral("https://fast.test"));
    EXPECT_EQ(contentApiBase(QStringLiteral("kiv"), QStringLiteral("tcp://m.test:1"), {}), QString());
    EXPECT_EQ(contentApiBase(QStringLiteral("3"), api, fastest), api);
}

TEST(AdItems, NormalisingFollowsTheTableAndRefusesUnreadableNumbers)
{
    const ContentLinkBases bases{api, official, QStringLiteral("en")};
    const Json raw = {{"nid", "9"},
                      {"title", "A <b>deal</b> &amp; more"},
                      {"field_type", "image"},
                      {"body", "<a href=\"/x\">x</a>"},
                      {"field_remote_media", "internal:m.png"},
                      {"field_link", "internal:store"},
                      {"field_region", "a||b"},
                      {"field_frequency", "0"},
                      {"field_display_time", -3},
                      {"field_extra_config", "{&quot;close&quot;: true}"}};
    const std::optional<ContentItem> item = normaliseAdItem(raw, bases);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["title"], "A deal & more");
    EXPECT_EQ((*item)["body"], "<a href=\"https://www.example.org/x\">x</a>");
    EXPECT_EQ((*item)["field_remote_media"], "https://api.test/proxy/web-content/en/m.png");
    EXPECT_EQ((*item)["field_link"], "https://www.example.org/store");
    EXPECT_EQ((*item)["field_region"], Json::array({"a", "", "b"}));
    EXPECT_EQ((*item)["field_target"], Json::array({""}));
    EXPECT_EQ((*item)["field_frequency"], 1);
    EXPECT_EQ((*item)["field_display_time"], 0);
    EXPECT_EQ((*item)["field_auto_dismiss_time"], 0);
    EXPECT_EQ((*item)["field_extra_config"], Json({{"close", true}}));

    Json badConfig = raw;
    badConfig["field_extra_config"] = "{not json";
    EXPECT_EQ((*normaliseAdItem(badConfig, bases))["field_extra_config"], Json::object());
    for (const Json& weight : {Json({{"weight", 2}}), Json("often"), Json::array()}) {
        SCOPED_TRACE(weight.dump());
        Json malformed = raw;
        malformed["field_frequency"] = weight;
        EXPECT_FALSE(normaliseAdItem(malformed, bases));
    }
    Json video = raw;
    video["field_type"] = "video";
    EXPECT_FALSE(normaliseAdItem(video, bases));
}

// Records the advertisement choices and banners; answers picks with `due`.
class RecordingPlacements final : public AdPlacements {
public:
    std::optional<ContentItem> pickAdForPlacement(const QString& placement, bool nonAdNetworkOnly, bool forced) override
    {
        picks.append(placement + (nonAdNetworkOnly ? QStringLiteral(" own") : QString())
                     + (forced ? QStringLiteral(" forced") : QString()));
        return due;
    }
    bool hasAdsForPlacement(const QString&) const override { return due.has_value(); }
    void showBanner(const QString& placement, const ContentItem& item) override
    {
        banners.append(placement + QLatin1Char(' ') + textOf(item["nid"]));
    }
    int adPopupCount() const override { return 0; }

    std::optional<ContentItem> due;
    QStringList picks;
    QStringList banners;
};

class CountingImages final : public RemoteImages {
public:
    void precache(const QUrl& url) override { precached.append(url.toString()); }
    bool isCached(const QUrl&) const override
    {
        ++looks;
        return looks > missesBeforeHit;
    }
    void load(const QUrl&, QObject*, std::function<void(qint64, qint64)>,
              std::function<void(const QImage&)> done) override
    {
        done(QImage());
    }

    QStringList precached;
    int missesBeforeHit = 1'000;
    mutable int looks = 0;
};

// Sleeps return at once; each is recorded and may run a step of the test.
class InstantTimer final : public DelayTimer {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds span) override
    {
        sleeps.append(span);
        if (onSleep)
            onSleep();
        co_return;
    }
    QList<std::chrono::milliseconds> sleeps;
    std::function<void()> onSleep;
};

class WebContentsTest : public testing::BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        context = std::make_shared<testing::FakeNavigationContext>();
        makeContents();
    }
    void TearDown() override
    {
        contents.reset();
        BackendFixture::TearDown();
    }

    void makeContents()
    {
        WebContentsHooks hooks;
        hooks.context = [this] { return context; };
        hooks.currentLanguage = [this] { return language; };
        hooks.linkBases = [this] { return ContentLinkBases{backend().base(), official, language}; };
        hooks.placements = [this] { return &placements; };
        hooks.images = [this] { return &images; };
        hooks.adsCacheAttempts = [this] { return cacheAttempts; };
        hooks.timer = timer;
        contents = std::make_unique<WebContents>(client, std::move(hooks));
    }

    QStringList languagesAsked() const
    {
        QStringList asked;
        for (const Json& line : backend().logOf(contentsPath))
            asked.append(textOf(line["params"]["content_language"]));
        return asked;
    }

    static QStringList nids(const QList<ContentItem>& items)
    {
        QStringList out;
        for (const ContentItem& item : items)
            out.append(textOf(item["nid"]));
        return out;
    }

    QString language = QStringLiteral("en");
    int cacheAttempts = 4;
    std::shared_ptr<testing::FakeNavigationContext> context;
    RecordingPlacements placements;
    CountingImages images;
    std::shared_ptr<InstantTimer> timer = std::make_shared<InstantTimer>();
    std::unique_ptr<WebContents> contents;
};

TEST_F(WebContentsTest, ChineseCodeWithADashThatIsNotFoundIsAskedOnceAsItIs)
{
    const Json items = run(fetchWebContents(*client, QStringLiteral("zh_hans"), QStringLiteral("faq")));
    EXPECT_EQ(languagesAsked(), QStringList({QStringLiteral("zh-hans"), QStringLiteral("zh_hans")}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["nid"], "451");
}

TEST_F(WebContentsTest, ANotFoundOfACodeWithoutUnderscoreIsRaised)
{
    backend::Override notFound;
    notFound.status = 404;
    notFound.error = R"({"code": 404, "reason": "not found", "message": "none"})";
    backend().server->pushOverride(contentsPath, notFound);
    EXPECT_THROW(run(fetchWebContents(*client, QStringLiteral("en"), QStringLiteral("faq"))), ApiException);
    EXPECT_EQ(languagesAsked(), QStringList({QStringLiteral("en")}));
}

TEST_F(WebContentsTest, AListSentAsTextIsDecodedAndAnUnreadableOneGivesNothing)
{
    backend::Override asText;
    asText.data = Json(R"([{"nid": "7"}])").dump();
    backend().server->pushOverride(contentsPath, asText);
    EXPECT_EQ(run(fetchWebContents(*client, QStringLiteral("en"), QStringLiteral("faq"))),
              Json::parse(R"([{"nid": "7"}])"));
    backend::Override broken;
    broken.data = Json("[not json]").dump();
    backend().server->pushOverride(contentsPath, broken);
    EXPECT_EQ(run(fetchWebContents(*client, QStringLiteral("en"), QStringLiteral("faq"))), Json::array());
}

TEST_F(WebContentsTest, AdvertisementsAreStoredByPlacementAndAMalformedItemIsSkipped)
{
    EXPECT_TRUE(run(contents->loadAds()));
    const AdPlacementStore store = contents->adsByLanguage().value(QStringLiteral("en"));
    EXPECT_EQ(nids(store.value(QStringLiteral("home_footer"))),
              QStringList({QStringLiteral("101"), QStringLiteral("301"), QStringLiteral("302")}));
    EXPECT_EQ(nids(store.value(QStringLiteral("connect"))),
              QStringList({QStringLiteral("101"), QStringLiteral("103"), QStringLiteral("308")}));
    EXPECT_EQ(nids(store.value(QStringLiteral("top_sites_header"))),
              QStringList({QStringLiteral("102"), QStringLiteral("303"), QStringLiteral("304")}));
    EXPECT_EQ(nids(store.value(QStringLiteral("checkin"))), QStringList({QStringLiteral("305")}));
    EXPECT_EQ(store.size(), 6);

    const ContentItem spring = store.value(QStringLiteral("home_footer")).at(0);
    EXPECT_EQ(textOf(spring["field_remote_media"]),
              backend().base() + QStringLiteral("/proxy/web-content/media/spring.png"));
    EXPECT_EQ(spring["field_link"], "https://www.example.org/store");
    EXPECT_EQ(spring["field_extra_config"], Json({{"close", true}}));
    const ContentItem cdn = store.value(QStringLiteral("connect")).at(1);
    EXPECT_EQ(cdn["field_remote_media"], "//cdn.example.org/banner.png");
    EXPECT_EQ(cdn["field_link"], "//cdn.example.org/offer");
    EXPECT_EQ(cdn["title"], "CDN & more");
    EXPECT_EQ(cdn["field_frequency"], 1);
    EXPECT_EQ(cdn["field_display_time"], 0);

    // Every placement was picked once, forced, to precache its image.
    QStringList picks = placements.picks;
    picks.sort();
    EXPECT_EQ(picks,
              QStringList({QStringLiteral("checkin forced"), QStringLiteral("connect forced"),
                           QStringLiteral("home_footer forced"), QStringLiteral("redeem_point forced"),
                           QStringLiteral("top_sites_header forced"), QStringLiteral("withdraw forced")}));
}

TEST_F(WebContentsTest, AdvertisementsAreFetchedAgainAfterSixHours)
{
    ASSERT_TRUE(run(contents->loadAds()));
    clock_->advance(6 * 3600 * 1000 - 1000);
    EXPECT_FALSE(run(contents->loadAds()));
    EXPECT_EQ(backend().logOf(contentsPath).size(), 1u);
    clock_->advance(2000);
    EXPECT_TRUE(run(contents->loadAds()));
    EXPECT_EQ(backend().logOf(contentsPath).size(), 2u);
}

TEST_F(WebContentsTest, AFailedLoadKeepsTheStoreAndIsNotCountedAsFetched)
{
    ASSERT_TRUE(run(contents->loadAds()));
    clock_->advance(7 * 3600 * 1000);
    backend().server->pushOverride(contentsPath,
                                   testing::overrideWith(500, std::string("{\"error\": {\"code\": 500}}")));
    EXPECT_FALSE(run(contents->loadAds()));
    EXPECT_EQ(contents->adsByLanguage().value(QStringLiteral("en")).size(), 6);
    EXPECT_FALSE(client->registry().loading.value(QStringLiteral("ads")));
    // Still due: the failed fetch was not recorded.
    EXPECT_TRUE(run(contents->loadAds()));
    EXPECT_EQ(backend().logOf(contentsPath).size(), 3u);
}

TEST_F(WebContentsTest, ALoadForAnotherLanguageThenLoadsTheCurrentOne)
{
    EXPECT_TRUE(run(contents->loadAds(std::nullopt, QStringLiteral("zh_hans"))));
    EXPECT_EQ(languagesAsked(), QStringList({QStringLiteral("zh-hans"), QStringLiteral("en")}));
    EXPECT_EQ(nids(contents->adsByLanguage().value(QStringLiteral("zh_hans")).value(QStringLiteral("home_footer"))),
              QStringList({QStringLiteral("201")}));
    EXPECT_TRUE(contents->adsByLanguage().contains(QStringLiteral("en")));
}

TEST_F(WebContentsTest, AnImageAdvertisementIsShownOnlyOnceItsImageIsCached)
{
    placements.due = Json{{"nid", "101"}, {"field_type", "image"}, {"field_remote_media", "https://img.test/a.png"}};
    images.missesBeforeHit = 2;
    run(contents->prepareContentItem(QStringLiteral("connect")));
    EXPECT_EQ(placements.picks, QStringList({QStringLiteral("connect own")}));
    EXPECT_EQ(images.looks, 3);
    EXPECT_EQ(timer->sleeps, QList<std::chrono::milliseconds>({1s, 1s}));
    EXPECT_EQ(placements.banners, QStringList({QStringLiteral("connect 101")}));
}

TEST_F(WebContentsTest, AnImageNeverCachedIsNotShownAndZeroAttemptsStillLookOnce)
{
    placements.due = Json{{"nid", "101"}, {"field_type", "image_media"}, {"field_remote_media", "https://img.test/a"}};
    const struct {
        int attempts;
        int looks;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempts);
        cacheAttempts = c.attempts;
        images.looks = 0;
        timer->sleeps.clear();
        run(contents->prepareContentItem(QStringLiteral("connect")));
        EXPECT_EQ(images.looks, c.looks);
        EXPECT_EQ(timer->sleeps.size(), c.looks - 1);
    }
    EXPECT_TRUE(placements.banners.isEmpty());
}

TEST_F(WebContentsTest, APageClosedWhileWaitingForTheImageShowsNothing)
{
    placements.due = Json{{"nid", "101"}, {"field_type", "image"}, {"field_remote_media", "https://img.test/a.png"}};
    images.missesBeforeHit = 1;
    timer->onSleep = [this] { context->mounted = false; };
    run(contents->prepareContentItem(QStringLiteral("connect")));
    EXPECT_TRUE(placements.banners.isEmpty());
}

TEST_F(WebContentsTest, ATextAdvertisementIsShownAtOnceAndNothingWithoutAContext)
{
    placements.due = Json{{"nid", "102"}, {"field_type", "text"}};
    run(contents->prepareContentItem(QStringLiteral("top_sites_header")));
    EXPECT_EQ(placements.banners, QStringList({QStringLiteral("top_sites_header 102")}));
    EXPECT_TRUE(timer->sleeps.isEmpty());

    context->mounted = false;
    placements.picks.clear();
    run(contents->prepareContentItem(QStringLiteral("top_sites_header")));
    EXPECT_TRUE(placements.picks.isEmpty());
}

TEST_F(WebContentsTest, OnlyImagesWithAnAddressArePrecachedWhileTheAppHasAContext)
{
    contents->precacheContentImage(Json{{"field_type", "image"}, {"field_remote_media", "https://img.test/a"}});
    contents->precacheContentImage(Json{{"field_type", "text"}, {"field_remote_media", "https://img.test/b"}});
    contents->precacheContentImage(Json{{"field_type", "image_media"}, {"field_remote_media", ""}});
    context->mounted = false;
    contents->precacheContentImage(Json{{"field_type", "image"}, {"field_remote_media", "https://img.test/c"}});
    EXPECT_EQ(images.precached, QStringList({QStringLiteral("https://img.test/a")}));
}

TEST_F(WebContentsTest, BookmarksComeFromTheStoredListElseTheConfiguredDefaults)
{
    const Json defaults = Json::parse(R"([{"title": "Example", "link": "https://www.example.org/"}, 3])");
    EXPECT_EQ(loadBookmarks(*settings, defaults),
              Json::parse(R"([{"title": "Example", "link": "https://www.example.org/", "logo": ""}])"));

    settings->setStringList({});
    EXPECT_EQ(loadBookmarks(*settings, defaults), Json::array());

    settings->setStringList({QStringLiteral(R"({"title": "A", "link": "https://a.test/", "logo": "x"})"),
                             QStringLiteral("not json"), QStringLiteral("[1]")});
    EXPECT_EQ(loadBookmarks(*settings, defaults),
              Json::parse(R"([{"title": "A", "link": "https://a.test/", "logo": "x"}])"));
}

}  // namespace
}  // namespace app
