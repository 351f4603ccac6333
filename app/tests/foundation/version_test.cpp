/*
 * Checks the lenient version parser and the two comparisons that work on version text. A version
 * is three whole numbers, and a missing or unreadable part counts as 0 instead of raising an
 * error.
 */
#include "foundation/version.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(VersionTest, ParsingReadsThreeWholeNumbers)
{
    // In "1.2.3+45" the third part is "3+45", which is not a whole number, so it reads as 0 and
    // not 3. A sign or a leading space spoils a part in the same way, and a fourth part is
    // ignored.
    const struct {
        Json value;
        Version expected;
    } cases[] = {
        {"1.2.3", {1, 2, 3}},  {"1.2", {1, 2, 0}},    {"1.2.3+45", {1, 2, 0}}, {"10.0.1.9", {10, 0, 1}},
        {"a.b.c", {0, 0, 0}},  {"", {0, 0, 0}},       {nullptr, {0, 0, 0}},    {2, {2, 0, 0}},
        {"-1.2.3", {0, 2, 3}}, {" 1.2.3", {0, 2, 3}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value.dump());
        EXPECT_EQ(parseVersion(testCase.value), testCase.expected);
    }
}

TEST(VersionTest, OlderComparesNumbersPartByPart)
{
    const struct {
        const char* a;
        const char* b;
        // True when b is older than a. Parts compare as numbers: 1.10 is newer than 1.9, although
        // as text it would sort first.
        bool bIsOlder;
    } cases[] = {
        {"2.0.0", "1.9.9", true}, {"1.0.0", "1.0.0", false}, {"1.10", "1.9", true},
        {"1.9", "1.10", false},   {"1.0.1", "1.0.0", true},  {"1.0.0", "1.0.0+5", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.a) + " vs " + testCase.b);
        EXPECT_EQ(isOlderVersion(testCase.a, testCase.b), testCase.bIsOlder);
    }
}

TEST(VersionTest, RangeIgnoresEmptyBounds)
{
    // The upper bound comes first. Both bounds are inclusive, so 2.0.1 lies inside 2.0.1 to 2.0.1,
    // and a short bound is padded: 2.1 means 2.1.0, which puts 2.0.9 outside.
    const struct {
        std::optional<QString> max;
        std::optional<QString> min;
        QString app;
        bool outside;
    } cases[] = {
        {QStringLiteral("2.0.0"), QString(), QStringLiteral("2.0.1"), true},
        {QString(), QString(), QStringLiteral("2.0.1"), false},
        {std::nullopt, std::nullopt, QStringLiteral("2.0.1"), false},
        {QStringLiteral("2.0.1"), QStringLiteral("2.0.1"), QStringLiteral("2.0.1"), false},
        {std::nullopt, QStringLiteral("2.1"), QStringLiteral("2.0.9"), true},
        {QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2.5.0"), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.app.toStdString());
        EXPECT_EQ(isVersionOutsideRange(testCase.max, testCase.min, testCase.app), testCase.outside);
    }
}

}  // namespace
}  // namespace app
