// The access record and the phone number as route extras carry them, the
// text checks of the account forms and the plan offer.
#include "account/account_inputs.h"
#include "account/recommended_plan.h"
#include "foundation/app_context.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/route_records.h"

#include "harness/app_test_fixture.h"

namespace app {
namespace {

using testing::AppTestFixture;

class AccountRecordsTest : public AppTestFixture {
protected:
    void configure(Json configured)
    {
        // The source owns its copy of the configuration, so it stays valid after configure
        // returns. A key that is not in it answers with nothing, which leaves the built-in default
        // in force, while a key set to "" counts as configured. Each call replaces the whole
        // configuration.
        values = [configured = std::move(configured)](const QString& key) -> std::optional<Json> {
            const std::string name = key.toStdString();
            return configured.contains(name) ? std::optional<Json>(configured[name]) : std::nullopt;
        };
    }
    // The configuration the checks read; every key absent until `configure`.
    ConfigValueSource values;
};

TEST_F(AccountRecordsTest, AccessReaderTable)
{
    struct Case {
        const char* name;
        Json entry;
        std::optional<QString> state;
        qint64 rmb;
        // True also when the entry has no "payamount" at all; it is false only where the field is
        // there but its text does not decode to an object. The amounts arrive as JSON inside a
        // string, so "30.9" decodes to a bare number and is turned down, while {"rmb": 30.9} gives
        // 30 with the fraction cut.
        bool hasAmounts;
    } cases[] = {
        {"state in capitals", {{"state", "Enable"}}, QStringLiteral("enable"), 0, true},
        {"amount as a number", {{"payamount", "{\"rmb\": 30.9}"}}, std::nullopt, 30, true},
        {"amount as a text", {{"payamount", "{\"rmb\": \"30.9\"}"}}, std::nullopt, 30, true},
        {"amounts not an object", {{"payamount", "30.9"}}, std::nullopt, 0, false},
        {"amounts not JSON", {{"payamount", "paid"}}, std::nullopt, 0, false},
        {"no amounts", Json::object(), std::nullopt, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Access access = Access::fromJson(c.entry);
        EXPECT_EQ(access.state, c.state);
        EXPECT_EQ(access.rmb, c.rmb);
        EXPECT_EQ(access.payamount.has_value(), c.hasAmounts);
    }
}

TEST_F(AccountRecordsTest, AccessNamesTimesAndStoredForm)
{
    // Mixes the forms a field may arrive in: the order id as a number that is read as text, the
    // name as a JSON map inside a string, and the time as a text with a fraction.
    const Access access = Access::fromJson(Json{{"oid", 9001},
                                                {"name", "{\"en\": \"Year\", \"cn\": \"年度\"}"},
                                                {"paytime", "2026-11-30 08:00:00"},
                                                {"end", "2020-01-01 00:00:00"},
                                                {"time", "30.7"},
                                                {"link", 3},
                                                {"payamount", "{\"rmb\": 12}"}});
    EXPECT_EQ(access.oid, QStringLiteral("9001"));
    // The text "30.7" is cut to 30, not rounded up to 31.
    EXPECT_EQ(access.time, 30);
    EXPECT_EQ(access.secondsLeft, 0) << "an order that ended has no time left";
    // The time carries no zone and is read as UTC, then turned into local time. On a machine at
    // UTC+8, 08:00 is held as 16:00, so the test compares moments and passes in each time zone.
    EXPECT_EQ(access.paytime, QDateTime(QDate(2026, 11, 30), QTime(8, 0), Qt::UTC).toLocalTime());
    AppContext::instance().setLanguageCode(QStringLiteral("en"));
    EXPECT_EQ(access.displayName(), QStringLiteral("Year"));
    AppContext::instance().setLanguageCode(QStringLiteral("zh_hans"));
    EXPECT_EQ(access.displayName(), QStringLiteral("年度")) << "a language without its own entry shows \"cn\"";

    // The stored form has to survive a round trip. The name came in as a string holding JSON and
    // goes out as an object, so the reader must accept both forms for the two records to be equal.
    const Json stored = access.toJson();
    EXPECT_EQ(stored.size(), 14u);
    EXPECT_TRUE(stored["name"].is_object()) << "a decoded name goes out as its map";
    const Access back = Access::fromJson(stored);
    EXPECT_EQ(back, access);
    EXPECT_EQ(back.rmb, 12) << "the amount comes back from the amounts, not from \"rmb\"";
    EXPECT_TRUE(access.text().startsWith(QStringLiteral("Order {app: null, oid: 9001, pid: null, name: {en: Year")));

    // A fixed clock makes the remaining time exact: an end 3600 seconds after its "now" must give
    // 3600. With the running clock the result could be a second short.
    const testing::FakeClock clock;
    const Access ahead =
        Access::fromJson(Json{{"end", clock.now().addSecs(3600).toString(Qt::ISODateWithMs).toStdString()}}, clock);
    EXPECT_EQ(ahead.secondsLeft, 3600);
}

TEST_F(AccountRecordsTest, PhoneNumberFromRouteArguments)
{
    // The rows show how the missing parts are filled in. "86" and the national digits join to
    // "+8613812345678"; a whole number has its dial code and country worked out from its prefix,
    // and the shared "+1" gives "US". An unknown country is kept but leaves the dial code empty,
    // and without a phone there is no result at all.
    struct Case {
        const char* name;
        Json extras;
        std::optional<PhoneNumber> expected;
    } cases[] = {
        {"national digits with dial code and country",
         {{"phone", "13812345678"}, {"dialCode", "86"}, {"isoCode", "CN"}},
         PhoneNumber{QStringLiteral("+8613812345678"), QStringLiteral("+86"), QStringLiteral("CN")}},
        {"the whole number alone",
         {{"phone", "+8613812345678"}},
         PhoneNumber{QStringLiteral("+8613812345678"), QStringLiteral("+86"), QStringLiteral("CN")}},
        {"a country no prefix belongs to",
         {{"phone", "+8613812345678"}, {"isoCode", "XX"}},
         PhoneNumber{QStringLiteral("+8613812345678"), std::nullopt, QStringLiteral("XX")}},
        {"a number with a shared dial code",
         {{"phone", "+14155550100"}},
         PhoneNumber{QStringLiteral("+14155550100"), QStringLiteral("+1"), QStringLiteral("US")}},
        {"no phone", {{"dialCode", "86"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PhoneNumber::fromJson(c.extras), c.expected);
    }
    EXPECT_EQ(PhoneNumber::fromJson(cases[0].extras)->nationalNumber(), QStringLiteral("13812345678"));
}

TEST_F(AccountRecordsTest, PhoneTextsWithDefaultsAndConfiguredPatterns)
{
    // The plus sign and the blanks are dropped on the way to the normalised form, so "+86 138 1234
    // 5678" becomes "8613812345678".
    const QString grouped = QStringLiteral("+86 138 1234 5678");
    EXPECT_TRUE(isPhoneLike(values, grouped));
    EXPECT_EQ(normalisePhoneText(values, grouped), QStringLiteral("8613812345678"));
    EXPECT_EQ(stripPhoneText(values, QStringLiteral("13812345678")), QStringLiteral("13812345678"));
    EXPECT_FALSE(isPhoneLike(values, QStringLiteral("+86-138-1234-5678"))) << "hyphens are not in the default pattern";

    const AccountName phone = AccountName::of(values, grouped);
    EXPECT_EQ(phone.kind, QStringLiteral("phone"));
    EXPECT_TRUE(phone.sendsOriginal());
    const AccountName email = AccountName::of(values, QStringLiteral("a.b@example.org"));
    EXPECT_EQ(email.kind, QStringLiteral("email"));
    EXPECT_FALSE(email.sendsOriginal());
    EXPECT_EQ(AccountName::of(values, QStringLiteral("alice")).kind, QStringLiteral("username"));

    EXPECT_TRUE(containsInvalidInput(values, QStringLiteral("a;b")));
    // An empty pattern works in opposite directions for the two checks. With no pattern for
    // refused characters nothing is refused, while with no e-mail pattern no address is valid.
    configure({{"phone_prepend", ""}, {"invalid_input_regex", ""}, {"email_regex", ""}});
    // The "86" of the default result is a prefix put back after stripping. With the prefix
    // configured as empty the national digits stay alone: "13812345678".
    EXPECT_EQ(normalisePhoneText(values, grouped), QStringLiteral("13812345678"));
    EXPECT_FALSE(containsInvalidInput(values, QStringLiteral("a;b#c&")));
    EXPECT_FALSE(isValidEmail(values, QStringLiteral("a@b.cd"))) << "an empty pattern accepts nothing";
}

TEST_F(AccountRecordsTest, EmailSuggestionsFromTheConfiguredPattern)
{
    EXPECT_EQ(emailDomainSuggestions(values).size(), 5);
    // The alternatives between the brackets become the suggestions, each in lower case with "@" in
    // front. "Mail.example" and "mail.example" are then the same, and the first place is kept, so
    // three entries give two.
    configure({{"email_whitelist", "@(Mail.example|qq.com|mail.example)"}});
    EXPECT_EQ(emailDomainSuggestions(values),
              (QStringList{QStringLiteral("@mail.example"), QStringLiteral("@qq.com")}));
}

TEST_F(AccountRecordsTest, RecommendedPlanPrefersTheVipPlanOfTheSameLength)
{
    // The order is mixed on purpose: v90 stands before both 30-day choices and the regular r30
    // heads the list. Taking the first vip plan, or simply the first entry, would give wrong
    // answers below.
    const QList<PlanFacts> plans{{QStringLiteral("r30"), QStringLiteral("regular"), 30, 30, 10},
                                 {QStringLiteral("v90"), QStringLiteral("vip"), 90, 90, 60},
                                 {QStringLiteral("r90"), QStringLiteral("regular"), 90, 90, 25},
                                 {QStringLiteral("v30"), QStringLiteral("vip"), 30, 30, 20},
                                 {QStringLiteral("v365"), QStringLiteral("vip"), 365, 365, 200}};
    EXPECT_EQ(recommendedPlan(plans, QStringLiteral("r90"))->pid, QStringLiteral("v90"));
    EXPECT_EQ(recommendedPlan(plans, QStringLiteral("r30"))->pid, QStringLiteral("v30"));
    EXPECT_EQ(recommendedPlan(plans, QStringLiteral("v90"))->pid, QStringLiteral("v365"))
        << "a vip plan: the one above";
    EXPECT_EQ(recommendedPlan(plans, std::nullopt)->pid, QStringLiteral("v365")) << "no plan: the first one";
    // With no plans there is nothing to recommend and the result is empty. The lines above read
    // through the result without a check, which holds only because their list has entries.
    EXPECT_EQ(recommendedPlan({}, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace app
