/*
 * Checks when a fetch timer starts its program and when it declines, using a shell script in place
 * of the program. The script appends its arguments to one file and then loops until a second file
 * appears, so the test decides how long a run lasts. Both files sit in the fixture's temporary
 * folder, where runs() reads the first and letRunsEnd() creates the second. Ends of runs arrive
 * through the runFinished signal while spinUntil waits.
 */
#include "background_fetch_timer.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace brask {
namespace {

using embedding::testing::spinUntil;
using namespace std::chrono_literals;

// A program standing in for Brask: it notes its arguments, then waits until
// the test lets it end (so a second round finds it still running).
class BackgroundFetchTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QFile script(program());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nwhile [ ! -e '%2' ]; do sleep 0.02; done\n")
                     .arg(folder_.filePath("runs"), folder_.filePath("go"))
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
  }
  QString program() const { return folder_.filePath("brask"); }
  QStringList runs() const {
    QFile file(folder_.filePath("runs"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // The file stays for the rest of the test, so a run started after this call ends at its first
  // look.
  void letRunsEnd() { QFile(folder_.filePath("go")).open(QIODevice::WriteOnly); }

  QTemporaryDir folder_;
};

TEST_F(BackgroundFetchTimerTest, RunsTheHeadlessEntryOnlyWhileTheWindowsAreHiddenAndOneAtATime) {
  bool visible = true;
  BackgroundFetchTimer timer(
      program(), [] { return 1h; }, [&visible] { return visible; });
  int finished = 0;
  // Starts at a value other than the expected 0, so the check below shows that the signal set it.
  int lastExit = -2;
  QObject::connect(&timer, &BackgroundFetchTimer::runFinished, [&](int exitCode) {
    ++finished;
    lastExit = exitCode;
  });

  EXPECT_FALSE(timer.tick());
  visible = false;
  EXPECT_TRUE(timer.tick());
  ASSERT_TRUE(spinUntil([&] { return runs().size() == 1; })) << runs().join('|').toStdString();
  EXPECT_EQ(runs().front(), "--background-fetch");
  EXPECT_FALSE(timer.tick()) << "a second run while the first is under way";
  letRunsEnd();
  ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
  EXPECT_EQ(lastExit, 0);
  EXPECT_TRUE(timer.tick());
  ASSERT_TRUE(spinUntil([&] { return finished == 2; }));
  EXPECT_EQ(runs().size(), 2);
}

TEST_F(BackgroundFetchTimerTest, EachRoundWaitsTheIntervalReadAgain) {
  letRunsEnd();
  int asked = 0;
  BackgroundFetchTimer timer(
      program(),
      [&asked] {
        ++asked;
        return 10ms;
      },
      [] { return false; });
  int finished = 0;
  QObject::connect(&timer, &BackgroundFetchTimer::runFinished, [&](int) { ++finished; });
  timer.start();
  ASSERT_TRUE(spinUntil([&] { return finished >= 2; }));
  // An interval read only at the start would leave this at 1; the bound asks for one read more
  // than the two finished runs.
  EXPECT_GE(asked, 3);
}

}  // namespace
}  // namespace brask
