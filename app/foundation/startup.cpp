/*
 * Brings the app up as one chain of awaited steps and turns a failure into a report and a crash
 * page. runStartup owns the environment and awaits runSteps, whose order is fixed and which moves
 * the progress from 1 to 32. failureOf turns exceptions into values so that reports can be awaited
 * outside a handler. Side tasks are wrapped by runGuarded or reportWithoutEvent, so their failures
 * are reported without ending the chain. The last functions build the short crash text and the
 * progress text.
 */
#include "foundation/startup.h"

#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/logging.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/service_registration.h"
#include "foundation/settings_store.h"
#include "foundation/startup_state.h"
#include "foundation/tray_menu.h"
#include "foundation/vpn_control.h"
#include "foundation/window_manager.h"

#include <QLocale>
#include <QRegularExpression>

namespace app {

namespace {

// The report in readLaunchParams spells this limit out as "2 s", so the two have to change
// together.
constexpr std::chrono::milliseconds clipboardLimit{2000};

}  // namespace

QString errorText(const std::exception_ptr& failure)
{
    // An exception_ptr can be examined only by rethrowing it. `failure` must not be null, so
    // callers test it first.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

namespace {

QString stackTraceOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TracedError& error) {
        // Only a TracedError carries a trace; every other exception gives an empty text.
        return error.stackTrace();
    } catch (...) {
        return QString();
    }
}

bool privacyPolicyAgreed()
{
    // A settings store that is missing or not ready counts as no agreement, as does an absent key.
    auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    return settings && settings->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
}

// Step 4: the clipboard's launch parameters, at most two seconds.
QCoro::Task<> readLaunchParams(StartupEnvironment& environment)
{
    const bool inTime = co_await readClipboardParamsWithin(*environment.clipboard, *environment.timer, clipboardLimit,
                                                           environment.progress);
    if (inTime) {
        co_await startupTrace(QStringLiteral("GCdic"));
        environment.progress->set(15);
    } else {
        // Running out of time is reported but does not stop start-up; the progress then shows 16
        // instead of 15.
        co_await reportStartupError(QStringLiteral("clipboard parameters: no answer within 2 s"));
        environment.progress->set(16);
    }
}

// Step 8: "access" now only when the user already agreed to the privacy
// policy or the helper runs the tunnel; otherwise the start-up page asks.
QCoro::Task<> passPrivacyGate(VpnControl& vpn)
{
    if (!privacyPolicyAgreed() && !vpn.usesHelperBackEnd())
        co_return;
    appLog(QStringLiteral("VPN access request"));
    co_await vpn.requestAccess();
}

// Step 12: notifications start behind the routine.
QCoro::Task<> startLocalNotifications(std::shared_ptr<LocalNotifications> notifications)
{
    // The task runs detached and holds its own shared pointer, so the service outlives the
    // start-up environment if need be. The notification that launched the app is asked for only
    // once initialisation is done.
    co_await notifications->initLocalNotifications(false);
    if (auto launched = notifications->launchNotification())
        notifications->handleNotificationClick(*launched);
}

// What a task threw; empty when it succeeded.
struct Outcome {
    std::exception_ptr failure;
    // True means that the task failed.
    explicit operator bool() const { return bool(failure); }
};

// Awaits `task` and gives what it threw, so that the caller can await its
// report outside a handler (where an await may not stand).
QCoro::Task<Outcome> failureOf(QCoro::Task<> task)
{
    Outcome outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

QCoro::Task<> reportWithoutEvent(QCoro::Task<> task)
{
    // The exception ends here, so awaiting this task does not pass on the failure of the wrapped
    // one.
    if (const Outcome outcome = co_await failureOf(std::move(task)))
        co_await reportStartupError(errorText(outcome.failure));
}

// Step 13: the tray and the fixed window size; a failure here is reported
// without an analytics event and start-up goes on.
QCoro::Task<> setUpWindowAndTray(StartupEnvironment& environment)
{
    // If the tray throws, the window calls below are skipped as well; runSteps reports that and
    // goes on.
    if (environment.makeTray)
        environment.makeTray()->setUpTray();
    co_await environment.window->setBounds(std::nullopt, std::nullopt, appWindowWidth, appWindowHeight);
    // Equal minimum and maximum sizes fix the window's size. Neither call is awaited, so each has
    // its own wrapper to report its failure.
    reportWithoutEvent(environment.window->setMinimumSize(appWindowWidth, appWindowHeight));
    reportWithoutEvent(environment.window->setMaximumSize(appWindowWidth, appWindowHeight));
}

// Holds the environment by reference, which works because runStartup keeps it in its own frame
// until this task ends. An exception that leaves a step here skips all later ones.
QCoro::Task<> runSteps(StartupEnvironment& environment)
{
    StartupProgress& progress = *environment.progress;
    progress.set(1);

    // Has to be set before the call below, which takes the registrations by value; otherwise the
    // registration's steps would report to a progress of their own.
    environment.registrations.progress = environment.progress;
    auto registering = registerServices(environment.registrations);
    co_await registering;
    // The VPN controller is the one of this start-up (the connection
    // subsystem's once it exists); later code finds it in the locator.
    ServiceLocator::instance().registerInstance<VpnControl>(environment.vpn);

    co_await startupTrace(QStringLiteral("Ssc"));
    progress.set(10);

    co_await readLaunchParams(environment);

    co_await environment.window->ensureInitialized();
    progress.set(17);

    co_await startupTrace(QStringLiteral("WI"));
    co_await startupTrace(QStringLiteral("Brc"));
    progress.set(23);
    appLog(QStringLiteral("Service set up"));

    // Stands after readLaunchParams, the step that reads these parameters from the clipboard.
    if (launchParams().contains(QStringLiteral("source")))
        AppContext::instance().setSourceId(launchParams().value(QStringLiteral("source")));

    co_await passPrivacyGate(*environment.vpn);

    appLog(QStringLiteral("App context setup"));
    // Needs the secure settings that registerServices put into the locator. A missing fact source
    // is replaced by default-made values.
    setUpAppContext(*ServiceLocator::instance().get<SecureSettings>(),
                    environment.deviceInfo ? environment.deviceInfo() : DeviceInfo{},
                    environment.connectionFacts ? environment.connectionFacts() : ConnectionFacts{});
    appLog(QStringLiteral("App context initialized"));

    co_await sendInitToHost(environment.vpnChannel, environment.progress);
    co_await environment.vpn->readEngineProperties();
    progress.set(30);
    co_await startupTrace(QStringLiteral("acsacfes"));

    co_await environment.vpn->refreshStatus(false, environment.vpn->isTunneled(), true);

    appLog(QStringLiteral("Tunnel Init"));
    // Not awaited: start-up goes on while notifications initialise, and a failure is reported as
    // "error_app_async".
    if (environment.notifications)
        runGuarded(startLocalNotifications(environment.notifications));

    co_await reportWithoutEvent(setUpWindowAndTray(environment));

    appLog(QStringLiteral("Window set up"));
    co_await startupTrace(QStringLiteral("Str()"));
    progress.set(31);

    // Called without a check, unlike mountCrashPage, so the environment has to provide it.
    environment.mountRoot();
    progress.set(32);
    co_await startupTrace(QStringLiteral("r()e"));
}

}  // namespace

QCoro::Task<> reportStartupError(QString error, std::optional<QString> eventName)
{
    // The report is the last resort of every failure; what fails in it has
    // nobody left to tell.
    try {
        appLog(error);
    } catch (...) {}
    // The outcome is dropped on purpose: a trace that fails must not keep the analytics event
    // below from being logged.
    co_await failureOf(startupTrace(error));
    if (!eventName)
        co_return;
    try {
        // A failure before the analytics service is ready reaches only the log and the trace.
        if (auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
            analytics->logEvent(*eventName, Json{{"reason", error.toStdString()}});
    } catch (...) {}
}

QCoro::Task<> runStartup(StartupEnvironment environment)
{
    // runSteps dereferences the progress, so one is made when the caller gave none.
    if (!environment.progress)
        environment.progress = std::make_shared<StartupProgress>();
    const std::exception_ptr failure = (co_await failureOf(runSteps(environment))).failure;
    if (!failure)
        co_return;
    co_await reportStartupError(errorText(failure), QStringLiteral("error_app_init"));
    if (environment.mountCrashPage)
        environment.mountCrashPage(crashTextFor(failure));
}

void runGuarded(QCoro::Task<> task)
{
    // Differs from startDetached in that a failure also goes to the trace and to analytics.
    [](QCoro::Task<> running) -> QCoro::Task<> {
        if (const Outcome outcome = co_await failureOf(std::move(running)))
            co_await reportStartupError(errorText(outcome.failure), QStringLiteral("error_app_async"));
    }(std::move(task));
}

void runGuarded(const std::function<void()>& callback)
{
    // Whatever the callback throws is dropped without a log entry or report, unlike in the
    // overload for tasks.
    try {
        callback();
    } catch (...) {}
}

TracedError::TracedError(const std::string& what, std::source_location where) : std::runtime_error(what)
{
    // Written as "file:line:column", the form that filterStackTrace searches for.
    frames_.append(
        QStringLiteral("%1:%2:%3").arg(QString::fromUtf8(where.file_name())).arg(where.line()).arg(where.column()));
}

// Shortens a frame to the first letters of the words in its file name: "tray_menu.cpp:12:5"
// becomes "tm:12:5". Anything but a letter separates words, and a text with fewer than three parts
// is returned unchanged.
QString shortFrame(const QString& group)
{
    const QStringList parts = group.split(QLatin1Char(':'));
    if (parts.size() < 3)
        return group;
    QString file = parts[0];
    if (file.endsWith(QLatin1String(".cpp")))
        file.chop(4);
    QString initials;
    for (const QString& piece : file.split(QRegularExpression(QStringLiteral("[^A-Za-z]+")), Qt::SkipEmptyParts))
        initials.append(piece.front());
    return initials + QLatin1Char(':') + parts[1] + QLatin1Char(':') + parts[2];
}

QString filterStackTrace(const QString& stackTrace)
{
    // Our own frames are those of the library's sources under a folder
    // "app/"; the path before it may be absolute or relative to the build.
    static const QRegularExpression ownFrame(QStringLiteral("(?:^|[\\s(/])app/(?:\\S*/)?([^/\\s]+:\\d+:\\d+)"));
    if (!ownFrame.isValid())
        return QString();
    QStringList shortened;
    // The capture starts after the last slash, so "/build/app/foundation/startup.cpp:12:5" gives
    // "startup.cpp:12:5" and then "s:12:5". Frames outside an "app/" folder are left out, and the
    // rest keep their order.
    for (auto match = ownFrame.globalMatch(stackTrace); match.hasNext();)
        shortened.append(shortFrame(match.next().captured(1)));
    return shortened.join(QStringLiteral(", "));
}

QString crashTextFor(const std::exception_ptr& failure)
{
    // Without a trace the text starts with the separator: a runtime_error("no window") gives ": no
    // window".
    return filterStackTrace(stackTraceOf(failure)) + QStringLiteral(": ") + errorText(failure);
}

QString progressText(std::optional<double> progress)
{
    if (!progress)
        return QString();
    // Uses the shortest digits that give back the same number, then marks whole values as
    // decimals: 15 becomes "15.0", while 0.5 stays "0.5".
    QString text = QString::number(*progress, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

}  // namespace app
