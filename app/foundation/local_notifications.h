#pragma once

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
};

// The app's local notifications over the facility. The set-up runs once the
// user has agreed to the privacy policy (or when forced) and, once it has
// succeeded, never again in this process. A click opens the notification's
// payload as a link from outside the app.
class NotificationService final : public LocalNotifications {
public:
    explicit NotificationService(std::shared_ptr<NotificationFacility> facility) : facility_(std::move(facility)) {}

    QCoro::Task<> initLocalNotifications(bool force) override;
    std::optional<NotificationResponse> launchNotification() override;
    void handleNotificationClick(const NotificationResponse& response) override;

    // Nothing until a set-up has answered.
    std::optional<bool> setUpResult() const { return setUpResult_; }

private:
    std::shared_ptr<NotificationFacility> facility_;
    std::optional<bool> setUpResult_;
};

}  // namespace app
