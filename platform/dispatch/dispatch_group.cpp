/*
 * leave() and notify() both finish in releaseIfDone(), so whichever completes the condition hands
 * out the waiting work. The mutex guards the count and the list.
 */
#include "dispatch/dispatch_group.h"

#include <cstdio>

namespace dispatch {

std::shared_ptr<DispatchGroup> DispatchGroup::make() { return std::shared_ptr<DispatchGroup>(new DispatchGroup); }

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::unique_lock lock(mutex_);
  if (count_ == 0) {
    std::fprintf(stderr, "dispatch group: leave without enter ignored\n");
    return;
  }
  --count_;
  releaseIfDone(lock);
}

void DispatchGroup::notify(Scheduler& queue, std::function<void()> work) {
  std::unique_lock lock(mutex_);
  waiting_.emplace_back(&queue, std::move(work));
  releaseIfDone(lock);
}

void DispatchGroup::releaseIfDone(std::unique_lock<std::mutex>& lock) {
  if (count_ != 0 || waiting_.empty()) return;
  // Taking the list under the lock means each piece of work is posted once, even with concurrent
  // callers.
  auto ready = std::move(waiting_);
  waiting_.clear();
  // Unlocking first lets post() reenter the group without deadlock.
  lock.unlock();
  for (auto& [queue, work] : ready) queue->post(std::move(work));
}

}  // namespace dispatch
