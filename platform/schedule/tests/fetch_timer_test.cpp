/*
 * Checks how the fetch interval is read and set, using a throwaway folder instead of the user's
 * real files. The fixture points a FetchTimer at that folder and at a shell script in place of
 * systemctl, so a test can compare both the stored interval and the exact commands that were run.
 * A user systemd counts as running once startUserSystemd() has made its socket, so tests that
 * expect commands call it before they set an interval.
 */
#include "schedule/fetch_timer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace schedule {
namespace {

namespace fs = std::filesystem;

// A file that does not exist gives an empty string, so calls() is "" as long as no command has
// run.
std::string readAll(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A user's folders and a systemctl double that records its arguments, one
// call a line, and makes the link that enabling makes.
class FetchTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fetch-timer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    timer_.configHome = (root_ / "config").string();
    timer_.runtimeDir = (root_ / "run").string();
    timer_.systemctl = (root_ / "systemctl").string();
    fs::create_directories(root_ / "run");
    std::ofstream script(timer_.systemctl);
    // The script looks at its second argument because the first one is --user in the expected
    // calls.
    script << "#!/bin/sh\necho \"$*\" >> '" << (root_ / "calls").string() << "'\n"
           << "if [ \"$2\" = enable ]; then mkdir -p '" << fs::path(timer_.enabledLinkPath()).parent_path().string()
           << "' && ln -sf /dev/null '" << timer_.enabledLinkPath() << "'; fi\n";
    // Closed before any test runs it: the text has to be on disk, and Linux refuses to execute a
    // file that is still open for writing.
    script.close();
    fs::permissions(timer_.systemctl, fs::perms::owner_all);
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    fs::remove_all(root_);
  }

  // The user manager's private socket, as a running systemd --user has it.
  void startUserSystemd() {
    fs::create_directories(root_ / "run/systemd");
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root_ / "run/systemd/private").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // bind() alone creates the socket file; nothing listens or answers on it.
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  std::string calls() const { return readAll(root_ / "calls"); }

  fs::path root_;
  FetchTimer timer_;
  int listener_ = -1;
};

TEST_F(FetchTimerTest, WithoutUserSystemdTheDropInIsWrittenAndNothingRuns) {
  EXPECT_EQ(fetchInterval(timer_), kDefaultFetchMinutes);
  ASSERT_FALSE(timer_.userSystemdRunning());
  EXPECT_EQ(setFetchInterval(timer_, 30), std::nullopt);
  EXPECT_EQ(fetchInterval(timer_), 30);
  // In systemd the empty assignment resets the timers collected so far, so 30min replaces the
  // unit's own interval instead of being added to it.
  EXPECT_NE(readAll(timer_.dropInPath()).find("OnUnitActiveSec=\nOnUnitActiveSec=30min\n"), std::string::npos);
  EXPECT_EQ(calls(), "");
  // Below a minute is one minute.
  EXPECT_EQ(setFetchInterval(timer_, 0), std::nullopt);
  EXPECT_EQ(fetchInterval(timer_), 1);
}

TEST_F(FetchTimerTest, UserSystemdIsReloadedAndTheTimerEnabledOnlyWhenSomethingChanged) {
  ASSERT_NO_FATAL_FAILURE(startUserSystemd());
  ASSERT_TRUE(timer_.userSystemdRunning());
  const std::string unit = kFetchTimerUnit;
  struct Step {
    int minutes;
    std::string newCalls;
  };
  // The first 15 equals the default but still causes both calls, as there is no drop-in yet.
  // Repeating it adds none, and 45 causes both again.
  const Step steps[] = {
      {15, "--user daemon-reload\n--user enable --now " + unit + "\n"},
      {15, ""},
      {45, "--user daemon-reload\n--user enable --now " + unit + "\n"},
  };
  std::string expected;
  for (const Step& step : steps) {
    EXPECT_EQ(setFetchInterval(timer_, step.minutes), std::nullopt);
    expected += step.newCalls;
    EXPECT_EQ(calls(), expected) << "after " << step.minutes;
    EXPECT_EQ(fetchInterval(timer_), step.minutes);
  }
  // A timer the user disabled is enabled again at the next set.
  fs::remove(timer_.enabledLinkPath());
  // The drop-in already names 45, so the missing link leads to enable alone, without a reload.
  EXPECT_EQ(setFetchInterval(timer_, 45), std::nullopt);
  EXPECT_EQ(calls(), expected + "--user enable --now " + unit + "\n");
}

TEST_F(FetchTimerTest, AFailingSystemctlIsReported) {
  ASSERT_NO_FATAL_FAILURE(startUserSystemd());
  timer_.systemctl = "/bin/false";
  const auto failure = setFetchInterval(timer_, 20);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("daemon-reload"), std::string::npos) << *failure;
  // The interval is kept all the same.
  EXPECT_EQ(fetchInterval(timer_), 20);
}

TEST_F(FetchTimerTest, AnUnreadableDropInCountsAsTheDefault) {
  fs::create_directories(fs::path(timer_.dropInPath()).parent_path());
  // In turn: no number, a negative number, a unit other than minutes (2h does not become 120), and
  // an empty file.
  for (const char* text :
       {"[Timer]\nOnUnitActiveSec=soon\n", "[Timer]\nOnUnitActiveSec=-5min\n", "[Timer]\nOnUnitActiveSec=2h\n", ""}) {
    std::ofstream(timer_.dropInPath(), std::ios::trunc) << text;
    EXPECT_EQ(fetchInterval(timer_), kDefaultFetchMinutes) << text;
  }
}

}  // namespace
}  // namespace schedule
