#pragma once

#include "foundation/navigation_context.h"

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app {

// The user's answer to a local notification: which one, and the payload it
// carried (a link or route name), when it had one.
struct NotificationResponse {
    QString id;
    std::optional<QString> payload;
};

// Local notifications as start-up and the headless run use them.
class LocalNotifications {
public:
    virtual ~LocalNotifications() = default;
    virtual QCoro::Task<> initLocalNotifications(bool force) = 0;
    // The notification the app was launched from, when there was one.
    virtual std::optional<NotificationResponse> launchNotification() = 0;
    virtual void handleNotificationClick(const NotificationResponse& response) = 0;
    // Whether the platform lets the app post notifications; nothing when it
    // does not say.
    virtual QCoro::Task<std::optional<bool>> notificationsAllowed() { co_return std::nullopt; }
};

// One notification to schedule: the id, the texts, the local time (with
// its zone) and the payload that a click opens ("" for none).
struct ScheduledNotificationRequest {
    int id = 0;
    QString title;
    QString body;
    QDateTime at;
    QString zoneName;
    QString payload;
};

// The platform's local-notification facility.
class NotificationFacility {
public:
    using ClickHandler = std::function<void(const NotificationResponse&)>;

    virtual ~NotificationFacility() = default;
    // Starts the facility with its click callback; resolves with its answer
    // (nothing when it gives none). May throw.
    virtual QCoro::Task<std::optional<bool>> initialize(ClickHandler onClick) = 0;
    // The built-in time-zone database that scheduled notifications need.
    virtual void loadTimeZones() = 0;
    // How the app was launched: the response of the notification that
    // launched it, when one did.
    virtual std::optional<NotificationResponse> launchResponse() = 0;

    // Scheduling ahead, where the platform has it: without it scheduling
    // does nothing. `schedule` replaces a pending notification of the same
    // id and may throw; `cancel` of an id that is not pending does nothing.
    virtual bool canSchedule() const { return false; }
    virtual void schedule(const ScheduledNotificationRequest& request) { (void)request; }
    virtual void cancel(int id) { (void)id; }
    // The platform's permission state: whether it shows notifications;
    // nothing when it does not say.
    virtual QCoro::Task<std::optional<bool>> permissionEnabled() { co_return std::nullopt; }
};

// The app's local notifications over the facility. The set-up runs once the
// user has agreed to the privacy policy (or when forced) and, once it has
// succeeded, never again in this process. A click opens the notification's
// payload as a link from outside the app, on the context `context` gives
// then (none opens nothing).
class NotificationService final : public LocalNotifications {
public:
    NotificationService(std::shared_ptr<NotificationFacility> facility, std::function<ContextPointer()> context)
        : facility_(std::move(facility)), context_(std::move(context))
    {}

    QCoro::Task<> initLocalNotifications(bool force) override;
    std::optional<NotificationResponse> launchNotification() override;
    void handleNotificationClick(const NotificationResponse& response) override;

    // Nothing until a set-up has answered.
    std::optional<bool> setUpResult() const { return setUpResult_; }
    // `notificationsPermitted`: the set-up answered true.
    bool notificationsPermitted() const { return setUpResult_ == true; }
    NotificationFacility& facility() const { return *facility_; }

private:
    std::shared_ptr<NotificationFacility> facility_;
    std::function<ContextPointer()> context_;
    std::optional<bool> setUpResult_;
};

}  // namespace app
