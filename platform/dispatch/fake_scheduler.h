#pragma once

#include "dispatch/scheduler.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace dispatch {

// A scheduler on a fake clock for tests. Nothing runs until the test drives
// it: runReady() runs the work that is due now, advance() moves the clock
// forward and runs every item in the order of its due time. The background
// queue is served by the same driver, as if its threads ran at once; work may
// be posted from any thread, it always runs on the driving thread.
class FakeScheduler final : public Scheduler {
 public:
  void post(std::function<void()> work) override;
  void postAfter(Duration delay, std::function<void()> work) override;
  void background(std::function<void()> work) override;
  Clock::time_point now() const override;

  // Runs everything due at the current time, including work it posts.
  void runReady();
  // Moves the clock by `by`, running each item at its due time.
  void advance(Duration by);
  // Items not yet run, delayed ones included.
  std::size_t pending() const;

 private:
  void add(Clock::time_point due, std::function<void()> work);
  // Takes the earliest item due at or before `limit`, advancing the clock to it.
  bool takeNext(Clock::time_point limit, std::function<void()>& work);

  mutable std::mutex mutex_;
  Clock::time_point now_{};
  std::uint64_t sequence_ = 0;
  // Ordered by due time, then by posting order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> items_;
};

}  // namespace dispatch
