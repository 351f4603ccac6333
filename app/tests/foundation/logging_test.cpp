/*
 * Tests the log set-up through the file it writes, `logs.txt` in the fixture's root, and through
 * listeners. The loggers are shared by the whole process, so the order of calls decides the
 * outcome: the first set-up, or one after the loggers were closed, empties the file, while a
 * second set-up without closing adds to it. The build kind decides whether debug records reach the
 * file. Record layout is checked separately on a formatted string.
 */
#include "foundation/logging.h"

#include "harness/app_test_fixture.h"

#include <QFile>
#include <QRegularExpression>

namespace app::testing {
namespace {

class LoggingTest : public AppTestFixture, public ::testing::WithParamInterface<LogBuild> {
protected:
    // Reads the file afresh on each call, so a test can compare its contents before and after a
    // step.
    QString logText() const
    {
        QFile file(rootPath(QStringLiteral("logs.txt")));
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }

    void writeOldRun()
    {
        QFile file(rootPath(QStringLiteral("logs.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("line of the previous run\n");
    }
};

TEST_P(LoggingTest, EachStartEmptiesTheFileAndWritesTheBanners)
{
    const bool debug = GetParam() == LogBuild::Debug;
    // Without old content, the check that a start empties the file would pass even if it only
    // appended.
    writeOldRun();
    setUpLoggers(root_.path(), GetParam());
    run(startupTrace(QStringLiteral("SDpgc")));
    appLog(QStringLiteral("App context setup"));

    const QString text = logText();
    EXPECT_FALSE(text.contains(QStringLiteral("previous run")));
    EXPECT_TRUE(text.contains(QStringLiteral("----------PROD LOGS----------")));
    EXPECT_TRUE(text.contains(QStringLiteral("SDpgc")));
    // The debug banner and `appLog` text go to the file in a debug build and are dropped in a
    // release build; the production banner and the startup trace are written in both.
    EXPECT_EQ(text.contains(QStringLiteral("----------DEBUG LOGS----------")), debug);
    EXPECT_EQ(text.contains(QStringLiteral("App context setup")), debug);
    EXPECT_LT(text.indexOf(QStringLiteral("PROD LOGS")), text.indexOf(QStringLiteral("SDpgc")));

    // Closing stands in for the end of the process. Without it the next set-up would keep the text
    // already written.
    closeLoggers();
    setUpLoggers(root_.path(), GetParam(), *clock_);
    EXPECT_FALSE(logText().contains(QStringLiteral("SDpgc"))) << "a restart begins the file again";
    // The fixture's clock makes the time stamp predictable, so the whole first record can be
    // compared and not just its message.
    EXPECT_TRUE(logText().startsWith(
        formatLogRecord(LogLevel::Info, QStringLiteral("----------PROD LOGS----------"), clock_->now())));
}

INSTANTIATE_TEST_SUITE_P(Builds, LoggingTest, ::testing::Values(LogBuild::Debug, LogBuild::Release),
                         [](const auto& info) { return info.param == LogBuild::Debug ? "Debug" : "Release"; });

class LogSetUpTest : public AppTestFixture {};

TEST_F(LogSetUpTest, ASecondSetUpInTheSameProcessKeepsWhatWasWritten)
{
    setUpLoggers(root_.path(), LogBuild::Release);
    run(startupTrace(QStringLiteral("first-run-marker")));
    setUpLoggers(root_.path(), LogBuild::Release);
    QFile file(rootPath(QStringLiteral("logs.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("first-run-marker")));
    // One banner for each set-up shows that the second ran in full and appended to the file.
    EXPECT_EQ(text.count(QStringLiteral("PROD LOGS")), 2);
}

TEST_F(LogSetUpTest, ListenersHearRecordsTheFilterDrops)
{
    QStringList heard;
    // Added before set-up so that the banners are heard as well. The lambda refers to the local
    // `heard`, so the listener has to be removed before the test ends.
    const int id = addLogListener([&](LogLevel, const QString& message) { heard.append(message); });
    setUpLoggers(root_.path(), LogBuild::Release);
    appLog(QStringLiteral("debug only"));
    removeLogListener(id);
    appLog(QStringLiteral("after removal"));
    // The debug banner and message are heard although a release build keeps them out of the file.
    // The text logged after removal is missing.
    EXPECT_EQ(heard,
              (QStringList{QStringLiteral("----------PROD LOGS----------"),
                           QStringLiteral("----------DEBUG LOGS----------"), QStringLiteral("debug only")}));
}

TEST_F(LogSetUpTest, WithoutLoggersNothingIsWrittenAndNothingFails)
{
    // No set-up has run here, so both ways of logging must cope without an open file.
    appLog(QStringLiteral("dropped"));
    EXPECT_NO_THROW(run(startupTrace(QStringLiteral("dropped"))));
}

TEST_F(LogSetUpTest, RecordsAreBoxedOneHundredTwentyWide)
{
    const QString record = formatLogRecord(LogLevel::Info, QStringLiteral("one\ntwo"), clock_->now());
    QStringList lines;
    // Colour codes are stripped from each line so that the plain characters can be compared; the
    // empty part after the last line break is skipped.
    for (QString line : record.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append(line.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m"))));
    // Six lines: top border, time, divider, one for each of the two message lines, and bottom
    // border.
    ASSERT_EQ(lines.size(), 6);
    // One corner and 119 dashes make the width of 120.
    EXPECT_EQ(lines[0], QStringLiteral("┌") + QStringLiteral("─").repeated(119));
    EXPECT_EQ(lines[1], QStringLiteral("│ 2026-01-02T03:04:05.678Z"));
    EXPECT_EQ(lines[2], QStringLiteral("├") + QStringLiteral("┄").repeated(119));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" one")));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral(" two")));
    EXPECT_EQ(lines[5], QStringLiteral("└") + QStringLiteral("─").repeated(119));
    // Checked on the untouched record, since the lines above have lost their colours.
    EXPECT_TRUE(record.startsWith(QStringLiteral("\x1b[")));
}

}  // namespace
}  // namespace app::testing
