/*
 * Exercises QtScheduler and DispatchGroup with real threads: each test queues work and then waits
 * in spinUntil() for its effect. The queued closures refer to locals of the test, so those waits
 * also keep the locals alive until the work has run.
 */
#include "dispatch/dispatch_group.h"
#include "dispatch/qt_scheduler.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <vector>

namespace dispatch {
namespace {

using embedding::testing::spinUntil;

TEST(QtSchedulerTest, MainQueueRunsInOrderOnTheUiThreadAndDelayedWorkAfter) {
  QtScheduler scheduler;
  std::vector<std::string> ran;
  std::vector<QThread*> threads;
  auto note = [&](std::string name) {
    // The name is copied because the parameter is gone by the time the closure runs.
    return [&, name] {
      ran.push_back(name);
      threads.push_back(QThread::currentThread());
    };
  };
  scheduler.postAfter(Duration(30), note("delayed"));
  scheduler.post(note("first"));
  // The pool thread may post before or after "second", so the checks below leave this entry's
  // place open.
  scheduler.background([&] { scheduler.post(note("from background")); });
  scheduler.post(note("second"));
  ASSERT_TRUE(spinUntil([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran.front(), "first");
  EXPECT_EQ(ran.back(), "delayed");
  EXPECT_LT(std::find(ran.begin(), ran.end(), "first"), std::find(ran.begin(), ran.end(), "second"));
  for (QThread* thread : threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(QtSchedulerTest, DelayedWorkWaitsAtLeastItsDelay) {
  QtScheduler scheduler;
  const Clock::time_point posted = scheduler.now();
  std::optional<Clock::time_point> ranAt;
  std::thread poster([&] { scheduler.postAfter(Duration(50), [&] { ranAt = scheduler.now(); }); });
  poster.join();
  ASSERT_TRUE(spinUntil([&] { return ranAt.has_value(); }));
  // The starting time was taken before the call, so thread start-up can only lengthen the measured
  // wait.
  EXPECT_GE(*ranAt - posted, Duration(50));
}

TEST(DispatchGroupTest, NotifiesOnceAfterEveryPieceLeft) {
  QtScheduler scheduler;
  auto group = DispatchGroup::make();
  // Atomic because pool threads increment it; the two plain ints are written only by work on the
  // main queue.
  std::atomic<int> finished = 0;
  int notified = 0;
  int finishedWhenNotified = -1;
  for (int i = 0; i < 3; ++i) {
    // Entering before the piece is handed over, and before notify(), keeps a quick piece from
    // bringing the count to zero early.
    group->enter();
    scheduler.background([&, group] {
      // Counted before leave(), so the notification released by the third leave() sees 3.
      ++finished;
      group->leave();
    });
  }
  group->notify(scheduler, [&] {
    ++notified;
    finishedWhenNotified = finished;
  });
  ASSERT_TRUE(spinUntil([&] { return notified == 1; }));
  EXPECT_EQ(finishedWhenNotified, 3);

  // With nothing outstanding, notify runs at once (on the queue); a stray
  // leave neither goes below zero nor notifies again.
  group->leave();
  group->notify(scheduler, [&] { ++notified; });
  ASSERT_TRUE(spinUntil([&] { return notified == 2; }));
}

}  // namespace
}  // namespace dispatch
