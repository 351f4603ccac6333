#include "dispatch/qt_scheduler.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#include <utility>

namespace dispatch {

QtScheduler::QtScheduler() = default;

void QtScheduler::post(std::function<void()> work) {
  QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
}

void QtScheduler::postAfter(Duration delay, std::function<void()> work) {
  // The timer is started from the main queue, whatever thread asked: a timer
  // belongs to the thread that starts it, and only the UI thread has a loop.
  const Clock::time_point due = now() + delay;
  post([this, due, work = std::move(work)]() mutable {
    const auto left = std::chrono::ceil<Duration>(due - now());
    QTimer::singleShot(std::max(left, Duration(0)), Qt::PreciseTimer, &context_, std::move(work));
  });
}

void QtScheduler::background(std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); }

Clock::time_point QtScheduler::now() const { return Clock::now(); }

}  // namespace dispatch
