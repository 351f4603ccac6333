#pragma once

#include <chrono>
#include <functional>

namespace dispatch {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// The program's queues: the main queue (the UI thread's event loop, in the
// order work was posted), delayed work on the main queue, and a global
// background queue. Every method may be called from any thread.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main queue at now() + `delay`. It cannot be cancelled:
  // work that may find itself obsolete checks that itself (see OneShot).
  virtual void postAfter(Duration delay, std::function<void()> work) = 0;
  virtual void background(std::function<void()> work) = 0;
  virtual Clock::time_point now() const = 0;
};

}  // namespace dispatch
