#pragma once

#include "dispatch/scheduler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dispatch {

// A counter of unfinished work: enter() before starting a piece, leave() when
// it is done (on any thread); notify() runs its work on the given queue once
// the count is back to zero, at once (posted) when it already is. Shared by
// every piece through a shared pointer.
class DispatchGroup : public std::enable_shared_from_this<DispatchGroup> {
 public:
  static std::shared_ptr<DispatchGroup> make();

  void enter();
  void leave();
  void notify(Scheduler& queue, std::function<void()> work);

 private:
  DispatchGroup() = default;
  void releaseIfDone(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  int count_ = 0;
  std::vector<std::pair<Scheduler*, std::function<void()>>> waiting_;
};

}  // namespace dispatch
