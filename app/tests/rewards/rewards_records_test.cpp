// The rewards records alone: the store-credit card's JSON form in two time
// zones, withdrawal options, points-history entries and the check-in status.
#include "account/user.h"
#include "account/user_model.h"
#include "foundation/app_context.h"
#include "foundation/route_records.h"
#include "foundation/server_time.h"
#include "rewards/model/rewards_records.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <ctime>

namespace app {
namespace {

// Runs the case's body under the time zone `zone`, then restores the old one.
class TimeZoneScope {
public:
    // Both members are read before the body overwrites the variable. The separate flag is needed
    // because qgetenv returns an empty array for an unset variable as well as for an empty one.
    explicit TimeZoneScope(const char* zone) : old_(qgetenv("TZ")), hadOld_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps its own time zone state, and tzset makes it read the changed
        // variable.
        tzset();
    }
    ~TimeZoneScope()
    {
        // A variable that was not set before is removed again, not left behind as an empty string,
        // which the C library treats differently from an unset one.
        if (hadOld_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // Meaningful only when hadOld_ is true.
    QByteArray old_;
    bool hadOld_;
};

TEST(StoreCreditTest, RoundTripKeepsEveryTimeInAnyZone)
{
    // Under UTC, a time wrongly read as local would still come out right. Shanghai, eight hours
    // ahead, makes such a mix-up visible.
    for (const char* zone : {"UTC", "Asia/Shanghai"}) {
        SCOPED_TRACE(zone);
        // Lives for one iteration, so the old zone is back before the next one is set, even when
        // an ASSERT leaves the test early.
        TimeZoneScope scope(zone);
        // The three times use three notations: no zone at all, a "Z" with milliseconds, and an
        // explicit offset.
        const StoreCredit card = StoreCredit::fromJson(Json{{"number", "SC-1"},
                                                            {"plan_name", "Week"},
                                                            {"state", "enable"},
                                                            {"time", "2026-03-01 10:00:00"},
                                                            {"redeem_time", "2026-03-02T01:30:00.250Z"},
                                                            {"expiration_date", "2026-04-01T00:00:00+08:00"}});
        // Stops here if a time failed to parse, because the lines below dereference all three
        // optionals.
        ASSERT_TRUE(card.time && card.redeemTime && card.expirationDate);
        EXPECT_EQ(card.time->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC))
            << "a time without zone is UTC";
        // Midnight on 1 April at +08:00 is 16:00 UTC on 31 March, so the offset moves the date as
        // well as the hour.
        EXPECT_EQ(card.expirationDate->toUTC(), QDateTime(QDate(2026, 3, 31), QTime(16, 0), Qt::UTC));
        const Json written = card.toJson();
        EXPECT_EQ(written["redeem_time"], "2026-03-02T01:30:00.250Z");
        // Reading the written form again must give the same instants, whatever notation the times
        // first came in.
        const StoreCredit back = StoreCredit::fromJson(written);
        EXPECT_EQ(back.time, card.time);
        EXPECT_EQ(back.redeemTime, card.redeemTime);
        EXPECT_EQ(back.expirationDate, card.expirationDate);
    }
}

TEST(StoreCreditTest, MissingKeysAndPlanNameForms)
{
    // A number given as an integer is kept as text, and a null state reads like a missing one, as
    // an empty text.
    const StoreCredit bare = StoreCredit::fromJson(Json{{"number", 12345}, {"state", nullptr}});
    EXPECT_EQ(bare.number, "12345");
    EXPECT_EQ(bare.state, "");
    EXPECT_EQ(bare.issuer, "");
    EXPECT_EQ(bare.redeemer, "");
    // The whole object is compared, so an extra key would fail too. The plan name is written even
    // when null, while the three times leave no key behind.
    const Json written = bare.toJson();
    EXPECT_EQ(written,
              (Json{{"number", "12345"}, {"plan_name", nullptr}, {"state", ""}, {"issuer", ""}, {"redeemer", ""}}))
        << "absent texts and times are not written back";

    struct Case {
        Json planName;
        Json held;
    };
    // A text holding a JSON object is unpacked into a map. One that only begins like JSON stays
    // the text it was, as does a plain name; a map or a null passes through unchanged.
    const Case cases[] = {
        {"{\"en\": \"Week\", \"cn\": \"周卡\"}", Json{{"en", "Week"}, {"cn", "周卡"}}},
        {"{not json", "{not json"},
        {"Plain", "Plain"},
        {Json{{"en", "Map"}}, Json{{"en", "Map"}}},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planName.dump());
        EXPECT_EQ(StoreCredit::fromJson(Json{{"number", "1"}, {"plan_name", c.planName}}).planName, c.held);
    }
    // The display name follows the language set at the moment of the call, so one card object can
    // be asked under two languages.
    AppContext::instance().setLanguageCode(QStringLiteral("en"));
    const StoreCredit named = StoreCredit::fromJson(Json{{"plan_name", cases[0].planName}});
    EXPECT_EQ(named.planDisplayName(), "Week");
    AppContext::instance().setLanguageCode(QStringLiteral("ja"));
    EXPECT_EQ(named.planDisplayName(), "周卡") << "a language the map lacks shows \"cn\"";
    // The language belongs to a global context, so it is set back to "en" for the tests that run
    // after this one.
    AppContext::instance().setLanguageCode(QStringLiteral("en"));
}

// Equality looks at the number alone: the two cards "A" differ in state and still compare equal.
// Code that needs to notice a changed state cannot rely on ==.
TEST(StoreCreditTest, CardsWithOneNumberAreTheSameCard)
{
    EXPECT_EQ(StoreCredit::fromJson(Json{{"number", "A"}, {"state", "enable"}}),
              StoreCredit::fromJson(Json{{"number", "A"}, {"state", "used"}}));
    EXPECT_FALSE(StoreCredit::fromJson(Json{{"number", "A"}}) == StoreCredit::fromJson(Json{{"number", "B"}}));
}

TEST(WithdrawalOptionTest, ReadsIdPointsAndAmount)
{
    struct Case {
        Json json;
        QString id;
        int points;
        int amount;
        std::optional<QString> currency;
    };
    // Numbers may arrive as text, so "500" reads as 500, while "many" gives 0. A readable "amount"
    // wins over "rmb" (90 over 5); a missing or unreadable one falls back to "rmb" (35 and 12),
    // and without that to 0. Taking the value from "rmb" does not fill in a currency.
    const Case cases[] = {
        {Json{{"id", 7}, {"points", "500"}, {"rmb", "35"}}, "7", 500, 35, std::nullopt},
        {Json{{"id", "w"}, {"points", 10}, {"amount", "x"}}, "w", 10, 0, std::nullopt},
        {Json{{"amount", 90}, {"rmb", 5}, {"currency", "usdt"}}, "", 0, 90, "usdt"},
        {Json{{"id", "p"}, {"points", "many"}, {"amount", "x"}, {"rmb", "12"}}, "p", 0, 12, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.dump());
        const WithdrawalOption option = WithdrawalOption::fromJson(c.json);
        EXPECT_EQ(option.id, c.id);
        EXPECT_EQ(option.points, c.points);
        EXPECT_EQ(option.amount, c.amount);
        EXPECT_EQ(option.currency, c.currency);
    }
}

TEST(PointsHistoryEntryTest, CompletesEntriesInPlace)
{
    // The name map below has only "en" and "cn", so under "de" the item must fall back to the "cn"
    // name.
    AppContext::instance().setLanguageCode(QStringLiteral("de"));
    struct Case {
        const char* name;
        Json entry;
        Json activity;
        Json activityItem;  // null: not written
        Json type;
    };
    // A desc that parses as JSON is merged into the entry: its type "referral" replaces "other",
    // and the activity is then chosen from the new type. A plain desc becomes the item, but one
    // that starts like JSON and does not parse is dropped. An unknown type serves as its own
    // activity, and an activity already present is kept.
    const Case cases[] = {
        {"redeem_sc", Json{{"type", "redeem_sc"}}, "history_redeem", nullptr, "redeem_sc"},
        {"json desc with a name map",
         Json{{"type", "other"},
              {"desc", R"({"name": {"en": "Hi", "cn": "你好"}, "type": "referral", "cardno": "C1"})"}},
         "history_user_signup", "你好", "referral"},
        {"plain desc", Json{{"type", "adjustment"}, {"desc", "Welcome points"}}, "point_adjustment_desc",
         "Welcome points", "adjustment"},
        {"broken json desc", Json{{"type", "referee_buy"}, {"desc", "{oops"}}, "referee_buy_desc", nullptr,
         "referee_buy"},
        {"unknown type", Json{{"type", "bonus"}}, "bonus", nullptr, "bonus"},
        {"no type", Json::object(), "not_applicable", nullptr, "not_applicable"},
        {"own activity", Json{{"type", "redeem"}, {"activity", "mine"}}, "mine", nullptr, "redeem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function changes its argument, so each case works on a copy of the constant table.
        Json entry = c.entry;
        readPointsHistoryEntry(entry);
        EXPECT_EQ(entry["activity"], c.activity);
        // A missing key reads as a null Json here, which is how the table marks an item that is
        // not written.
        EXPECT_EQ(entry.value("activityItem", Json()), c.activityItem);
        EXPECT_EQ(entry["type"], c.type);
    }
    AppContext::instance().setLanguageCode(QStringLiteral("en"));

    // The card number inside desc is lifted into the entry, but its "date" must not win over the
    // one made from "created". That time has no zone and is taken as UTC, so 08:00 stays 08:00.
    Json dated{{"created", "2026-05-01 08:00:00"}, {"desc", R"({"date": "yesterday", "cardno": "C9"})"}};
    readPointsHistoryEntry(dated);
    EXPECT_EQ(dated["cardno"], "C9");
    EXPECT_EQ(dated["date"], "2026-05-01T08:00:00.000Z") << "a desc \"date\" does not replace the parsed one";
    Json undated{{"type", "redeem"}};
    EXPECT_TRUE(readPointsHistoryEntry(undated)["date"].is_null());

    // The undated entry starts in front, so the sort has to move it to the end as well as put
    // February before January.
    Json list = Json::array({Json{{"id", 1}, {"date", nullptr}}, Json{{"id", 2}, {"date", "2026-01-01T00:00:00.000Z"}},
                             Json{{"id", 3}, {"date", "2026-02-01T00:00:00.000Z"}}});
    sortPointsHistory(list);
    EXPECT_EQ(list[0]["id"], 3);
    EXPECT_EQ(list[1]["id"], 2);
    EXPECT_EQ(list[2]["id"], 1) << "undated entries go last";
}

TEST(CheckinStatusTest, AppliesCountsAndRefetchTime)
{
    std::optional<User> user = User{};
    // The device count 3 and the user count 2 give 3, so the two are not added up. The returned
    // value is the time for the next status request, read as UTC.
    const std::optional<QDateTime> refetch = applyCheckinStatus(Json{{"current_device_checkin_count", 3},
                                                                     {"current_user_checkin_count", 2},
                                                                     {"total_checkin_limit", 5},
                                                                     {"status_refetch_time", "2026-06-01 00:00:00"}},
                                                                user);
    EXPECT_EQ(user->checkedInCount, 3);
    EXPECT_EQ(user->checkInLimit, 5);
    ASSERT_TRUE(refetch);
    EXPECT_EQ(refetch->toUTC(), QDateTime(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC));

    struct Case {
        const char* name;
        Json data;
    };
    // These cases reuse the user from above, whose 3 and 5 must survive each of them. A count
    // given as the text "1" or as 1.5 leaves both numbers alone, even though the limit beside it
    // is valid. A refetch time in year 1 is well formed but still yields no time, just like
    // "soon".
    const Case unchanged[] = {
        {"a count that is no integer",
         Json{{"current_device_checkin_count", "1"}, {"current_user_checkin_count", 1}, {"total_checkin_limit", 5}}},
        {"a fraction",
         Json{{"current_device_checkin_count", 1.5}, {"current_user_checkin_count", 1}, {"total_checkin_limit", 5}}},
        {"year 1", Json{{"status_refetch_time", "0001-01-01 00:00:00"}}},
        {"no time", Json{{"status_refetch_time", "soon"}}},
    };
    for (const Case& c : unchanged) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(applyCheckinStatus(c.data, user));
        EXPECT_EQ(user->checkedInCount, 3);
        EXPECT_EQ(user->checkInLimit, 5);
    }
    // The counts are valid this time, so only the missing user can hold them back: the function
    // must not create one to store them in.
    std::optional<User> nobody;
    applyCheckinStatus(
        Json{{"current_device_checkin_count", 1}, {"current_user_checkin_count", 1}, {"total_checkin_limit", 2}},
        nobody);
    EXPECT_FALSE(nobody);
}

}  // namespace
}  // namespace app
