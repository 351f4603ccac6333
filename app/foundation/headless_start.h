#pragma once

#include "foundation/clock.h"
#include "foundation/launch_params.h"
#include "foundation/local_notifications.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace app {

class AppContext;

// What a headless run uses of the services of the backend and account
// subsystems. They implement it; tests use a fake.
class HeadlessServices {
public:
    virtual ~HeadlessServices() = default;
    // Registers the services and sets up the app context.
    virtual QCoro::Task<> startServices() = 0;
    // Creates the user and locale models and loads, together, the stored API
    // host lists and the stored user.
    virtual QCoro::Task<> loadStoredState() = 0;
    // The API host in use; empty when none has been chosen.
    virtual QString currentApiHost() const = 0;
    virtual bool userIsAdmin() const = 0;
    virtual QStringList storedApiHosts() const = 0;
    // A forced refresh of the remote configuration from `host`, tagged with
    // `state`; true on success.
    virtual QCoro::Task<bool> refreshConfig(QString host, QString state) = 0;
    // The silent re-check of the API hosts.
    virtual QCoro::Task<> recheckApiHosts() = 0;
};

// Whether this process runs headless.
bool isHeadless();
// Tests only: back to a UI run.
void resetHeadlessState();

// Whole minutes between configuration refreshes, 15 until a value is set:
// the configuration service sets it from the configuration, a headless run
// from a running UI's answer, and the UI's port reports it to headless runs.
// The program's entry makes one for its run and hands it to all three. Every
// value set goes to the listener, when it has one (the platform's
// background-fetch schedule follows it).
class ConfigUpdateInterval {
public:
    static constexpr int defaultMinutes = 15;

    explicit ConfigUpdateInterval(std::function<void(int minutes)> listener = {}) : listener_(std::move(listener)) {}

    int minutes() const { return minutes_; }
    void set(int minutes);

private:
    int minutes_ = defaultMinutes;
    std::function<void(int)> listener_;
};

// The name under which a running UI registers its port: the bundle
// identifier followed by ".ui_port".
QString uiPortName(const QString& bundleId);

// The platform's report that a background task has ended.
class BackgroundFetch {
public:
    virtual ~BackgroundFetch() = default;
    virtual void finish(const QString& taskId) = 0;
};

struct HeadlessEnvironment {
    std::shared_ptr<HeadlessServices> services;
    std::shared_ptr<LocalNotifications> notifications;
    std::shared_ptr<DelayTimer> timer;
    // Empty: the bundle id of the context `appContext` gives.
    QString bundleId;
    // The run's refresh interval, which a UI's answer sets; without one the
    // run keeps its own.
    std::shared_ptr<ConfigUpdateInterval> configInterval;
    // The time of the run's stamp and of the due check of the next refresh.
    const Clock* clock = &systemClock();
    // The run's context, known once the services have started.
    std::function<std::shared_ptr<const AppContext>()> appContext = {};
};

// A run without any view: starts the services, asks a running UI (when one
// registered its port) what state it is in, logs the run, and refreshes the
// configuration itself unless the UI answered as active or the next refresh
// is not due yet.
QCoro::Task<> runHeadlessStart(QString kind, HeadlessEnvironment environment, bool askUi = true);

// The entry of the background-fetch task: a time-out is only logged, any
// other event runs a headless start; the task is reported finished either way.
QCoro::Task<> handleBackgroundFetch(QString taskId, bool timedOut, HeadlessEnvironment environment,
                                    BackgroundFetch& fetch);

// Writes "<kind>LastRun" (the time of `clock`) and logs
// "scheduled_process_run" with the minutes since the previous run.
QCoro::Task<> logScheduledRun(QString kind, QString state, const Clock& clock);

// The previous run's stamp cut to the minute: 3 characters before its first
// "." (the whole text without one, or when the "." is in its first 3).
QString lastRunText(const QString& stamp);

}  // namespace app
