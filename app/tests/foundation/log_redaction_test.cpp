// What the request and reply log lines keep of each field: secrets become
// "[redacted]", in JSON maps and in queries alike; everything else stays.
#include "foundation/log_redaction.h"

#include "harness/app_test_fixture.h"

namespace app {
namespace {

// Each field name goes through the key check itself and through three texts: a JSON string, a JSON
// number and a query.
TEST(LogRedaction, SecretFieldsAreRedactedInMapsAndQueries)
{
    struct Case {
        const char* field;
        bool secret;
    };
    // The near misses matter as much as the secrets: `code` is hidden but `lang_code` is not,
    // `redeem` but not `redeem_time`, `sign` but not `signature_state`. A plain search for part of
    // a name would fail here. Case and separators vary as well, as in `Qz-Token` and
    // `verificationCode`.
    const Case cases[] = {
        {"token", true},         {"Qz-Token", true},     {"fcm_token", true},        {"sign", true},
        {"password", true},      {"new_password", true}, {"passwd", true},           {"old_pwd", true},
        {"code", true},          {"verify_code", true},  {"verificationCode", true}, {"redeem_code", true},
        {"referral_code", true}, {"cardno", true},       {"card_no", true},          {"redeem", true},
        {"referral", true},      {"qrcode", true},       {"lang_code", false},       {"country_code", false},
        {"dialCode", false},     {"iso_code", false},    {"error_code", false},      {"currency_code", false},
        {"name", false},         {"platform", false},    {"signature_state", false}, {"referral_link", false},
        {"redeem_time", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.field);
        const QString field = QString::fromLatin1(test.field);
        EXPECT_EQ(isSecretLogKey(field), test.secret);

        // The neighbour `n` shows that redaction ends with the value and leaves the rest of the
        // map alone.
        const QString map = QStringLiteral(R"({"%1":"v4lue","n":1})").arg(field);
        const QString expectedMap = test.secret ? QStringLiteral(R"({"%1":"[redacted]","n":1})").arg(field) : map;
        EXPECT_EQ(redactedForLog(map), expectedMap);

        // An unquoted value after a space must be caught too. Only the digits are checked, not the
        // form of the replacement.
        const QString number = QStringLiteral(R"({"%1": 123456})").arg(field);
        EXPECT_EQ(redactedForLog(number).contains(QStringLiteral("123456")), !test.secret);

        // The field sits between two others, so the value has to end at the next `&`.
        const QString query = QStringLiteral("https://h/p?a=1&%1=v4lue&b=2").arg(field);
        const QString expectedQuery =
            test.secret ? QStringLiteral("https://h/p?a=1&%1=[redacted]&b=2").arg(field) : query;
        EXPECT_EQ(redactedForLog(query), expectedQuery);
    }
}

TEST(LogRedaction, NestedMapsFormBodiesAndEscapedQuotes)
{
    EXPECT_EQ(redactedForLog(R"({"data":{"user":{"token":"abc","name":"Ann"},"cards":[{"cardno":"1234"}]}})"),
              R"({"data":{"user":{"token":"[redacted]","name":"Ann"},"cards":[{"cardno":"[redacted]"}]}})");
    // A form body has no `?` in front, so a secret must also be found at the very start of the
    // text.
    EXPECT_EQ(redactedForLog("code=991122&name=ann"), "code=[redacted]&name=ann");
    // The escaped quote and the comma belong to the value. Ending at the first quote would leave
    // `b,c` in the log.
    EXPECT_EQ(redactedForLog(R"({"password":"a\"b,c","n":"x"})"), R"({"password":"[redacted]","n":"x"})");
    // A link inside a value keeps its own secrets out too.
    EXPECT_EQ(redactedForLog(R"({"link":"https://h/p?token=abc&x=1"})"),
              R"({"link":"https://h/p?token=[redacted]&x=1"})");
    // A secret key whose value is a map: the map's own keys decide.
    EXPECT_EQ(redactedForLog(R"({"code":{"n":1}})"), R"({"code":{"n":1}})");
    EXPECT_EQ(redactedForLog(""), "");
}

}  // namespace
}  // namespace app
