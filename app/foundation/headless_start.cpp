/*
 * Runs the app's background work without a view. A fetch event enters through
 * handleBackgroundFetch, which starts runHeadlessStart unless the event is a time-out, then
 * reports the task finished. The run starts the services, begins loading stored state and asks a
 * UI found under its port name for its state. It then logs the run, and refreshes the
 * configuration only when the UI is not active and the stored time of the next refresh is not
 * ahead. UiAnswer joins the message and timer paths: whichever comes first settles whether the UI
 * is active.
 */
#include "foundation/headless_start.h"

#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/clock.h"
#include "foundation/logging.h"
#include "foundation/message_port.h"
#include "foundation/service_locator.h"
#include "foundation/service_provider.h"
#include "foundation/settings_store.h"

#include <QDateTime>
#include <qcoro/qcorosignal.h>

namespace app {

namespace {

// Tasks whose call builds temporaries are named before they are awaited:
// GCC 12 destroys a temporary aggregate in a co_await expression twice.
using namespace std::chrono_literals;

// Returning a reference to the local static gives isHeadless, resetHeadlessState and
// runHeadlessStart the same process-wide flag.
bool& headlessFlag()
{
    static bool headless = false;
    return headless;
}

// The UI's answer to the first message, or the 3-second limit, whichever
// comes first; the state text follows every answer, even a late one.
class UiAnswer final : public QObject {
    Q_OBJECT

public:
    explicit UiAnswer(std::shared_ptr<ConfigUpdateInterval> interval) : interval_(std::move(interval)) {}

    QString state = QStringLiteral("headless");
    // Empty until the first answer or the limit, and never changed after that.
    std::optional<bool> active;

    void end(bool uiActive)
    {
        if (active)
            return;
        // The value is set before the signal because wait() reads it as soon as it resumes.
        active = uiActive;
        Q_EMIT ended();
    }

    void take(const QVariantMap& message)
    {
        const QVariant reported = message.value(QStringLiteral("state"));
        state = reported.isValid() ? reported.toString().remove(QStringLiteral("AppLifecycleState."))
                                   : QStringLiteral("N/A");
        const QVariant frequency = message.value(QStringLiteral("scheduleFrequency"));
        // Only whole-number types change the interval; a missing or differently typed frequency
        // leaves it as it was.
        const QMetaType type = frequency.metaType();
        if (type == QMetaType::fromType<int>() || type == QMetaType::fromType<qlonglong>())
            interval_->set(frequency.toInt());
        // "AppLifecycleState.paused" has become "paused" here and counts as not active, as does
        // "N/A"; the headless run may then refresh by itself.
        end(state == QLatin1String("resumed") || state == QLatin1String("inactive"));
    }

    QCoro::Task<bool> wait()
    {
        // An answer may already be in, and waiting for a signal that has been emitted would never
        // end.
        if (!active)
            co_await qCoro(this, &UiAnswer::ended);
        co_return *active;
    }

Q_SIGNALS:
    void ended();

private:
    std::shared_ptr<ConfigUpdateInterval> interval_;
};

// The caller drops this task, so the shared pointers held by value keep the timer and the answer
// alive through the sleep. When the UI has already answered, the late end(false) has no effect.
QCoro::Task<> endAfterLimit(std::shared_ptr<DelayTimer> timer, std::shared_ptr<UiAnswer> answer)
{
    co_await timer->sleep(3s);
    answer->end(false);
}

struct UiReply {
    QString state;
    bool active = false;
};

// Asks the UI behind `uiPort` for its state over a reply port of our own.
QCoro::Task<UiReply> askUi(std::shared_ptr<MessagePort> uiPort, std::shared_ptr<DelayTimer> timer,
                           std::shared_ptr<ConfigUpdateInterval> interval)
{
    const std::shared_ptr<MessagePort> reply = MessagePort::openUnique();
    const auto answer = std::make_shared<UiAnswer>(std::move(interval));
    endAfterLimit(timer, answer);
    // Connected before the request is sent so that no answer can be missed. The port is captured
    // as a raw pointer because a shared one, held by the port's own connection, would keep the
    // port alive; the connection ends with the port.
    QObject::connect(reply.get(), &MessagePort::received, answer.get(),
                     [answer, port = reply.get()](const QVariantMap& message) {
                         answer->take(message);
                         port->close();
                     });
    uiPort->send({{QStringLiteral("sendPort"), reply->name()},
                  {QStringLiteral("loadConfig"), true},
                  {QStringLiteral("forceConfig"), false},
                  {QStringLiteral("reloadSharedPref"), false}});
    const bool active = co_await answer->wait();
    // Needed for the time-out, where no message has closed the port.
    reply->close();
    co_return UiReply{answer->state, active};
}

QCoro::Task<> initNotifications(std::shared_ptr<LocalNotifications> notifications)
{
    if (notifications)
        co_await notifications->initLocalNotifications(false);
}

// Tries the format with milliseconds first, then the plain one; text that fits neither gives
// nullopt.
std::optional<QDateTime> parseStamp(const QString& text)
{
    for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate}) {
        const QDateTime parsed = QDateTime::fromString(text, format);
        if (parsed.isValid())
            return parsed;
    }
    return std::nullopt;
}

// Missing settings, a missing stamp or an unreadable one all count as not ahead, so the refresh
// goes on. A stamp equal to now is due as well.
bool nextConfigIsAhead(const SettingsStore* settings, const QDateTime& now)
{
    const std::optional<QString> next = settings ? settings->getString(QStringLiteral("nextConfig")) : std::nullopt;
    const std::optional<QDateTime> moment = next ? parseStamp(*next) : std::nullopt;
    return moment && *moment > now;
}

// Lists the hosts in the order they are tried, without empty or repeated ones: current host A with
// stored hosts A and B gives A, B. The host from the settings is added only for an admin.
QStringList configHosts(const HeadlessServices& services, const SettingsStore* settings)
{
    QStringList hosts;
    auto add = [&hosts](const QString& host) {
        if (!host.isEmpty() && !hosts.contains(host))
            hosts.append(host);
    };
    add(services.currentApiHost());
    if (services.userIsAdmin() && settings)
        add(settings->getString(QStringLiteral("host")).value_or(QString()));
    for (const QString& host : services.storedApiHosts())
        add(host);
    return hosts;
}

QString firstLetterLowered(const QString& word)
{
    return word.left(1).toLower();
}

// The local time as settings keep it: ISO-8601 with milliseconds, no offset.
QString localStamp(const QDateTime& now)
{
    return now.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

}  // namespace

bool isHeadless()
{
    return headlessFlag();
}
void resetHeadlessState()
{
    headlessFlag() = false;
}

void ConfigUpdateInterval::set(int minutes)
{
    minutes_ = minutes;
    // The listener runs inside this call, after the new value is stored, and is told even when the
    // value has not changed.
    if (listener_)
        listener_(minutes);
}

QString uiPortName(const QString& bundleId)
{
    return bundleId + QStringLiteral(".ui_port");
}

QCoro::Task<> runHeadlessStart(QString kind, HeadlessEnvironment environment, bool askUiFlag)
{
    headlessFlag() = true;
    // With an interval always present, the code below and UiAnswer can use it without a null
    // check.
    if (!environment.configInterval)
        environment.configInterval = std::make_shared<ConfigUpdateInterval>();
    if (askUiFlag && environment.configInterval->minutes() < 1)
        environment.configInterval->set(ConfigUpdateInterval::defaultMinutes);
    HeadlessServices& services = *environment.services;

    co_await services.startServices();
    // QCoro tasks start when called, so the loading and the notification setup proceed while the
    // UI is being asked; both are awaited before the run is logged.
    auto loading = services.loadStoredState();
    auto notifying = initNotifications(environment.notifications);

    UiReply ui{QStringLiteral("headless"), false};
    // The context is looked up only after startServices, which sets it up, and only when the
    // environment names no bundle id.
    const std::shared_ptr<const AppContext> context =
        environment.bundleId.isEmpty() ? provided(environment.appContext) : nullptr;
    const QString bundleId = context ? context->bundleId() : environment.bundleId;
    const std::shared_ptr<MessagePort> uiPort = MessagePort::lookUp(uiPortName(bundleId));
    if (uiPort)
        ui = co_await askUi(uiPort, environment.timer, environment.configInterval);

    co_await loading;
    co_await notifying;
    // Logged before the early returns below, so runs that leave the refresh to the UI or find it
    // not due are recorded too.
    co_await logScheduledRun(kind, ui.state, *environment.clock);
    if (ui.active)
        co_return;

    const auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    if (nextConfigIsAhead(settings.get(), environment.clock->now()))
        co_return;
    // Kind "background" with state "headless" gives "bh", and with "paused" gives "bp".
    const QString runTag = firstLetterLowered(kind) + firstLetterLowered(ui.state);
    for (const QString& host : configHosts(services, settings.get())) {
        // The first host that succeeds ends the run; later ones are tried only after a failure.
        if (!co_await services.refreshConfig(host, runTag))
            continue;
        // A UI that is running but not active is told to reload the preferences after the refresh.
        if (uiPort)
            uiPort->send({{QStringLiteral("reloadSharedPref"), true}});
        co_return;
    }
    // Reached when every host failed or there was none to try.
    co_await services.recheckApiHosts();
}

// `fetch` is held by reference across the awaited run, so it must outlive this coroutine.
QCoro::Task<> handleBackgroundFetch(QString taskId, bool timedOut, HeadlessEnvironment environment,
                                    BackgroundFetch& fetch)
{
    if (timedOut) {
        appLog(QStringLiteral("[BackgroundFetch] Headless task timed-out: ") + taskId);
    } else {
        appLog(QStringLiteral("[BackgroundFetch] Headless event received."));
        auto running = runHeadlessStart(QStringLiteral("background"), std::move(environment));
        co_await running;
    }
    fetch.finish(taskId);
}

QString lastRunText(const QString& stamp)
{
    const qsizetype dot = stamp.indexOf(QLatin1Char('.'));
    // "2024-05-01T10:20:30.123" has its dot at 19 and is cut to 16 characters, "2024-05-01T10:20".
    // With no dot, indexOf gives -1, which the same test covers.
    return dot < 3 ? stamp : stamp.left(dot - 3);
}

QCoro::Task<> logScheduledRun(QString kind, QString state, const Clock& clock)
{
    const QDateTime now = clock.now();
    const QString key = kind.toLower() + QStringLiteral("LastRun");
    const auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    // Read before the new stamp overwrites it below; kind "background" uses the key
    // "backgroundLastRun".
    const QString previous = settings ? settings->getString(key).value_or(QString()) : QString();
    if (settings)
        settings->setString(key, localStamp(now));

    // A previous stamp that cannot be read counts as now.
    const std::optional<QDateTime> previousMoment = previous.isEmpty() ? std::nullopt : parseStamp(previous);
    // Integer division drops the remainder: 930 seconds count as 15 minutes.
    const qint64 minutes = previousMoment ? previousMoment->secsTo(now) / 60 : 0;
    // "background" with state "headless" gives "background - headless".
    const QString type = kind + QLatin1Char(' ') + (state.isEmpty() ? state : QStringLiteral("- ") + state);

    if (auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->logEvent(QStringLiteral("scheduled_process_run"),
                            Json{{"value", previous.isEmpty()},
                                 {"type", type.toStdString()},
                                 {"duration", minutes},
                                 {"last_run", lastRunText(previous).toStdString()}});
    appLog(QStringLiteral("[BackgroundFetch] Event ") + kind.toLower() + QStringLiteral(": ") + kind + QLatin1Char(' ')
           + type);
    co_return;
}

}  // namespace app

#include "headless_start.moc"
