#pragma once

#include "foundation/clock.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace app {

class ApiHostDiscovery;
class AppLifecycle;
class ConfigService;
class HostRecheck;
class HostRetryTimer;
class SettingsStore;

// The services a return to the foreground reaches, each once it is ready;
// nothing before, or when left empty.
struct ResumeServices {
    std::function<std::shared_ptr<SettingsStore>()> settings;
    std::function<std::shared_ptr<ApiHostDiscovery>()> discovery;
    std::function<std::shared_ptr<HostRecheck>()> recheck;
    std::function<std::shared_ptr<ConfigService>()> config;
    // The time written as "appLaunchTime".
    const Clock* clock = &systemClock();
};

// One return of the app to the foreground: writes "appLaunchTime"; without a
// confirmed host, re-checks the hosts silently and waits for it; then starts
// host discovery's check (which keeps to the configured check period) and
// its retry timer on `retry`, and a configuration refresh unless one was
// fetched within the last minute. Services are looked up when it runs; one
// that is not ready is skipped.
QCoro::Task<> resumeApp(std::shared_ptr<HostRetryTimer> retry, ResumeServices services);

// Runs `resumeApp` whenever `lifecycle` enters "resumed" from another
// state, as long as `owner` lives.
void followAppResumes(QObject* owner, const AppLifecycle& lifecycle, std::shared_ptr<HostRetryTimer> retry,
                      ResumeServices services);

}  // namespace app
