/*
 * Keeps immediate, delayed and background work in one map, which advance() drains from the front
 * up to its limit. Work runs with the mutex released, so it can post more, and whatever falls
 * within the limit runs in the same pass.
 */
#include "dispatch/fake_scheduler.h"

namespace dispatch {

void FakeScheduler::post(std::function<void()> work) { add(now(), std::move(work)); }

void FakeScheduler::postAfter(Duration delay, std::function<void()> work) { add(now() + delay, std::move(work)); }

void FakeScheduler::background(std::function<void()> work) { add(now(), std::move(work)); }

Clock::time_point FakeScheduler::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeScheduler::runReady() { advance(Duration(0)); }

void FakeScheduler::advance(Duration by) {
  const Clock::time_point limit = now() + by;
  std::function<void()> work;
  while (takeNext(limit, work)) work();
  std::lock_guard lock(mutex_);
  // With a single item due at 3 ms, advancing by 10 ms leaves the clock at 3 until this line.
  now_ = limit;
}

std::size_t FakeScheduler::pending() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void FakeScheduler::add(Clock::time_point due, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  items_.emplace(std::make_pair(due, sequence_++), std::move(work));
}

bool FakeScheduler::takeNext(Clock::time_point limit, std::function<void()>& work) {
  std::lock_guard lock(mutex_);
  if (items_.empty() || items_.begin()->first.first > limit) return false;
  auto first = items_.begin();
  // Set before the work runs, so a delay posted from inside counts from this due time.
  now_ = first->first.first;
  work = std::move(first->second);
  items_.erase(first);
  return true;
}

}  // namespace dispatch
