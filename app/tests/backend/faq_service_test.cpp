// The FAQ load against testing/backend over real HTTPS: entries prepared for
// the page and grouped by category, the app filter, the freshness check and
// its forced bypass, and a failed load that keeps the previous FAQ.
#include "backend/faq_service.h"

#include "backend_fixture.h"

#include "foundation/locale_model.h"

namespace app {
namespace {

const std::string contentsPath = "/api/v3/web-contents";

class FaqServiceTest : public testing::BackendFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the service built below takes the client that
        // the base fixture provides.
        BackendFixture::SetUp();
        FaqHooks hooks;
        hooks.appId = [] { return QStringLiteral("Brask"); };
        hooks.linkBases = [] {
            return ContentLinkBases{testing::sharedBackend().base(), QStringLiteral("https://www.example.org/"),
                                    QStringLiteral("en")};
        };
        faq = std::make_unique<FaqService>(client, model, hooks);
        // The connection ends when model is destroyed, and model belongs to this fixture, so the
        // lambda cannot be called after the captured this is gone.
        QObject::connect(&model, &LocaleModel::changed, [this] { ++announced; });
    }

    // The order of the entries is kept, so comparing the result checks their order as well as
    // which ones are present.
    static QStringList nidsOf(const Json& entries)
    {
        QStringList nids;
        for (const Json& entry : entries)
            nids.append(textOf(entry["nid"]));
        return nids;
    }

    // Declared before faq, which is built on it, so that it is destroyed after faq.
    LocaleModel model;
    std::unique_ptr<FaqService> faq;
    int announced = 0;
};

TEST_F(FaqServiceTest, EntriesArePreparedAndGroupedByCategory)
{
    run(faq->loadFaq());
    EXPECT_EQ(announced, 1);
    const Json& categories = faq->faqOf(QStringLiteral("en"));
    QStringList titles;
    // Getting started is expected before Billing & plans, which is not alphabetical, so the JSON
    // object must not sort its keys.
    for (const auto& [title, entries] : categories.items())
        titles.append(toQString(title));
    EXPECT_EQ(titles, QStringList({QStringLiteral("Getting started"), QStringLiteral("Billing & plans")}));
    EXPECT_EQ(nidsOf(categories["Getting started"]), QStringList({QStringLiteral("401"), QStringLiteral("402")}));
    // The entry for another app only is left out.
    EXPECT_EQ(nidsOf(categories["Billing & plans"]), QStringList({QStringLiteral("403"), QStringLiteral("404")}));

    const Json& connect = categories["Getting started"][0];
    EXPECT_EQ(connect["title"], "How do I connect?");
    // indexOf gives -1 for text that is not found. The image address must start with the first
    // link base, the backend's own address, followed by the proxy path.
    EXPECT_NE(textOf(connect["body"])
                  .indexOf(testing::sharedBackend().base() + QStringLiteral("/proxy/web-content/en/connect.png")),
              -1);
    EXPECT_FALSE(connect.contains("field_links"));
    EXPECT_NE(textOf(categories["Getting started"][1]["field_app_content"])
                  .indexOf(QStringLiteral("href=\"https://www.example.org/split\"")),
              -1);
    EXPECT_EQ(categories["Billing & plans"][0]["field_links"],
              Json::parse(R"([{"title": "Refund policy", "uri": "https://www.example.org/refund"}])"));
    // A link text that does not decode stays as it was delivered.
    EXPECT_TRUE(categories["Billing & plans"][1]["field_links"].is_string());
}

TEST_F(FaqServiceTest, AFetchedFaqIsNotFetchedAgainUnlessForced)
{
    run(faq->loadFaq());
    run(faq->loadFaq());
    // The log counts requests that reached the server: the second plain load adds none and the
    // forced one adds the second. The announcements also end at two, so a skipped load announces
    // nothing.
    EXPECT_EQ(backend().logOf(contentsPath).size(), 1u);
    run(faq->loadFaq(true));
    EXPECT_EQ(backend().logOf(contentsPath).size(), 2u);
    EXPECT_EQ(announced, 2);
}

TEST_F(FaqServiceTest, AFailedLoadKeepsThePreviousFaq)
{
    run(faq->loadFaq());
    // The override is pushed after the first load so that it hits the second one. That load has to
    // be forced, since a plain one would be skipped as fresh and never meet the error.
    backend().server->pushOverride(contentsPath,
                                   testing::overrideWith(500, std::string("{\"error\": {\"code\": 500}}")));
    run(faq->loadFaq(true));
    EXPECT_TRUE(faq->hasFaq(QStringLiteral("en")));
    // The loading flag must drop after a failure too, and the count of announcements stays at the
    // one from the first load.
    EXPECT_FALSE(client->registry().loading.value(QStringLiteral("faq")));
    EXPECT_EQ(announced, 1);
}

TEST(FaqForApp, AppListsAreComparedInLowerCase)
{
    const struct {
        Json apps;
        // An absent list, an empty one and one of separators alone name no app, so the entry is
        // shown to all. KIVRUN|brask matches the app id Brask because case is ignored.
        bool shown;
    } cases[] = {{nullptr, true}, {"", true}, {"||", true}, {"KIVRUN|brask", true}, {"kivrun", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apps.dump());
        Json item = {{"nid", "1"}};
        // The null row leaves the field out of the item altogether instead of storing a null in
        // it.
        if (!c.apps.is_null())
            item["field_apps"] = c.apps;
        EXPECT_EQ(isFaqForApp(item, QStringLiteral("Brask")), c.shown);
    }
}

}  // namespace
}  // namespace app
