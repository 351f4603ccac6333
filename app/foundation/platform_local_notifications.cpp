#include "foundation/platform_local_notifications.h"

#include "foundation/logging.h"

#include "notifications/user_notification_center.h"

namespace app {

PlatformNotificationFacility::PlatformNotificationFacility(std::shared_ptr<notifications::UserNotificationCenter> center)
    : center_(std::move(center))
{
}

QCoro::Task<std::optional<bool>> PlatformNotificationFacility::initialize(ClickHandler onClick)
{
    onClick_ = std::move(onClick);
    ready_ = center_ != nullptr;
    co_return ready_;
}

bool PlatformNotificationFacility::post(const QString& identifier, const QString& title, const QString& body)
{
    if (!ready_) {
        appLog(QStringLiteral("notification ") + identifier + QStringLiteral(" dropped: notifications are not set up"));
        return false;
    }
    center_->add({identifier.toStdString(), title.toStdString(), body.toStdString()});
    return true;
}

}  // namespace app
