#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace embedding::testing {

// Runs the event loop until `done` holds or `limitMs` has passed (a guard
// against a hang, not a measurement); returns whether `done` held.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QDeadlineTimer limit(limitMs);
  while (!done()) {
    if (limit.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets every event already queued run (and what those queue in turn, a few rounds deep).
inline void drainEvents() {
  for (int round = 0; round < 5; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace embedding::testing
