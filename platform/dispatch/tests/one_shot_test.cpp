#include "dispatch/fake_scheduler.h"
#include "dispatch/one_shot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dispatch {
namespace {

using std::chrono::seconds;

// A switch-on command shaped like the channel plug-in's: its reply ("0")
// marks the tunnel on, a connection error answers "1000", the deadline of
// 10 s answers "3000". Reply and error arrive on the background queue, as a
// helper's would, and reach the main queue only through the OneShot.
struct Race {
  const char* name;
  std::optional<int> replyAtMs;
  std::optional<int> errorAtMs;
  std::string answer;
  bool tunnelOn;
};

class OneShotRaceTest : public ::testing::TestWithParam<Race> {
 protected:
  void start(const Race& race) {
    OneShot shot = OneShot::start(main_, seconds(10), [this] { answers_.push_back("3000"); });
    auto reply = shot.onMain([this](std::string code) {
      tunnelOn_ = true;
      answers_.push_back(code);
    });
    auto error = shot.onMain([this] { answers_.push_back("1000"); });
    if (race.errorAtMs) arriveOnBackground(*race.errorAtMs, [error] { error(); });
    if (race.replyAtMs) arriveOnBackground(*race.replyAtMs, [reply] { reply(std::string("0")); });
  }

  void arriveOnBackground(int atMs, std::function<void()> ending) {
    main_.postAfter(Duration(atMs), [this, ending] { main_.background(ending); });
  }

  FakeScheduler main_;
  std::vector<std::string> answers_;
  bool tunnelOn_ = false;
};

TEST_P(OneShotRaceTest, FirstEndingAnswersAndOnlyItChangesState) {
  const Race& race = GetParam();
  start(race);
  main_.advance(seconds(30));
  EXPECT_EQ(answers_, std::vector<std::string>{race.answer});
  EXPECT_EQ(tunnelOn_, race.tunnelOn);
  EXPECT_EQ(main_.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Races, OneShotRaceTest,
                         ::testing::Values(Race{"reply_before_deadline", 2000, std::nullopt, "0", true},
                                           Race{"deadline_before_reply", 12000, std::nullopt, "3000", false},
                                           Race{"reply_just_after_deadline", 10001, std::nullopt, "3000", false},
                                           Race{"no_reply", std::nullopt, std::nullopt, "3000", false},
                                           Race{"error_reaches_main_first", 3000, 3000, "1000", false},
                                           Race{"reply_then_error", 1000, 2000, "0", true},
                                           Race{"error_then_late_reply", 15000, 4000, "1000", false}),
                         [](const ::testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

TEST_F(OneShotRaceTest, ImmediateAnswerMakesNoFlagAndNoDeadline) {
  // An answer that needs no waiting is given in the handler itself.
  answers_.push_back("0");
  EXPECT_EQ(main_.pending(), 0u);

  // A waiting operation, by contrast, leaves its deadline queued until it runs.
  start(Race{"waiting", 1000, std::nullopt, "0", true});
  EXPECT_EQ(main_.pending(), 2u) << "its deadline and the reply on its way";
  main_.advance(seconds(1));
  EXPECT_EQ(answers_, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(main_.pending(), 1u) << "the deadline is never cancelled";
  main_.advance(seconds(9));
  EXPECT_EQ(answers_.size(), 2u);
}

TEST_F(OneShotRaceTest, ClaimOffTheMainQueueBeatsTheDeadline) {
  // The turn-off at quit: the main queue is blocked, the reply claims where
  // it runs, and the deadline that runs later finds the flag taken.
  OneShot shot = OneShot::start(main_, seconds(5), [this] { answers_.push_back("deadline"); });
  bool signalled = false;
  std::thread helper([&] { signalled = shot.claimHere(); });
  helper.join();
  main_.advance(seconds(10));
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(answers_.empty());
}

}  // namespace
}  // namespace dispatch
