/*
 * Checks how ApiException and KIVException turn a JSON error record, or none, into the texts a
 * caller reads: reason, code, type, message and the one-line form. Each constructor takes the
 * record and a RequestLocale, a callable that yields a locale model. A message in the record is
 * used as it stands. Without one, a fixed key is looked up in that model, and the bare key comes
 * out when there is no model to ask.
 */
#include "backend/api_exception.h"

#include "foundation/locale_model.h"
#include "harness/app_test_fixture.h"

namespace app {
namespace {

class ApiExceptionTest : public testing::AppTestFixture {};

TEST_F(ApiExceptionTest, TextFormShowsTheReasonOnlyWhenThereIsOne)
{
    const ApiException withReason(Json{{"reason", "invalid token"}, {"message", "Signed out"}}, RequestLocale());
    EXPECT_EQ(withReason.text(), QStringLiteral("ApiException: invalid token -> Signed out"));
    const ApiException withoutReason(Json{{"message", "Signed out"}}, RequestLocale());
    EXPECT_EQ(withoutReason.text(), QStringLiteral("ApiException: Signed out"));
    EXPECT_FALSE(withoutReason.reason());
}

TEST_F(ApiExceptionTest, AMissingMessageIsError503InTheGivenLocaleModelAskedOnlyThen)
{
    LocaleModel model;
    model.setLanguageCode(QStringLiteral("en"));
    model.mergeTable(QStringLiteral("en"), {{QStringLiteral("error_503"), QStringLiteral("Try again later")}});
    int asked = 0;
    // Counts its calls, so the check for 0 below fails if the model is fetched although the record
    // brings its own message.
    const RequestLocale locale = [&] {
        ++asked;
        return &model;
    };
    EXPECT_EQ(ApiException(Json{{"message", "Signed out"}}, locale).message(), QStringLiteral("Signed out"));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(ApiException(std::nullopt, locale).message(), QStringLiteral("Try again later"));
    EXPECT_EQ(ApiException(Json{{"reason", "x"}}, locale).message(), QStringLiteral("Try again later"));
    // An empty locale and one that returns null must end alike, in the untranslated key.
    EXPECT_EQ(ApiException(std::nullopt, RequestLocale()).message(), QStringLiteral("error_503"));
    EXPECT_EQ(ApiException(std::nullopt, [] { return static_cast<const LocaleModel*>(nullptr); }).message(),
              QStringLiteral("error_503"));
}

TEST_F(ApiExceptionTest, KIVExceptionTakesItsRecordAsTextsAndAMissingMessageFromTheGivenLocaleModel)
{
    LocaleModel model;
    model.setLanguageCode(QStringLiteral("en"));
    model.mergeTable(QStringLiteral("en"),
                     {{QStringLiteral("error_503_with_code"), QStringLiteral("Try again later ({{code}})")}});
    const RequestLocale locale = [&model] { return &model; };
    const KIVException exception(Json{{"code", 6003}, {"type", "read"}, {"message", "connection reset"}}, locale);
    // The number 6003 in the record is read back as text.
    EXPECT_EQ(exception.code(), QStringLiteral("6003"));
    EXPECT_EQ(exception.type(), QStringLiteral("read"));
    EXPECT_EQ(exception.text(), QStringLiteral("KIVException: connection reset"));
    const KIVException bare(Json::object(), locale);
    EXPECT_FALSE(bare.code());
    // A missing code shows as N/A in the message, while code() itself stays empty.
    EXPECT_EQ(bare.message(), QStringLiteral("Try again later (N/A)"));
    EXPECT_EQ(KIVException(Json{{"code", "6005"}}, RequestLocale()).message(), QStringLiteral("error_503_with_code"));
}

}  // namespace
}  // namespace app
