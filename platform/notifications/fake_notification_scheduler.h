/*
 * Stands in for a real scheduler without timers or a desktop. The full history of calls stays in
 * `scheduled` and `cancelled`, while `pending` holds what is left after replacements and cancels.
 * A test steers the outcome through `allowed` and `failing`, and `click` calls whatever handler
 * the app has set.
 */
#pragma once

#include "notifications/notification_scheduler.h"

#include <map>
#include <stdexcept>
#include <vector>

namespace notifications {

// Records what the app schedules and cancels, in order; a test plays the
// user's click.
class FakeNotificationScheduler final : public NotificationScheduler {
 public:
  bool permitted() override { return allowed; }
  void schedule(const ScheduledNotification& notification) override {
    // Throws before recording, so a failed request leaves both lists and the map as they were.
    if (failing) throw std::runtime_error("notification scheduling failed");
    scheduled.push_back(notification);
    pending[notification.id] = notification;
  }
  void cancel(int id) override {
    // Recorded even when the id was not pending.
    cancelled.push_back(id);
    pending.erase(id);
  }
  void setClickHandler(ClickHandler handler) override { onClick = std::move(handler); }
  void click(int id, const std::string& payload) {
    if (onClick) onClick(id, payload);
  }

  bool allowed = true;
  bool failing = false;
  std::vector<ScheduledNotification> scheduled;
  std::vector<int> cancelled;
  std::map<int, ScheduledNotification> pending;
  ClickHandler onClick;
};

}  // namespace notifications
