#pragma once

#include "notifications/notification_scheduler.h"
#include "notifications/user_notification_center.h"

#include <chrono>
#include <memory>
#include <string>

namespace notifications {

// Scheduled notifications without a system scheduler: a timer per pending
// notification in this process, delivered through the user's notification
// centre when it fires. A timer cannot wait longer than about 24 days, so a
// far notification waits in steps of at most `longestWait` and checks the
// clock after each. The pending notifications are kept in `pendingFile`
// (JSON, rewritten on every change), so a later start arms them again; one
// whose time passed while the program was not running is delivered at that
// start. A click on a delivered notification with a payload reaches the
// click handler with its id. Permitted while the centre is available.
class TimerNotificationScheduler final : public NotificationScheduler {
 public:
  static constexpr std::chrono::milliseconds defaultLongestWait{24LL * 24 * 3600 * 1000};

  TimerNotificationScheduler(std::shared_ptr<UserNotificationCenter> center, std::string pendingFile,
                             std::chrono::milliseconds longestWait = defaultLongestWait);
  ~TimerNotificationScheduler() override;

  bool permitted() override;
  void schedule(const ScheduledNotification& notification) override;
  void cancel(int id) override;
  void setClickHandler(ClickHandler handler) override;

  // The ids waiting, in ascending order.
  std::vector<int> pendingIds() const;
  // How long the timer of `id` waits this time; -1 when it is not pending.
  std::chrono::milliseconds currentWait(int id) const;

 private:
  class Timers;
  std::unique_ptr<Timers> timers_;
};

}  // namespace notifications
