#pragma once

#include <QDateTime>

namespace app {

// The source of the current time for everything in the client that stamps or
// times; tests install a fake so that stamps and deadlines are predictable.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The process-wide clock: the system clock unless a test installed another.
// The caller keeps an installed clock alive until it installs nullptr again.
const Clock& appClock();
void setAppClock(const Clock* clock);

}  // namespace app
