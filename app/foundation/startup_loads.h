#pragma once

#include <qcoro/qcorotask.h>

namespace app {

// The loads of the start-up page before it hands over to the first screen
// (configuration, translations, user status, device registration, node list).
// The backend and connection subsystems implement it; until they exist
// nothing is loaded.
class StartupLoads {
public:
    virtual ~StartupLoads() = default;
    virtual QCoro::Task<> run() = 0;
};

class NoStartupLoads final : public StartupLoads {
public:
    QCoro::Task<> run() override { co_return; }
};

}  // namespace app
