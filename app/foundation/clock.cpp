/*
 * Serves the system's local date and time through one shared, stateless clock object.
 */
#include "foundation/clock.h"

namespace app {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace

const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

}  // namespace app
