#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace notifications {

// One notification to show at a time of the user's zone.
struct ScheduledNotification {
  // The app's id; a second request with the same id replaces the first.
  int id = 0;
  std::string title;
  std::string body;
  // What a click opens (a link or a route); empty for nothing.
  std::string payload;
  std::chrono::system_clock::time_point at;
  // The zone the time was meant in ("Europe/Berlin"), for the record.
  std::string zone;
};

// Local notifications scheduled ahead, as the app's notification schedule
// uses them: whether the desktop shows notifications at all, schedule and
// cancel by id, and the clicks on delivered ones. The desktop implementation
// is TimerNotificationScheduler; tests use FakeNotificationScheduler. Runs on
// the thread that made it (the UI thread).
class NotificationScheduler {
 public:
  using ClickHandler = std::function<void(int id, const std::string& payload)>;

  virtual ~NotificationScheduler() = default;
  virtual bool permitted() = 0;
  virtual void schedule(const ScheduledNotification& notification) = 0;
  virtual void cancel(int id) = 0;
  virtual void setClickHandler(ClickHandler handler) = 0;
};

}  // namespace notifications
