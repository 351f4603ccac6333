#include "foundation/platform_local_notifications.h"

#include "foundation/analytics_service.h"
#include "foundation/logging.h"
#include "foundation/route_names.h"
#include "foundation/service_locator.h"
#include "foundation/value_helpers.h"

#include "notifications/user_notification_center.h"

namespace app {

PlatformLocalNotifications::PlatformLocalNotifications(std::shared_ptr<notifications::UserNotificationCenter> center)
    : center_(std::move(center))
{
}

QCoro::Task<> PlatformLocalNotifications::initLocalNotifications(bool force)
{
    if (setUp_.value_or(false))
        co_return;
    if (!force && !isPrivacyPolicyAgreed())
        co_return;
    setUp_ = center_ != nullptr;
}

void PlatformLocalNotifications::handleNotificationClick(const QString& payload)
{
    if (payload.isEmpty())
        return;
    openLinkQuietly(payload);
    if (auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->logEvent(QStringLiteral("notification_click"),
                            Json{{"id", payload.toStdString()}, {"title", payload.toStdString()}});
}

bool PlatformLocalNotifications::post(const QString& identifier, const QString& title, const QString& body)
{
    if (!setUp_.value_or(false)) {
        appLog(QStringLiteral("notification ") + identifier + QStringLiteral(" dropped: notifications are not set up"));
        return false;
    }
    center_->add({identifier.toStdString(), title.toStdString(), body.toStdString()});
    return true;
}

}  // namespace app
