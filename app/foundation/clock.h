#pragma once

#include <QDateTime>

namespace app {

// The source of the current time for everything in the client that stamps or
// times. Each class is handed one through its services; tests hand in a fake
// so that stamps and deadlines are predictable.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The system's clock. It holds no state, so one instance serves everyone; it
// is what a class uses unless it was handed another.
const Clock& systemClock();

}  // namespace app
