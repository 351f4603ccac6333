#pragma once

#include "dispatch/scheduler.h"

#include <QObject>

namespace dispatch {

// The scheduler of the running program: the main queue is the event loop of
// the thread that made it (the UI thread), the background queue is Qt's global
// thread pool. Work posted after it is destroyed is dropped.
class QtScheduler final : public Scheduler {
 public:
  QtScheduler();

  void post(std::function<void()> work) override;
  void postAfter(Duration delay, std::function<void()> work) override;
  void background(std::function<void()> work) override;
  Clock::time_point now() const override;

 private:
  // Lives on the UI thread; queued work and timers are bound to it.
  QObject context_;
};

}  // namespace dispatch
