#include "foundation/clock.h"

namespace app {

namespace {

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

const Clock*& installedClock()
{
    static const Clock* clock = nullptr;
    return clock;
}

}  // namespace

const Clock& appClock()
{
    static const SystemClock systemClock;
    const Clock* installed = installedClock();
    return installed ? *installed : systemClock;
}

void setAppClock(const Clock* clock)
{
    installedClock() = clock;
}

}  // namespace app
