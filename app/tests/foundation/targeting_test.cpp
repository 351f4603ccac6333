/*
 * Checks how an include target, given as a JSON value, is matched against the installation
 * (platform, channel, package id) and against the user's status word and review flag, and checks
 * two text helpers. The matcher reads everything through one TargetingSources object. Its context
 * is shared with the fixture, while the user state comes from callbacks that each test swaps in.
 */
#include "foundation/targeting.h"

#include "foundation/app_context.h"
#include "foundation/package_info.h"

#include "harness/app_test_fixture.h"

namespace app::testing {
namespace {

class TargetingTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        context_->setChannel(QStringLiteral("mac_store"));
        context_->setPackageInfo({QStringLiteral("1.0.0"), QStringLiteral("1"), QStringLiteral("com.tamblor.app")});
        // Only the context is filled in here. The installation test runs without the user
        // callbacks, and signedInAs supplies them for the others.
        sources_.appContext = context_;
    }

    // Replaces the whole of sources_, so context_ has to be passed again or the channel and
    // package id would be lost. An empty statusWord stands for a user whose status is not known.
    void signedInAs(std::optional<QString> statusWord, bool reviewMode = false)
    {
        sources_ = {[reviewMode] { return reviewMode; }, [statusWord] { return statusWord; }, context_};
    }

    std::shared_ptr<AppContext> context_ = std::make_shared<AppContext>();
    TargetingSources sources_;
};

TEST_F(TargetingTest, TargetsNamingThisInstallationMatch)
{
    // A target without wildcards must equal a whole value: "mac" fails although "mac*" matches
    // mac_store. Case counts, so "MAC*" fails, and a null target matches nothing.
    const struct {
        Json target;
        bool matches;
    } cases[] = {
        {"macos", true},    {"mac_store", true}, {"mac*", true},   {"mac_st?re", true}, {"com.tamblor.app", true},
        {"windows", false}, {"mac", false},      {"*store", true}, {"MAC*", false},     {nullptr, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.target.dump());
        EXPECT_EQ(matchesIncludeTarget(testCase.target, sources_), testCase.matches);
    }
}

TEST_F(TargetingTest, UserTargetsFollowTheStatusWord)
{
    // Case, hyphens, spaces and underscores make no difference, so "Logged Out" equals loggedout.
    // Without a status word neither loggedin nor loggedout matches, so one is not simply the
    // negation of the other.
    const struct {
        std::optional<QString> statusWord;
        const char* target;
        bool matches;
    } cases[] = {
        {QStringLiteral("vip"), "Logged-In", true},
        {QStringLiteral("vip"), "loggedout", false},
        {QStringLiteral("guest"), "Logged Out", true},
        {QStringLiteral("anonymous"), "loggedout", true},
        {QStringLiteral("guest"), "loggedin", false},
        {QStringLiteral("free_purchased"), "FreePurchased", true},
        {QStringLiteral("new"), "loggedin", true},
        {std::nullopt, "loggedin", false},
        {std::nullopt, "loggedout", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.target);
        signedInAs(testCase.statusWord);
        EXPECT_EQ(matchesIncludeTarget(testCase.target, sources_), testCase.matches);
    }
}

TEST_F(TargetingTest, ReviewModeMatchesOnlyTheReviewTarget)
{
    // The word vip would match loggedin with review mode off, so the failure below shows that
    // review mode overrides the status word. Installation targets such as macos are unaffected.
    signedInAs(QStringLiteral("vip"), true);
    EXPECT_TRUE(matchesIncludeTarget("App-Review", sources_));
    EXPECT_FALSE(matchesIncludeTarget("loggedin", sources_));
    EXPECT_TRUE(matchesIncludeTarget("macos", sources_));
}

TEST_F(TargetingTest, TextHelpers)
{
    // Lower-cases the text and keeps only Latin letters: the hyphen, spaces, digit and Chinese
    // character all go.
    EXPECT_EQ(lettersOnly(QStringLiteral("Logged-In 2 你")), QStringLiteral("loggedin"));
    EXPECT_TRUE(matchesWildcard(QStringLiteral("a.b*"), QStringLiteral("a.bcd")));
    // The dot is literal, not a regular expression's "any character". Below, a star accepts empty
    // text while a question mark needs one character.
    EXPECT_FALSE(matchesWildcard(QStringLiteral("a.b"), QStringLiteral("axb")));
    EXPECT_TRUE(matchesWildcard(QStringLiteral("*"), QString()));
    EXPECT_FALSE(matchesWildcard(QStringLiteral("?"), QString()));
}

}  // namespace
}  // namespace app::testing
