/*
 * Runs AnalyticsService against a client that appends events to a file, then checks what reached
 * that file. In most tests the path is makeService, a few calls on the service, then events(),
 * which parses the file back into JSON, one object per line. State set earlier on a service, such
 * as default parameters, the user id and user properties, shows up in the events logged after it,
 * so the order of calls matters. The remaining tests call the static sanitiser and the client
 * options directly, or use a client that cannot write.
 */
#include "foundation/analytics_service.h"

#include "foundation/file_analytics_client.h"
#include "foundation/package_info.h"

#include "harness/app_test_fixture.h"

#include <QFile>

namespace app::testing {
namespace {

class AnalyticsServiceTest : public AppTestFixture {
protected:
    QString eventsPath() const { return rootPath(QStringLiteral("events.jsonl")); }

    // The tests read the file while the service still exists, so an event must be visible to a
    // second reader by the time logEvent returns.
    AnalyticsService makeService()
    {
        return AnalyticsService(std::make_shared<FileAnalyticsClient>(
            AnalyticsClientOptions::forBundle(QStringLiteral("com.tamblor.app")), eventsPath()));
    }

    // Reads the whole file again on each call. A file that cannot be opened gives an empty list,
    // so check the size before indexing; a malformed line makes Json::parse throw.
    std::vector<Json> events() const
    {
        std::vector<Json> lines;
        QFile file(eventsPath());
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        while (!file.atEnd())
            lines.push_back(Json::parse(file.readLine().toStdString()));
        return lines;
    }
};

TEST_F(AnalyticsServiceTest, SanitisingTurnsValuesIntoWhatTheClientAccepts)
{
    // The character takes three bytes in UTF-8, so this tells a limit in characters from one in
    // bytes: the expected left(100) is 300 bytes long.
    const QString long150(150, QChar(0x4E2D));
    Json parameters = {{"on", true}, {"off", false}, {"missing", nullptr}, {"long", long150.toStdString()},
                       {"count", 3}, {"ratio", 0.5}, {"list", {1, 2}},     {"short", "ok"}};
    const auto cleaned = AnalyticsService::sanitiseParameters(parameters, false);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned,
              (Json{{"on", 1},
                    {"off", 0},
                    {"missing", "null"},
                    {"long", long150.left(100).toStdString()},
                    {"count", 3},
                    {"ratio", 0.5},
                    {"list", "[1,2]"},
                    {"short", "ok"}}));

    // With true the sanitiser changes its argument in place and returns nothing, and a null stays
    // null instead of becoming the text "null".
    Json defaults = {{"flag", true}, {"cleared", nullptr}, {"long", long150.toStdString()}};
    EXPECT_EQ(AnalyticsService::sanitiseParameters(defaults, true), std::nullopt);
    EXPECT_EQ(defaults, (Json{{"flag", 1}, {"cleared", nullptr}, {"long", long150.left(100).toStdString()}}));
}

TEST_F(AnalyticsServiceTest, EventsCarryCleanedParametersAndTheDefaults)
{
    AnalyticsService service = makeService();
    // The null default is kept by the service but left out of the event below.
    service.setDefaultParameters({{"app", "brask"}, {"lang_code", "en"}, {"clipboard_source", nullptr}});
    // The id comes out twice: as the event's user_id and as a default parameter named uid.
    service.setUserId(QStringLiteral("1001"));
    service.logEvent(QStringLiteral("error_app_init"), Json{{"reason", "boom"}, {"fatal", true}});

    const auto lines = events();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["name"], "error_app_init");
    EXPECT_EQ(lines[0]["parameters"],
              (Json{{"app", "brask"}, {"lang_code", "en"}, {"uid", "1001"}, {"reason", "boom"}, {"fatal", 1}}));
    EXPECT_EQ(lines[0]["user_id"], "1001");
    EXPECT_EQ(service.defaultParameters(),
              (Json{{"app", "brask"}, {"lang_code", "en"}, {"clipboard_source", nullptr}, {"uid", "1001"}}));
}

TEST_F(AnalyticsServiceTest, TheCheckoutListsItsItemsAndSendsACouponOnlyWithCoupons)
{
    AnalyticsService service = makeService();
    const CheckoutAnalyticsItem item{QStringLiteral("vip"), 1, QStringLiteral("p7"), QStringLiteral("Month"), 3, 30.0};
    // The value is the caller's total, not a sum over the items: 90 is logged although the one
    // item costs 30.
    service.logCheckout(90, {}, {item});
    CheckoutAnalyticsItem bare = item;
    // An unset optional drops its key from the item altogether.
    bare.category.reset();
    bare.id.reset();
    service.logCheckout(30, {QStringLiteral("A"), QStringLiteral("B")}, {bare});

    const auto lines = events();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["name"], "begin_checkout");
    const Json first = {{"currency", "CNY"}, {"item_category", "vip"}, {"item_category2", "link-1"},
                        {"item_id", "p7"},   {"item_name", "Month"},   {"item_variant", "link-3"},
                        {"price", 30.0},     {"quantity", 1}};
    // The explicit array keeps a single item wrapped in a list.
    EXPECT_EQ(lines[0]["parameters"], (Json{{"value", 90.0}, {"currency", "CNY"}, {"items", Json::array({first})}}));
    EXPECT_EQ(lines[1]["parameters"]["coupon"], "A,B");
    EXPECT_FALSE(lines[1]["parameters"]["items"][0].contains("item_id"));
    EXPECT_FALSE(lines[1]["parameters"]["items"][0].contains("item_category"));
}

TEST_F(AnalyticsServiceTest, ReservedAndMalformedNamesAreDroppedSilently)
{
    AnalyticsService service = makeService();
    for (const char* name :
         {"first_open", "session_start", "app_update", "error", "analytics_custom", "9lives", "has space", ""})
        EXPECT_NO_THROW(service.logEvent(QString::fromLatin1(name)));
    // Matching on part of the name would drop this one too, as it begins with the reserved
    // first_open.
    service.logEvent(QStringLiteral("first_open_custom"));
    const auto lines = events();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["name"], "first_open_custom");
}

TEST_F(AnalyticsServiceTest, UserPropertiesAreRecordedEvenWhenTheClientRefusesThem)
{
    AnalyticsService service = makeService();
    EXPECT_EQ(service.userProperties(), (Json{{"type", nullptr}}));
    service.setUserProperty(QStringLiteral("type"), QStringLiteral("vip"));
    // The refused name is missing from the event's user_properties, yet the service still
    // remembers it.
    EXPECT_NO_THROW(service.setUserProperty(QStringLiteral("a_name_far_longer_than_allowed"), QStringLiteral("x")));
    service.logEvent(QStringLiteral("app_open"));
    EXPECT_EQ(events().at(0)["user_properties"], (Json{{"type", "vip"}}));
    EXPECT_TRUE(service.userProperties().contains("a_name_far_longer_than_allowed"));
}

TEST_F(AnalyticsServiceTest, ClientFailuresNeverReachTheCaller)
{
    // No directory can be created under /proc, even by root, so opening this file fails for
    // whoever runs the test.
    AnalyticsService unwritable(std::make_shared<FileAnalyticsClient>(
        AnalyticsClientOptions::forBundle(QString()), QStringLiteral("/proc/no-such-dir/events.jsonl")));
    EXPECT_NO_THROW(unwritable.logEvent(QStringLiteral("app_open")));
    AnalyticsService withoutClient(nullptr);
    EXPECT_NO_THROW(withoutClient.logEvent(QStringLiteral("app_open")));
    EXPECT_NO_THROW(withoutClient.setDefaultParameters({{"a", 1}}));
    // The defaults live in the service itself, so they are stored even with a null client.
    EXPECT_EQ(withoutClient.defaultParameters(), (Json{{"a", 1}}));
}

TEST_F(AnalyticsServiceTest, ClientOptionsFollowTheBundleIdentifier)
{
    EXPECT_EQ(AnalyticsClientOptions::forBundle(QStringLiteral("com.kivrun.macos")).bundleId,
              QStringLiteral("com.kivrun.macos"));
    // An unlisted identifier falls back to a fixed bundle id instead of being passed through.
    EXPECT_EQ(AnalyticsClientOptions::forBundle(QStringLiteral("org.unknown")).bundleId,
              QStringLiteral("com.kivrun.mac"));
    const auto options = AnalyticsClientOptions::forBundle(QStringLiteral("com.tamblor.app"));
    EXPECT_EQ(options.projectId, QStringLiteral("kiv-run"));
    EXPECT_EQ(options.apiKey.size(), 39);
}

}  // namespace
}  // namespace app::testing
