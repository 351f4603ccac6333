#pragma once

#include <qcoro/qcorotask.h>

namespace app {

// What the root loads before it hands over to the first screen when no
// start-up page services are installed (tests, a build without them). The
// running app installs those services, whose launch sequence loads the
// configuration, translations, user status, device registration and node
// list, and mounts the root with NoStartupLoads.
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
