// The timer scheduler over a recording centre: a replaced id, a cancel,
// far times in steps, the pending file across a restart, clicks by id.
#include "notifications/fake_user_notification_center.h"
#include "notifications/timer_notification_scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using notifications::ScheduledNotification;
using notifications::TimerNotificationScheduler;
using Clock = std::chrono::system_clock;

// A centre that records and lets a test click what it delivered.
class ClickableCenter final : public notifications::UserNotificationCenter {
 public:
  void add(const notifications::NotificationRequest& request) override { delivered.push_back(request); }
  bool available() override { return up; }
  // Kept in a public field so that a test can play a click by calling it directly.
  void setActivationHandler(notifications::ActivationHandler handler) override { onActivated = std::move(handler); }

  std::vector<notifications::NotificationRequest> delivered;
  notifications::ActivationHandler onActivated;
  bool up = true;
};

// The values follow the member order of ScheduledNotification, since this is aggregate
// initialisation; reordering the struct would change their meaning here.
ScheduledNotification at(int id, Clock::time_point when, std::string title = "t", std::string payload = "") {
  return {id, std::move(title), "body", std::move(payload), when, "UTC"};
}

bool spinUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

class TimerSchedulerTest : public ::testing::Test {
 protected:
  // The folder belongs to one test, so lists do not mix between tests, while schedulers within a
  // test can share the file.
  std::string pendingFile() const { return dir_.filePath("pending.json").toStdString(); }
  QTemporaryDir dir_;
  std::shared_ptr<ClickableCenter> center_ = std::make_shared<ClickableCenter>();
};

TEST_F(TimerSchedulerTest, DeliversAtItsTimeReplacingAndCancellingById) {
  TimerNotificationScheduler scheduler(center_, pendingFile());
  const auto now = Clock::now();
  scheduler.schedule(at(1, now + 200ms, "first"));
  scheduler.schedule(at(1, now + 300ms, "replaced"));
  scheduler.schedule(at(2, now + 100ms, "cancelled"));
  // A time in the past is not delivered inside schedule(), which is why id 3 is still pending in
  // the check below.
  scheduler.schedule(at(3, now - 1s, "passed"));
  scheduler.cancel(2);
  // Cancelling an id that was never scheduled must change nothing.
  scheduler.cancel(7);
  EXPECT_EQ(scheduler.pendingIds(), (std::vector<int>{1, 3}));
  ASSERT_TRUE(spinUntil([&] { return center_->delivered.size() == 2; }));
  // Id 3 was due at once and id 1 only after 300 ms, so they arrive in this order although id 1
  // was scheduled first.
  EXPECT_EQ(center_->delivered[0].title, "passed");
  EXPECT_EQ(center_->delivered[1].title, "replaced");
  EXPECT_EQ(center_->delivered[1].identifier, "1");
  EXPECT_TRUE(Clock::now() >= now + 300ms);
  EXPECT_TRUE(scheduler.pendingIds().empty());
  // Further turns of the loop would bring out a second delivery, such as one from a timer that
  // should have been stopped.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
  EXPECT_EQ(center_->delivered.size(), 2u);
}

TEST_F(TimerSchedulerTest, AFarTimeWaitsInStepsOfTheLongestWait) {
  // Far ahead: the timer waits the longest step, never the whole time.
  TimerNotificationScheduler real(center_, "");
  // 30 days exceed the longest step of 24 days, so the first wait is cut to 24.
  real.schedule(at(1, Clock::now() + std::chrono::hours(24 * 30)));
  EXPECT_EQ(real.currentWait(1), TimerNotificationScheduler::defaultLongestWait);
  EXPECT_EQ(real.currentWait(2), -1ms);

  // With 50 ms steps, 180 ms ahead arrives once, not before its time.
  TimerNotificationScheduler stepping(center_, "", 50ms);
  // The waits are about 50, 50, 50 and 30 ms; the early wake-ups must only arm the timer again.
  const auto due = Clock::now() + 180ms;
  stepping.schedule(at(2, due, "stepped"));
  EXPECT_EQ(stepping.currentWait(2), 50ms);
  ASSERT_TRUE(spinUntil([&] { return center_->delivered.size() == 1; }));
  EXPECT_GE(Clock::now(), due);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(center_->delivered.size(), 1u);
}

TEST_F(TimerSchedulerTest, PendingNotificationsSurviveARestart) {
  const auto now = Clock::now();
  {
    TimerNotificationScheduler before(center_, pendingFile());
    before.schedule(at(5, now + 150ms, "later", "store"));
    before.schedule(at(6, now + std::chrono::hours(48), "far"));
    before.schedule(at(7, now + 100ms, "gone"));
    before.cancel(7);
  }
  TimerNotificationScheduler after(center_, pendingFile());
  // Id 7 is absent because its cancel also rewrote the file.
  EXPECT_EQ(after.pendingIds(), (std::vector<int>{5, 6}));
  ASSERT_TRUE(spinUntil([&] { return center_->delivered.size() == 1; }));
  EXPECT_EQ(center_->delivered[0].title, "later");
  EXPECT_EQ(center_->delivered[0].payload, "store");
  EXPECT_EQ(after.pendingIds(), (std::vector<int>{6}));
  // Reads the file while `after` still runs, which shows that delivering id 5 was saved at once
  // and not on destruction.
  TimerNotificationScheduler third(center_, pendingFile());
  EXPECT_EQ(third.pendingIds(), (std::vector<int>{6}));
}

TEST_F(TimerSchedulerTest, ClicksArriveByIdAndPermissionFollowsTheCentre) {
  TimerNotificationScheduler scheduler(center_, "");
  std::vector<std::pair<int, std::string>> clicks;
  scheduler.setClickHandler([&](int id, const std::string& payload) { clicks.emplace_back(id, payload); });
  // The scheduler hooks into the centre when it is constructed, not when a click handler is set.
  ASSERT_TRUE(center_->onActivated);
  center_->onActivated("17", "https://example.org");
  // An identifier that is no number cannot come from this scheduler and is dropped.
  center_->onActivated("not a number", "ignored");
  EXPECT_EQ(clicks, (std::vector<std::pair<int, std::string>>{{17, "https://example.org"}}));
  EXPECT_TRUE(scheduler.permitted());
  // The centre is asked on each call, so a change shows without a new scheduler.
  center_->up = false;
  EXPECT_FALSE(scheduler.permitted());
}

}  // namespace

int main(int argc, char** argv) {
  // QTimer fires only through an event loop, which needs the application object.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
