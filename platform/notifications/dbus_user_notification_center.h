#pragma once

#include "notifications/user_notification_center.h"

#include <functional>
#include <string>

namespace notifications {

// Local notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Without a session bus
// or that service, the notification becomes one line through `writeLine`
// (standard error by default), so it is never silently lost. A request with
// the identifier of an earlier one replaces that one on the screen.
class DBusUserNotificationCenter final : public UserNotificationCenter {
 public:
  // `busAddress` names the bus to use; empty means the session bus.
  explicit DBusUserNotificationCenter(std::string appName,
                                      std::function<void(const std::string&)> writeLine = nullptr,
                                      std::string busAddress = "");

  void add(const NotificationRequest& request) override;

 private:
  bool sendOverSessionBus(const NotificationRequest& request);

  std::string appName_;
  std::function<void(const std::string&)> writeLine_;
  std::string busAddress_;
};

}  // namespace notifications
