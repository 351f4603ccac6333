/*
 * Bridges the app's notification calls to a centre that takes notifications to show now and an
 * optional scheduler for later ones. `initialize` has to come before `post`, because it alone sets
 * the readiness flag; scheduling, cancelling and the permission query depend only on whether a
 * scheduler was given. Qt strings and times become standard library types on the way out, and
 * clicks are converted back.
 */
#include "foundation/platform_local_notifications.h"

#include "foundation/logging.h"

#include "notifications/notification_scheduler.h"
#include "notifications/user_notification_center.h"

namespace app {

PlatformNotificationFacility::PlatformNotificationFacility(
    std::shared_ptr<notifications::UserNotificationCenter> center,
    std::shared_ptr<notifications::NotificationScheduler> scheduler)
    : center_(std::move(center)), scheduler_(std::move(scheduler))
{}

QCoro::Task<std::optional<bool>> PlatformNotificationFacility::initialize(ClickHandler onClick)
{
    onClick_ = std::move(onClick);
    ready_ = center_ != nullptr;
    if (scheduler_) {
        // The stored callback is read at click time, so a later `initialize` takes effect for
        // clicks that follow.
        scheduler_->setClickHandler([this](int id, const std::string& payload) {
            if (onClick_)
                onClick_(NotificationResponse{QString::number(id), QString::fromStdString(payload)});
        });
        // A refused permission changes only this answer; `ready_` stays as it is, so `post` still
        // hands notifications to the centre.
        co_return ready_ && scheduler_->permitted();
    }
    co_return ready_;
}

bool PlatformNotificationFacility::post(const QString& identifier, const QString& title, const QString& body)
{
    // `ready_` also implies a non-null centre, which the call below relies on.
    if (!ready_) {
        appLog(QStringLiteral("notification ") + identifier + QStringLiteral(" dropped: notifications are not set up"));
        return false;
    }
    center_->add({.identifier = identifier.toStdString(),
                  .title = title.toStdString(),
                  .body = body.toStdString(),
                  .payload = {}});
    return true;
}

void PlatformNotificationFacility::schedule(const ScheduledNotificationRequest& request)
{
    if (!scheduler_)
        return;
    notifications::ScheduledNotification notification;
    notification.id = request.id;
    notification.title = request.title.toStdString();
    notification.body = request.body.toStdString();
    notification.payload = request.payload.toStdString();
    // The time is passed as an absolute instant in milliseconds since the epoch; the zone's name
    // travels separately beside it.
    notification.at = std::chrono::system_clock::time_point(std::chrono::milliseconds(request.at.toMSecsSinceEpoch()));
    notification.zone = request.zoneName.toStdString();
    scheduler_->schedule(notification);
}

void PlatformNotificationFacility::cancel(int id)
{
    if (scheduler_)
        scheduler_->cancel(id);
}

QCoro::Task<std::optional<bool>> PlatformNotificationFacility::permissionEnabled()
{
    // Without a scheduler there is nothing to ask, so the answer is empty rather than false.
    co_return scheduler_ ? std::optional<bool>(scheduler_->permitted()) : std::nullopt;
}

}  // namespace app
