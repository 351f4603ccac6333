/*
 * Checks that the accepted spellings of a server timestamp parse to one instant, that malformed
 * ones give an empty optional, and that callers receive local time. A table drives
 * tryParseDateTime, while the second case covers parseServerTime, which also takes an absent text.
 */
#include "foundation/server_time.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ServerTimeTest, ParsesIsoFormsToTheSameInstant)
{
    const QDateTime expected(QDate(2026, 1, 2), QTime(8, 0, 0), Qt::UTC);
    struct Case {
        const char* text;
        std::optional<QDateTime> instant;
    };
    // An offset is subtracted to reach UTC: 10:30 at +02:30 and 03:00 at -0500 are both 08:00.
    const Case cases[] = {
        {"2026-01-02T08:00:00Z", expected},
        {"20260102T080000Z", expected},
        {"2026-01-02T08:00:00", expected},  // no zone: read as UTC
        {"2026-01-02 08:00", expected},
        {"2026-01-02T10:30:00+02:30", expected},
        {"2026-01-02T03:00:00-0500", expected},
        {"2026-01-02T08:00:00.250Z", expected.addMSecs(250)},
        {"2026-01-02T08:00:00,5Z", expected.addMSecs(500)},
        {"2026-01-02", QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC)},
        {"garbage", std::nullopt},
        {"2026-13-02T08:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& testCase : cases) {
        const auto parsed = tryParseDateTime(QString::fromLatin1(testCase.text));
        // A mismatch ends the test here, so both optionals hold a value when they are read below.
        ASSERT_EQ(parsed.has_value(), testCase.instant.has_value()) << testCase.text;
        if (parsed) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), testCase.instant->toMSecsSinceEpoch()) << testCase.text;
        }
    }
}

TEST(ServerTimeTest, ServerTimeIsLocalAndNothingGivesNothing)
{
    const auto parsed = parseServerTime(QStringLiteral("2026-01-02T08:00:00"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->timeSpec(), Qt::LocalTime);
    // Converted back to UTC, so the check holds in whatever zone the machine runs.
    EXPECT_EQ(parsed->toUTC().time(), QTime(8, 0));
    EXPECT_FALSE(parseServerTime(std::nullopt));
}

}  // namespace
}  // namespace app
