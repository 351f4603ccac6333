#pragma once

#include "foundation/startup.h"

#include <memory>
#include <optional>

namespace notifications {
class UserNotificationCenter;
}

namespace app {

// The app's local notifications over the platform's notification centre.
// Set-up succeeds once the user has agreed to the privacy policy (or the
// caller forces it) and stays done for the process; notifications posted
// before that are dropped. A click opens the notification's payload as a
// link (only http, https and mailto leave the app) and logs
// "notification_click".
class PlatformLocalNotifications final : public LocalNotifications {
public:
    explicit PlatformLocalNotifications(std::shared_ptr<notifications::UserNotificationCenter> center);

    QCoro::Task<> initLocalNotifications(bool force) override;
    // This desktop program is never launched from a notification.
    std::optional<QString> launchNotification() override { return std::nullopt; }
    void handleNotificationClick(const QString& payload) override;

    // Nothing until set up; then whether the set-up succeeded.
    std::optional<bool> setUpResult() const { return setUp_; }
    // Posts one notification now; false when the notifications are not set up.
    bool post(const QString& identifier, const QString& title, const QString& body);

private:
    std::shared_ptr<notifications::UserNotificationCenter> center_;
    std::optional<bool> setUp_;
};

}  // namespace app
