#pragma once

// The notifications the backend announces in the remote configuration
// ("notification_list"), scheduled on the platform's local-notification
// facility each time a configuration is applied:
// - entries without "delay_time" are shown once per key, 5 seconds apart,
//   the first 5 seconds after the later of now and launch + 30 seconds;
// - entries with a delay are cancelled and scheduled anew relative to the
//   latest launch on every run, so one that stops qualifying stays cancelled.
// The register "storedNotifications" (key text -> whether it belongs to a
// delayed entry) remembers what was handled. An entry without delay is
// marked only once it has been scheduled, so a failure cannot lose it, and
// runs wait for each other, so no two read and write the register at once.
//
// A push message received in the background marks its notification handled
// and refreshes the configuration, which runs the schedule again.

#include "connection/async_lock.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/targeting.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class AnalyticsService;
class NotificationService;
class SettingsStore;
class UserAccount;
struct PushMessage;

// One entry as the selection keeps it.
struct SelectedNotification {
    QString title;
    QString payload;
    int notificationId = 0;
    QString url;
    bool delayed = false;
    // Only for delayed entries: the parsed "delay_time" (nothing when it
    // does not parse) and the unit text ("days" when absent).
    std::optional<qint64> delayTime;
    QString delayUnit;
};

struct LocalNotificationHooks {
    // True in the process of the background refresh task.
    std::function<bool()> runningInBackground;
    // The account model targets are matched against; waited for in the
    // background task, which has no page that loaded it.
    std::function<UserAccount*()> user;
    // `ConfigService.refreshConfig` with its defaults.
    std::function<void()> refreshConfig;
    // The analytics service once it is ready; nothing before, or when left empty.
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    // What the entries' "include" and "exclude" lists are matched with.
    TargetingSources targeting;
    // The time entries are selected and scheduled by.
    const Clock* clock = &systemClock();
};

class LocalNotificationSchedule final {
public:
    LocalNotificationSchedule(std::shared_ptr<SettingsStore> settings,
                              std::shared_ptr<NotificationService> notifications, LocalNotificationHooks hooks);

    // The configuration's hook; `notificationList` is the value of
    // "notification_list", nothing when the configuration has none.
    QCoro::Task<> scheduleFromConfig(std::optional<QString> notificationList);
    // False unless the notifications were set up with permission and the
    // platform, when it answers, still shows them.
    QCoro::Task<bool> notificationsEnabled();
    // Never fails: any error gives an empty list (and leaves the register as it was).
    QCoro::Task<QList<SelectedNotification>> selectNotifications(QString listText);
    void markNotificationHandled(const std::optional<QString>& id);
    // The push-messaging facility's handler of background messages.
    QCoro::Task<> pushBackgroundHandler(PushMessage message);

    Json readRegister() const;

private:
    QCoro::Task<> run(std::optional<QString> notificationList);
    void saveRegister(const Json& stored);
    void logEvent(const QString& name, Json parameters) const;
    void schedule(int key, const QString& title, const QString& body, const QDateTime& at, const QString& payload);

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<NotificationService> notifications_;
    LocalNotificationHooks hooks_;
    AsyncLock runs_;
};

// The integer key of an entry's "id": the id's text as a 32-bit integer
// when it is one, else its `stringBucket` in 0 .. 2^31 - 1. A missing id
// is the text "null", so entries without one share a key.
int notificationKeyOf(const Json& id);

// A "start_time" or "end_time": whole milliseconds since 1970, or a
// date-time text (local time unless it names a zone); nothing when it does
// not parse.
std::optional<QDateTime> notificationTimeOf(const Json& value);

}  // namespace app
