/*
 * Turns the "notification_list" text into notifications on the platform's facility and keeps a
 * register of handled keys in the settings. A run first selects the entries that qualify, which
 * also records the delayed ones in the register, then cancels what the register marks as delayed,
 * and finally schedules the selected entries. Entries without delay enter the register only after
 * scheduling, so the two halves of a run write it separately and in that order. A background push
 * writes the same register under the same kind of key before it asks for a new configuration.
 */
#include "backend/local_notification_schedule.h"

#include "backend/text_cipher.h"
#include "foundation/analytics_service.h"
#include "foundation/clock.h"
#include "foundation/local_notifications.h"
#include "foundation/logging.h"
#include "foundation/push_messaging.h"
#include "foundation/server_time.h"
#include "foundation/settings_store.h"
#include "foundation/targeting.h"
#include "foundation/user_account.h"
#include "foundation/version.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <stdexcept>

namespace app {

namespace {

const QString registerKey = QStringLiteral("storedNotifications");

// A value that must be text when present; throws for any other kind, which
// abandons the whole selection.
QString textField(const Json& entry, const char* key)
{
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null())
        return {};
    if (!found->is_string())
        throw std::invalid_argument(std::string("notification_list: \"") + key + "\" is not text");
    return toQString(found->get<std::string>());
}

// Unlike textField this accepts a value of another kind and takes its text, so a version written
// as a number does not abandon the selection. Missing and null both give nothing.
std::optional<QString> optionalText(const Json& entry, const char* key)
{
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null())
        return std::nullopt;
    return textOf(*found);
}

// A target or a list of targets; true when any names this installation.
bool anyTargetMatches(const Json& targets, const TargetingSources& targeting)
{
    // A single target becomes a list of one. An empty list matches nothing: an empty "include"
    // therefore drops the entry, and an empty "exclude" drops none.
    const Json list = targets.is_array() ? targets : Json::array({targets});
    for (const Json& target : list) {
        if (matchesIncludeTarget(target, targeting))
            return true;
    }
    return false;
}

// The time of a delayed entry: the launch moved by `n` of the unit.
QDateTime delayedTime(const QDateTime& launch, qint64 n, const QString& unitText)
{
    // Units are compared in lower case, so 2 with "Hours" moves the launch by 7200 seconds.
    const QString unit = unitText.toLower();
    if (unit == QLatin1String("h") || unit == QLatin1String("hour") || unit == QLatin1String("hours"))
        return launch.addSecs(n * 3600);
    if (unit == QLatin1String("m") || unit == QLatin1String("min") || unit == QLatin1String("minute")
        || unit == QLatin1String("minutes"))
        return launch.addSecs(n * 60);
    if (unit == QLatin1String("s") || unit == QLatin1String("sec") || unit == QLatin1String("second")
        || unit == QLatin1String("seconds"))
        return launch.addSecs(n);
    // Any other unit counts as days, including an empty or unknown one. On a local time addDays
    // keeps the time of day across a daylight-saving change, where adding 86400 seconds would
    // shift it.
    return launch.addDays(n);
}

}  // namespace

int notificationKeyOf(const Json& id)
{
    const QString text = textOf(id);
    bool isInteger = false;
    const int key = text.toInt(&isInteger);
    // The text "42" gives 42 and "-5" gives -5, while "3000000000" does not fit an int and takes
    // the bucket below.
    if (isInteger)
        return key;
    return int(stringBucket(text, 2147483648LL));
}

std::optional<QDateTime> notificationTimeOf(const Json& value)
{
    // An integer outside the range throws and so abandons the whole selection, whereas a text that
    // does not parse returns nothing and costs only its own entry.
    if (value.is_number_integer()) {
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(value.get<qint64>());
        if (!time.isValid())
            throw std::out_of_range("notification_list: a time outside the representable range");
        return time;
    }
    const QString text = textOf(value).trimmed();
    const std::optional<QDateTime> parsed = tryParseDateTime(text);
    if (!parsed)
        return std::nullopt;
    // A text without a zone means the user's local time.
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d{2}(:?\\d{2})?)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The zone pattern counts only when there is a time part: the bare date "2024-05-01" ends in
    // "-01", which would otherwise pass for an offset of minus one hour.
    const bool hasTime = text.contains(QLatin1Char('T')) || text.contains(QLatin1Char(' '));
    if (hasTime && zone.match(text).hasMatch())
        return parsed;
    // The date and time fields are taken over unchanged and read as local time, whatever zone the
    // parser gave them.
    return QDateTime(parsed->date(), parsed->time(), Qt::LocalTime);
}

LocalNotificationSchedule::LocalNotificationSchedule(std::shared_ptr<SettingsStore> settings,
                                                     std::shared_ptr<NotificationService> notifications,
                                                     LocalNotificationHooks hooks)
    : settings_(std::move(settings)), notifications_(std::move(notifications)), hooks_(std::move(hooks))
{}

Json LocalNotificationSchedule::readRegister() const
{
    const std::optional<QString> text = settings_->getString(registerKey);
    if (!text || text->isEmpty())
        return Json::object();
    // With exceptions switched off, broken text yields a discarded value that is not an object, so
    // a damaged register reads as an empty one.
    const Json stored = Json::parse(text->toStdString(), nullptr, false);
    return stored.is_object() ? stored : Json::object();
}

void LocalNotificationSchedule::logEvent(const QString& name, Json parameters) const
{
    // The hook may be empty or return null while analytics is not ready; the event is then
    // dropped, not queued.
    if (const auto analytics = hooks_.analytics ? hooks_.analytics() : nullptr)
        analytics->logEvent(name, std::move(parameters));
}

void LocalNotificationSchedule::saveRegister(const Json& stored)
{
    settings_->setString(registerKey, toQString(stored.dump()));
}

QCoro::Task<bool> LocalNotificationSchedule::notificationsEnabled()
{
    // A missing service ends here, which is why run and schedule use notifications_ without
    // testing it again.
    if (!notifications_ || !notifications_->notificationsPermitted())
        co_return false;
    const std::optional<bool> enabled = co_await notifications_->facility().permissionEnabled();
    co_return enabled.value_or(true);
}

QCoro::Task<> LocalNotificationSchedule::scheduleFromConfig(std::optional<QString> notificationList)
{
    // One run at a time, in the order the configurations were applied.
    const AsyncLock::Guard turn = co_await runs_.lock();
    // The guard lives until this coroutine ends, so the turn also covers the times when run is
    // suspended.
    co_await run(std::move(notificationList));
}

QCoro::Task<> LocalNotificationSchedule::run(std::optional<QString> notificationList)
{
    // Without a list the register and the notifications scheduled earlier stay untouched. The list
    // "[]" is different: it selects nothing but still cancels the delayed notifications below.
    if (!notificationList)
        co_return;
    if (!co_await notificationsEnabled())
        co_return;
    // The selection has to finish before the register is read below, because it saves the keys of
    // the delayed entries it took.
    const QList<SelectedNotification> selected = co_await selectNotifications(*notificationList);

    const QDateTime now = hooks_.clock->now().toLocalTime();
    std::optional<QDateTime> stored;
    if (const std::optional<QString> text = settings_->getString(QStringLiteral("appLaunchTime")))
        stored = tryParseDateTime(*text);
    // A launch time that is missing or does not parse is replaced by now.
    const QDateTime launch = (stored ? *stored : now).toLocalTime();

    // Every delayed entry's notification goes first, whether or not it
    // still qualifies.
    Json registered = readRegister();
    // True marks the key of a delayed entry; false marks one that was handled, and its
    // notification is left alone.
    for (const auto& [key, delayed] : registered.items()) {
        if (delayed.is_boolean() && delayed.get<bool>())
            notifications_->facility().cancel(QString::fromStdString(key).toInt());
    }

    // Ten seconds after the launch this is -10 + 30 = 20, so the entries come 25, 30, 35 seconds
    // from now. A minute after it, -60 + 30 is raised to 0 and they come after 5, 10, 15 seconds.
    qint64 offset = std::max<qint64>(0, now.secsTo(launch) + 30);
    bool marked = false;
    for (const SelectedNotification& entry : selected) {
        // A failure costs only the entry it happens in; the loop goes on with the next one.
        try {
            if (!entry.delayed) {
                offset += 5;
                schedule(entry.notificationId, entry.title, entry.payload, now.addSecs(offset), entry.url);
                // schedule returns silently when the platform cannot schedule, so the same
                // question is asked here: an entry that was not handed over stays unmarked and can
                // be selected by a later run.
                if (notifications_->facility().canSchedule()) {
                    registered[QString::number(entry.notificationId).toStdString()] = false;
                    marked = true;
                }
                logEvent(QStringLiteral("notification_show"),
                         Json{{"id", entry.notificationId}, {"title", entry.title.toStdString()}});
            } else {
                // Without a readable number the delay is 7 of the entry's unit: 7 days by default,
                // 7 hours with the unit "hours".
                const QDateTime at = delayedTime(launch, entry.delayTime.value_or(7), entry.delayUnit);
                // A time that has passed is not made up for, and the notification cancelled above
                // stays cancelled.
                if (at > hooks_.clock->now())
                    schedule(entry.notificationId, entry.title, entry.payload, at, entry.url);
            }
        } catch (const std::exception& failure) {
            appLog(QStringLiteral("notification ") + QString::number(entry.notificationId)
                   + QStringLiteral(" not scheduled: ") + QString::fromUtf8(failure.what()));
        }
    }
    // Only entries without delay change the register here. Nothing suspends between reading it
    // above and this write, so no other coroutine of this thread can change it in between.
    if (marked)
        saveRegister(registered);
}

// The callers pass an entry's "payload" as the body and its "url" as the payload of the request.
void LocalNotificationSchedule::schedule(int key, const QString& title, const QString& body, const QDateTime& at,
                                         const QString& payload)
{
    NotificationFacility& facility = notifications_->facility();
    if (!facility.canSchedule())
        return;
    ScheduledNotificationRequest request;
    request.id = key;
    request.title = title;
    request.body = body;
    request.at = at.toLocalTime();
    // The zone name belongs to the local time set just above; the two must describe the same zone.
    request.zoneName = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    request.payload = payload;
    facility.schedule(request);
}

QCoro::Task<QList<SelectedNotification>> LocalNotificationSchedule::selectNotifications(QString listText)
{
    QList<SelectedNotification> selected;
    try {
        const Json list = Json::parse(listText.toStdString());
        if (!list.is_array())
            throw std::invalid_argument("notification_list is not a list");
        // The changes go into this copy and are saved after the last entry, so an exception
        // halfway discards them.
        Json stored = readRegister();
        if (hooks_.runningInBackground && hooks_.runningInBackground() && hooks_.user) {
            if (UserAccount* user = hooks_.user())
                co_await user->waitForStoredUser();
        }
        const QDateTime now = hooks_.clock->now();
        // Keys of entries without delay taken in this run: the register
        // marks them only once they are scheduled.
        QSet<int> takenNow;
        for (const Json& entry : list) {
            if (!entry.is_object())
                throw std::invalid_argument("notification_list holds an entry that is not an object");
            const int key = notificationKeyOf(entry.contains("id") ? entry["id"] : Json());
            const std::string keyText = std::to_string(key);
            // Only the texts compared below have an effect; any other, such as "false" or that of
            // a missing value, leaves the entry active.
            const QString disabled = textOf(entry.contains("disabled") ? entry["disabled"] : Json()).toLower();
            if (disabled == QLatin1String("true") || disabled == QLatin1String("1") || disabled == QLatin1String("on"))
                continue;
            if (disabled == QLatin1String("remove")) {
                // Forgetting the key lets an entry without delay be shown again once a later list
                // carries it without "remove".
                stored.erase(keyText);
                continue;
            }
            if (isVersionOutsideRange(optionalText(entry, "max_version"), optionalText(entry, "min_version"),
                                      hooks_.targeting.appContext->version()))
                continue;
            // The presence of the field decides, not its value: a null "delay_time" also makes a
            // delayed entry, with the default delay.
            const bool delayed = entry.contains("delay_time");
            // Whether the register holds true or false does not matter here, its key alone blocks
            // the entry. Of two entries without delay that share a key, the first that passes the
            // filters wins. Delayed entries skip this test because each run schedules them anew.
            if (!delayed && (stored.contains(keyText) || takenNow.contains(key)))
                continue;
            // Exclusion is tested first, so an installation named by both lists does not get the
            // entry.
            if (entry.contains("exclude") && anyTargetMatches(entry["exclude"], hooks_.targeting))
                continue;
            if (entry.contains("include") && !anyTargetMatches(entry["include"], hooks_.targeting))
                continue;
            if (entry.contains("start_time")) {
                const std::optional<QDateTime> start = notificationTimeOf(entry["start_time"]);
                // Both limits are inclusive: an entry whose start or end equals now still
                // qualifies. A limit that cannot be read drops the entry instead of being ignored.
                if (!start || now < *start)
                    continue;
            }
            if (entry.contains("end_time")) {
                const std::optional<QDateTime> end = notificationTimeOf(entry["end_time"]);
                if (!end || *end < now)
                    continue;
            }
            SelectedNotification kept;
            kept.title = textField(entry, "title");
            kept.payload = textField(entry, "payload");
            kept.url = textField(entry, "url");
            kept.notificationId = key;
            kept.delayed = delayed;
            if (delayed) {
                // The delay must be given as text: " 3 " is trimmed and read as 3, but the JSON
                // number 3 makes textField throw and abandons the list.
                const QString delay = textField(entry, "delay_time");
                bool isNumber = false;
                const qint64 n = delay.trimmed().toLongLong(&isNumber);
                kept.delayTime = isNumber ? std::optional<qint64>(n) : std::nullopt;
                const QString unit = textField(entry, "delay_unit");
                kept.delayUnit =
                    entry.contains("delay_unit") && !entry["delay_unit"].is_null() ? unit : QStringLiteral("days");
                // This mark is what the next cancelling loop of run looks for, even if the entry
                // no longer qualifies by then.
                stored[keyText] = true;
            } else {
                takenNow.insert(key);
            }
            selected.append(std::move(kept));
        }
        saveRegister(stored);
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("notification_list not taken: ") + QString::fromUtf8(failure.what()));
        co_return QList<SelectedNotification>();
    }
    co_return selected;
}

void LocalNotificationSchedule::markNotificationHandled(const std::optional<QString>& id)
{
    if (!id || id->isEmpty())
        return;
    Json stored = readRegister();
    // The id takes the same way to a key as that of a list entry, so an entry without delay that
    // shares the id of a push is not shown a second time.
    stored[std::to_string(notificationKeyOf(toJson(*id)))] = false;
    saveRegister(stored);
}

QCoro::Task<> LocalNotificationSchedule::pushBackgroundHandler(PushMessage message)
{
    // A message without a notification part neither marks anything nor refreshes the
    // configuration.
    if (!message.notification)
        co_return;
    const auto id = message.data.find("id");
    markNotificationHandled(id != message.data.end() && !id->is_null() ? std::optional<QString>(textOf(*id))
                                                                       : std::nullopt);
    // The refresh comes after the mark, so the selection it leads to already finds the key. It is
    // also asked for when the message has no id.
    if (hooks_.refreshConfig)
        hooks_.refreshConfig();
}

}  // namespace app
