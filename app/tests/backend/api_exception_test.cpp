#include "backend/api_exception.h"

#include "harness/app_test_fixture.h"

namespace app {
namespace {

class ApiExceptionTest : public testing::AppTestFixture {};

TEST_F(ApiExceptionTest, TextFormShowsTheReasonOnlyWhenThereIsOne)
{
    const ApiException withReason(Json{{"reason", "invalid token"}, {"message", "Signed out"}});
    EXPECT_EQ(withReason.text(), QStringLiteral("ApiException: invalid token -> Signed out"));
    const ApiException withoutReason(Json{{"message", "Signed out"}});
    EXPECT_EQ(withoutReason.text(), QStringLiteral("ApiException: Signed out"));
    EXPECT_FALSE(withoutReason.reason());
}

TEST_F(ApiExceptionTest, AMissingMessageIsTheTranslationOfError503)
{
    EXPECT_EQ(ApiException(std::nullopt).message(), translateRequestText({QStringLiteral("error_503")}));
    EXPECT_EQ(ApiException(Json{{"reason", "x"}}).message(), translateRequestText({QStringLiteral("error_503")}));
}

TEST_F(ApiExceptionTest, KIVExceptionTakesItsRecordAsTexts)
{
    const KIVException exception(Json{{"code", 6003}, {"type", "read"}, {"message", "connection reset"}});
    EXPECT_EQ(exception.code(), QStringLiteral("6003"));
    EXPECT_EQ(exception.type(), QStringLiteral("read"));
    EXPECT_EQ(exception.text(), QStringLiteral("KIVException: connection reset"));
    const KIVException bare(Json::object());
    EXPECT_FALSE(bare.code());
    EXPECT_EQ(bare.message(), translateRequestText({QStringLiteral("error_503_with_code")}, Json{{"code", "N/A"}}));
}

}  // namespace
}  // namespace app
