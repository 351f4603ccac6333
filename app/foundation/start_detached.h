#pragma once

// Starting a task that nobody awaits. Every such start goes through
// `startDetached`, so a reader sees which tasks run on their own, and a
// failure of one reaches the app log instead of vanishing with the task.

#include <QString>

#include <qcoro/qcorotask.h>

namespace app {

// Runs `task` without waiting for it; a failure is written to the app log
// under `what`.
void startDetached(QCoro::Task<> task, const QString& what);

}  // namespace app
