/*
 * Starts the platform's notification facility once consent allows it, and turns a click into a
 * link opened from outside the app. `initLocalNotifications` hands the facility a callback that
 * holds `this`, so the service must live as long as clicks can arrive.
 */
#include "foundation/local_notifications.h"

#include "foundation/analytics_service.h"
#include "foundation/logging.h"
#include "foundation/route_opener.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"

namespace app {

QCoro::Task<> NotificationService::initLocalNotifications(bool force)
{
    if (setUpResult_ == true)
        co_return;
    const auto settings = ServiceLocator::instance().readyOrNull<SettingsStore>();
    // A settings store that is not ready counts as no consent, so only `force` gets past it.
    const bool agreed = settings && settings->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
    if (!agreed && !force)
        co_return;
    try {
        auto initializing =
            facility_->initialize([this](const NotificationResponse& response) { handleNotificationClick(response); });
        // A QCoro task starts running when called, so the zones load before its answer is awaited;
        // a throw here leaves `setUpResult_` unset.
        facility_->loadTimeZones();
        setUpResult_ = (co_await initializing).value_or(false);
    } catch (const std::exception& failure) {
        // The result stays as it was, so the next call tries again.
        appLog(QStringLiteral("notifications: ") + QString::fromUtf8(failure.what()));
    }
}

std::optional<NotificationResponse> NotificationService::launchNotification()
{
    try {
        return facility_->launchResponse();
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("notifications: ") + QString::fromUtf8(failure.what()));
        return std::nullopt;
    }
}

void NotificationService::handleNotificationClick(const NotificationResponse& response)
{
    // Without a payload there is nothing to open, and the click is not logged either.
    if (!response.payload || response.payload->isEmpty())
        return;
    OpenLinkOptions options;
    options.origin = LinkOrigin::Outside;
    openLink(*response.payload, context_ ? context_() : nullptr, std::move(options));
    if (auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->logEvent(QStringLiteral("notification_click"),
                            Json{{"id", response.id.toStdString()}, {"title", response.id.toStdString()}});
}

}  // namespace app
