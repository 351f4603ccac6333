/*
 * Checks small helpers that read loosely typed or optional input and must give a sensible answer
 * when it is missing. Some work on their arguments alone; others read the stored settings and are
 * tried before and after a value is written.
 */
#include "foundation/value_helpers.h"

#include "foundation/app_context.h"

#include "harness/app_test_fixture.h"

namespace app::testing {
namespace {

class ValueHelpersTest : public AppTestFixture {};

TEST_F(ValueHelpersTest, FlagsAreTrueOnlyForTrueOneAndOn)
{
    // Text is compared without regard to case, so "ON" counts. The integer 1 is true but the
    // floating-point 1.0 is not, and null and a missing value are both false.
    const struct {
        std::optional<Json> value;
        bool flag;
    } cases[] = {
        {Json("ON"), true},     {Json(1), true},       {Json("true"), true}, {Json(true), true},
        {Json("1"), true},      {Json("yes"), false},  {Json(0), false},     {Json(""), false},
        {Json(nullptr), false}, {std::nullopt, false}, {Json(1.0), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value ? testCase.value->dump() : "nothing");
        EXPECT_EQ(parseFlag(testCase.value), testCase.flag);
    }
}

TEST_F(ValueHelpersTest, ApiPathFollowsTheModeAndFallsBackToTheOther)
{
    const QString older = QStringLiteral("/api/app/user");
    const QString current = QStringLiteral("/api/v3/user");
    EXPECT_EQ(selectApiPath(older, current, QStringLiteral("1")), older);
    EXPECT_EQ(selectApiPath(older, current, QStringLiteral("3")), current);
    // A mode that is neither 1 nor 3 also takes the current path.
    EXPECT_EQ(selectApiPath(older, current, QStringLiteral("kiv")), current);
    // A missing preferred path gives way to the other one, whatever the mode. Nothing is returned
    // only when both are missing.
    EXPECT_EQ(selectApiPath(std::nullopt, current, QStringLiteral("1")), current);
    EXPECT_EQ(selectApiPath(older, std::nullopt, QStringLiteral("3")), older);
    EXPECT_EQ(selectApiPath(std::nullopt, std::nullopt, QStringLiteral("3")), std::nullopt);
}

TEST_F(ValueHelpersTest, SettingsBackedHelpers)
{
    // Asked before readySettings has run, the helper must answer false rather than fail.
    EXPECT_FALSE(isPrivacyPolicyAgreed());
    auto settings = readySettings();
    EXPECT_FALSE(isPrivacyPolicyAgreed());
    settings->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    EXPECT_TRUE(isPrivacyPolicyAgreed());

    const AppContext context;
    EXPECT_EQ(configServiceName(context), QStringLiteral("brask_app_config_service"));
    // The stored app value becomes the prefix of the service name; without it the prefix is brask.
    settings->setString(QStringLiteral("app"), QStringLiteral("kiv"));
    EXPECT_EQ(configServiceName(context), QStringLiteral("kiv_app_config_service"));
    EXPECT_FALSE(isReviewDevice(context));
}

}  // namespace
}  // namespace app::testing
