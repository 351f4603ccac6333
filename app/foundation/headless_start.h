#pragma once

#include "foundation/launch_params.h"
#include "foundation/local_notifications.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace app {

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

// The process-wide state of headless runs and the configuration timing.
bool isHeadless();
// Whole minutes between configuration refreshes; 15 until configured.
int configUpdateInterval();
// Every value set goes to the listener, when one is installed (the
// platform's background-fetch schedule follows it).
void setConfigUpdateInterval(int minutes);
void setConfigUpdateIntervalListener(std::function<void(int minutes)> listener);
// Tests only: back to a UI run with the interval of 15.
void resetHeadlessState();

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
    // Empty: the app context's, known once the services have started.
    QString bundleId;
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

// Writes "<kind>LastRun" and logs "scheduled_process_run" with the minutes
// since the previous run.
QCoro::Task<> logScheduledRun(QString kind, QString state);

// The previous run's stamp cut to the minute: 3 characters before its first
// "." (the whole text without one, or when the "." is in its first 3).
QString lastRunText(const QString& stamp);

}  // namespace app
