// The two signature forms, checked by the backend's own verifier over the
// provider configuration the two sides share.
#include "backend/request_signing.h"

#include "harness/app_test_fixture.h"
#include "provider_config.h"
#include "signature.h"

#include <QCryptographicHash>

namespace app {
namespace {

// Loaded once, on the first call, and shared by the tests; the returned reference stays valid
// until the program ends.
const backend::ProviderConfig& providerConfig()
{
    static const backend::ProviderConfig config = backend::ProviderConfig::load(BACKEND_CONFIG_FILE);
    return config;
}

// Hashes with Qt directly instead of md5Hex, so the expected digests do not depend on the code
// being tested.
QString md5Of(const std::string& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex());
}

TEST(RequestSigningTest, MapFormSortsTopLevelKeysByCodeUnitAndAppendsTheSecret)
{
    Json params{{"b", 1}, {"a", Json{{"z", 1}, {"y", 2}}}, {"B", "x"}};
    // Signing also writes the timestamp into `params`, which is why the text expected below
    // contains it.
    const QString signature = signRequest(params, 1700000000123);
    // Only the top level is sorted; "Z" and "B" sort before lower case.
    const std::string expected = R"({"B":"x","a":{"z":1,"y":2},"b":1,"timestamp":1700000000123})";
    // With `true` the top-level keys b, a, B, timestamp come out as B, a, b, timestamp, while the
    // nested z and y keep their order.
    EXPECT_EQ(compactJson(params, true), expected);
    EXPECT_EQ(signature, md5Of(expected + providerConfig().signingSecret));
    // Added only after signing, since the digest covers the map without its "sign" entry.
    params["sign"] = signature.toStdString();
    EXPECT_EQ(backend::verifyMapSignature(params, providerConfig()), backend::SignatureVerdict::ok);
}

TEST(RequestSigningTest, MapFormOverwritesTheCallersTimestamp)
{
    Json params{{"timestamp", "mine"}, {"k", "v"}};
    const QString signature = signRequest(params, 42);
    EXPECT_EQ(params["timestamp"], 42);
    // The key keeps its place in the map that is sent.
    EXPECT_EQ(params.begin().key(), "timestamp");
    params["sign"] = signature.toStdString();
    EXPECT_EQ(backend::verifyMapSignature(params, providerConfig()), backend::SignatureVerdict::ok);
}

TEST(RequestSigningTest, CompactJsonWritesTheBackendsCanonicalForm)
{
    const Json values{{"text", "q\"b\\\n\x01 \xc3\xa9/"},
                      {"float", 2.0},
                      {"short", 0.1},
                      {"big", 1e21},
                      {"list", Json::array({true, nullptr, -3})}};
    // The digest is taken over this text, so one differing byte would break a signature: 2.0 keeps
    // its ".0", 1e21 becomes 1e+21, and the two UTF-8 bytes of the accented letter stay unescaped.
    const std::string expected = "{\"text\":\"q\\\"b\\\\\\n\\u0001 "
                                 "\xc3\xa9/\",\"float\":2.0,\"short\":0.1,\"big\":1e+21,\"list\":[true,null,-3]}";
    EXPECT_EQ(compactJson(values), expected);
    EXPECT_EQ(compactJson(values, true), backend::canonicalJson(values));
}

TEST(RequestSigningTest, TextFormPicksTheSeparatorAndPassesTheBackendsVerifier)
{
    struct Case {
        QString url;
        QString expectedStart;
    };
    const Case cases[] = {
        {QStringLiteral("/light/link"), QStringLiteral("?timestamp=1700000000123&sign=")},
        {QStringLiteral("/light/dispatch/v2?cmd=const&app=brask"), QStringLiteral("&timestamp=1700000000123&sign=")},
    };
    for (const auto& testCase : cases) {
        // The text form returns a suffix to append and leaves the URL alone. It begins with "?"
        // for a URL without a query and with "&" for one that has a query already.
        const QString suffix = signRequest(testCase.url, 1700000000123);
        EXPECT_TRUE(suffix.startsWith(testCase.expectedStart)) << suffix.toStdString();
        const std::string target = (testCase.url + suffix).toStdString();
        EXPECT_EQ(backend::verifyTextSignature(target, providerConfig()), backend::SignatureVerdict::ok) << target;
    }
}

TEST(RequestSigningTest, TextFormReplacesTheTimestampDigitsToo)
{
    const QString suffix = signRequest(QStringLiteral("/p"), 90);
    const std::string signedText = "/p?timestamp=90";
    EXPECT_EQ(suffix,
              QStringLiteral("?timestamp=90&sign=")
                  + QString::fromStdString(backend::textSignature(signedText, providerConfig())));
    // Skips the five characters of "sign=" to leave the digest alone. It must differ from the
    // plain MD5 of the same text, so a signer that merely hashed the text would fail here.
    EXPECT_NE(suffix.mid(suffix.indexOf(QLatin1String("sign=")) + 5), md5Of(signedText));
}

TEST(RequestSigningTest, Md5HexOfNothingIsEmptyAndOfTheEmptyTextIsTheDigestOfZeroBytes)
{
    EXPECT_EQ(md5Hex(std::optional<QString>()), QString());
    // The optional holds a value here, even though that value is a null QString, so md5Hex must go
    // by the optional and not by isNull().
    EXPECT_EQ(md5Hex(std::optional<QString>(QString())), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

class RequestSigningClockTest : public testing::AppTestFixture {};

TEST_F(RequestSigningClockTest, TheTimestampIsTheClocksWholeMilliseconds)
{
    Json params = Json::object();
    signRequest(params, *clock_);
    // The clock is read a second time here, so the test relies on clock_ standing still after
    // signing.
    EXPECT_EQ(params["timestamp"], clock_->now().toMSecsSinceEpoch());
}

}  // namespace
}  // namespace app
