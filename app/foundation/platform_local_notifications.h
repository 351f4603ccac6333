#pragma once

#include "foundation/local_notifications.h"

#include <memory>

namespace notifications {
class NotificationScheduler;
class UserNotificationCenter;
}  // namespace notifications

namespace app {

// The local-notification facility of this desktop: the platform's
// notification centre, and its scheduler for notifications ahead. It is
// ready once the app's notification service has set it up; notifications
// posted before that are dropped. Its answer is whether the desktop shows
// notifications. A click on a scheduled notification reaches the click
// callback with its id and payload. The desktop program is never launched
// from a notification. The system's zone database serves scheduled times.
class PlatformNotificationFacility final : public NotificationFacility {
public:
    PlatformNotificationFacility(std::shared_ptr<notifications::UserNotificationCenter> center,
                                 std::shared_ptr<notifications::NotificationScheduler> scheduler = nullptr);

    QCoro::Task<std::optional<bool>> initialize(ClickHandler onClick) override;
    void loadTimeZones() override {}
    std::optional<NotificationResponse> launchResponse() override { return std::nullopt; }
    bool canSchedule() const override { return scheduler_ != nullptr; }
    void schedule(const ScheduledNotificationRequest& request) override;
    void cancel(int id) override;
    QCoro::Task<std::optional<bool>> permissionEnabled() override;

    // Posts one notification now; false when the facility is not set up.
    bool post(const QString& identifier, const QString& title, const QString& body);

private:
    std::shared_ptr<notifications::UserNotificationCenter> center_;
    std::shared_ptr<notifications::NotificationScheduler> scheduler_;
    ClickHandler onClick_;
    bool ready_ = false;
};

}  // namespace app
