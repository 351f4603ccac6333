#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <memory>

namespace app {

class HostRetryTimer;

// One return of the app to the foreground: writes "appLaunchTime"; without a
// confirmed host, re-checks the hosts silently and waits for it; then starts
// host discovery's check (which keeps to the configured check period) and
// its retry timer on `retry`, and a configuration refresh unless one was
// fetched within the last minute. Services are looked up when it runs; one
// that is not ready is skipped.
QCoro::Task<> resumeApp(std::shared_ptr<HostRetryTimer> retry);

// Runs `resumeApp` whenever the app's lifecycle enters "resumed" from another
// state, as long as `owner` lives.
void followAppResumes(QObject* owner, std::shared_ptr<HostRetryTimer> retry);

}  // namespace app
