#pragma once

#include "foundation/app_context.h"
#include "foundation/launch_params.h"
#include "foundation/local_notifications.h"
#include "foundation/service_registration.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>

namespace app {

class TrayMenu;
class VpnControl;
class WindowManager;

// Everything `runStartup` reaches outside the foundation's own services. The
// entry fills it with the platform's parts; tests with fakes.
struct StartupEnvironment {
    // The steps of the services above the foundation, run by the service
    // registration.
    ServiceRegistrations registrations;
    std::shared_ptr<ClipboardReader> clipboard;
    std::shared_ptr<DelayTimer> timer;
    std::shared_ptr<VpnControl> vpn;
    // The VPN channel that "init" goes to; without one the call fails as on
    // a channel never installed.
    std::shared_ptr<HostChannel> vpnChannel;
    std::shared_ptr<LocalNotifications> notifications;
    std::shared_ptr<WindowManager> window;
    // Makes the tray (and its listener) once the window exists.
    std::function<std::shared_ptr<TrayMenu>()> makeTray;
    // Mounts the app root as the root view.
    std::function<void()> mountRoot;
    // Replaces the app with the error screen showing `crashText`.
    std::function<void(const QString& crashText)> mountCrashPage;
    // What the connection and host discovery know when the app context is
    // set up; none without it.
    std::function<ConnectionFacts()> connectionFacts;
    // Reads the device information the app context is set up with; an
    // empty one without it.
    std::function<DeviceInfo()> deviceInfo;
    // The progress each step sets, the service registration's too; without
    // it the start-up keeps its own.
    std::shared_ptr<StartupProgress> progress;
};

// The start-up routine: every step in its order, each leaving its progress
// number and trace marker. Resolves once the root or the error screen is
// mounted; never throws.
QCoro::Task<> runStartup(StartupEnvironment environment);

// Writes `error` to both logs and, when `eventName` is given and analytics is
// registered and ready, logs that event with {"reason": error}. Never throws.
QCoro::Task<> reportStartupError(QString error, std::optional<QString> eventName = std::nullopt);

// The error guard of the process: runs `task` without waiting for it, and
// hands anything it throws to `reportStartupError` with "error_app_async".
void runGuarded(QCoro::Task<> task);

// Runs `callback` and swallows whatever it throws (for actions whose failure
// has nobody to tell, such as those of the backup-domain panel).
void runGuarded(const std::function<void()>& callback);

// An error that carries the places it passed through, innermost first, as
// "<source path>:<line>:<column>" frames; the crash screen shows the app's own.
class TracedError : public std::runtime_error {
public:
    explicit TracedError(const std::string& what, std::source_location where = std::source_location::current());
    const QStringList& frames() const { return frames_; }
    QString stackTrace() const { return frames_.join(QLatin1Char('\n')); }

private:
    QStringList frames_;
};

// The app's own frames of `stackTrace`, each shortened (see shortFrame) and
// joined with ", "; the empty text when none or when filtering fails.
QString filterStackTrace(const QString& stackTrace);

// "home_page_view.cpp:120:15" gives "hpv:120:15": the initials of the file
// name's letter runs (without its ".cpp"), then line and column. A group with
// fewer than three ":"-separated parts is its own short frame.
QString shortFrame(const QString& group);

// The text of what `failure` holds ("unknown error" for a non-standard throw).
QString errorText(const std::exception_ptr& failure);

// The filtered stack, ": " and the error text.
QString crashTextFor(const std::exception_ptr& failure);

// The start-up progress as the error screen prints it: shortest decimal form
// with at least one decimal ("17.0", "7.1"); empty while unset.
QString progressText(std::optional<double> progress);

}  // namespace app
