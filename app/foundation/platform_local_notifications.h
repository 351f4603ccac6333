#pragma once

#include "foundation/local_notifications.h"

#include <memory>

namespace notifications {
class UserNotificationCenter;
}

namespace app {

// The local-notification facility of this desktop: the platform's
// notification centre. It is ready once the app's notification service has
// set it up; notifications posted before that are dropped. The desktop
// program is never launched from a notification, and the centre reports no
// clicks, so the click callback is kept for a centre that will.
class PlatformNotificationFacility final : public NotificationFacility {
public:
    explicit PlatformNotificationFacility(std::shared_ptr<notifications::UserNotificationCenter> center);

    QCoro::Task<std::optional<bool>> initialize(ClickHandler onClick) override;
    void loadTimeZones() override {}
    std::optional<NotificationResponse> launchResponse() override { return std::nullopt; }

    // Posts one notification now; false when the facility is not set up.
    bool post(const QString& identifier, const QString& title, const QString& body);

private:
    std::shared_ptr<notifications::UserNotificationCenter> center_;
    ClickHandler onClick_;
    bool ready_ = false;
};

}  // namespace app
