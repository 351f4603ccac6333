// Feature switches, version lists and content availability, as tables of cases.
#include "backend/feature_switches.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app {
namespace {

// The ranges in the tables below are measured against version 2.1. A test that needs another
// identity copies this one and changes a single field.
const BuildIdentity build{QStringLiteral("brask"), QStringLiteral("com.tamblor.app"), QStringLiteral("brask"),
                          QStringLiteral("2.1")};

RemoteConfig configWith(const char* key, const char* value)
{
    RemoteConfig config;
    // The value goes in as a string even when it holds JSON text, so a case can also supply text
    // that does not parse.
    config.load(Json{{"config", {{key, value}}}}, QStringLiteral("en"));
    return config;
}

struct SwitchCase {
    const char* name;
    const char* value;
    bool on;
};

TEST(FeatureSwitchesTest, SwitchDecidesByStatusAndTheFirstMatchingTarget)
{
    // The status counts as on for true, on in either case, and the number 1, but a target has to
    // match as well. A target that fails does not end the search: with version 2.1 the channel's
    // <2.0 is refused, yet macos with all still turns the switch on. Two target names joined by a
    // double colon form one key, and 2.1.0 equals 2.1.
    const std::vector<SwitchCase> cases = {
        {"macos all", R"({"status": "true", "macos": "all"})", true},
        {"status off", R"({"status": "false", "macos": "all"})", false},
        {"status missing", R"({"macos": "all"})", false},
        {"status on without a target", R"({"status": "on"})", false},
        {"channel fails, macos matches", R"({"status": 1, "brask": "<2.0", "macos": "all"})", true},
        {"bundle identifier", R"({"status": "ON", "com.tamblor.app": ">2.0"})", true},
        {"channel and bundle identifier", R"({"status": "on", "brask::com.tamblor.app": "2.1.0"})", true},
        {"macos and bundle identifier", R"({"status": "on", "macos::com.tamblor.app": "1.0|2.1"})", true},
        {"app id is no target", R"({"status": "on", "other": "all"})", false},
        {"version outside every item", R"({"status": "on", "macos": "<2.0|>3"})", false},
        {"empty list", R"({"status": "on", "macos": "  "})", false},
        {"not JSON", "{status", false},
        {"not an object", "[1]", false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isFeatureEnabled(configWith("switch", c.value), QStringLiteral("switch"), build), c.on);
    }
    // A key missing from the configuration is off, just like a value that cannot be read.
    EXPECT_FALSE(isFeatureEnabled(RemoteConfig(), QStringLiteral("missing"), build));
}

TEST(FeatureSwitchesTest, ANonNumericAppVersionTurnsTheSwitchOff)
{
    BuildIdentity odd = build;
    odd.appVersion = QStringLiteral("2.x");
    // compareVersions throws for a part that is not a number, as the test further down shows, but
    // here the switch has to come out as off without an exception.
    EXPECT_FALSE(
        isFeatureEnabled(configWith("switch", R"({"status": "on", "macos": "2.1"})"), QStringLiteral("switch"), odd));
    // The word for all versions matches in capitals too and needs no comparison, so the same odd
    // version passes.
    EXPECT_TRUE(
        isFeatureEnabled(configWith("switch", R"({"status": "on", "macos": "ALL"})"), QStringLiteral("switch"), odd));
}

TEST(FeatureSwitchesTest, VersionListItems)
{
    // The items are alternatives, so one match is enough: 1.3 passes the first and 0.9 the second,
    // while 1.1 passes neither. The third item matches nothing, which is why 1.2 is refused
    // although it reads as at least 1.2.
    const Json list = {{"t", ">1.2.0|<1.0|>=1.2"}};
    const std::vector<std::pair<const char*, bool>> versions = {
        {"1.3", true}, {"0.9", true}, {"1.1", false}, {"1.2.0", false}, {"1.2", false}};
    for (const auto& [version, matches] : versions) {
        SCOPED_TRACE(version);
        EXPECT_EQ(matchesVersionList(QStringLiteral("t"), list, QString::fromLatin1(version)), matches);
    }
    // Spaces around an item are ignored, and a target that is not in the object matches no
    // version.
    const Json spaced = {{"t", " 1.5 | 2.0 "}};
    EXPECT_TRUE(matchesVersionList(QStringLiteral("t"), spaced, QStringLiteral("1.5.0")));
    EXPECT_TRUE(matchesVersionList(QStringLiteral("t"), spaced, QStringLiteral("2.0")));
    EXPECT_FALSE(matchesVersionList(QStringLiteral("missing"), spaced, QStringLiteral("2.0")));
}

TEST(FeatureSwitchesTest, CompareVersions)
{
    // Missing parts count as zero and parts are compared as numbers, so 10 is above 9. The first
    // differing part decides: 1.2.3 is below 1.3 because 2 is below 3, whatever follows.
    EXPECT_EQ(compareVersions(QStringLiteral("1.2"), QStringLiteral("1.2.0")), 0);
    EXPECT_GT(compareVersions(QStringLiteral("1.10"), QStringLiteral("1.9")), 0);
    EXPECT_LT(compareVersions(QStringLiteral("1.2.3"), QStringLiteral("1.3")), 0);
    EXPECT_THROW(compareVersions(QStringLiteral("1.a"), QStringLiteral("1")), std::invalid_argument);
}

struct AvailabilityCase {
    const char* name;
    Json item;
    BuildIdentity build;
    bool available;
};

TEST(FeatureSwitchesTest, ContentAvailabilityByVersionAppAndChannel)
{
    BuildIdentity otherApp = build;
    otherApp.appId = QStringLiteral("kivrun");
    BuildIdentity betaChannel = build;
    // This name fits the pattern brask-* while the plain channel brask does not, since the hyphen
    // has to be there.
    betaChannel.channel = QStringLiteral("brask-beta");
    // The upper bound is inclusive, as build 2.1 passes a maximum of 2.1, and 2.0.9 is below it.
    // Empty bounds set no limit and an app list with only empty entries names no app. Exclusions
    // work the other way round: one matching channel, exact or by pattern, is enough to hide the
    // item.
    const std::vector<AvailabilityCase> cases = {
        {"no fields", Json::object(), build, true},
        {"below the minimum", {{"field_min_version", "2.2"}}, build, false},
        {"within the bounds", {{"field_min_version", "2.0"}, {"field_max_version", "2.1"}}, build, true},
        {"above the maximum", {{"field_max_version", "2.0.9"}}, build, false},
        {"empty bounds", {{"field_min_version", ""}, {"field_max_version", ""}}, build, true},
        {"app listed in another case", {{"field_apps", "KivRun|BRASK"}}, build, true},
        {"app not listed", {{"field_apps", "kivrun"}}, build, false},
        {"only empty app entries", {{"field_apps", "|"}}, otherApp, true},
        {"channel excluded by pattern", {{"field_exclude_channels", "other|brask-*"}}, betaChannel, false},
        {"channel excluded exactly", {{"field_exclude_channels", "brask"}}, build, false},
        {"other channel excluded", {{"field_exclude_channels", "brask-*"}}, build, true},
        {"excluded channel names are lower-cased", {{"field_exclude_channels", "BRASK"}}, build, false},
    };
    for (const AvailabilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isContentAvailable(c.item, c.build), c.available);
    }
}

}  // namespace
}  // namespace app
