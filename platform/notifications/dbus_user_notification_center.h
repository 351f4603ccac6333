#pragma once

#include "notifications/user_notification_center.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace notifications {

// Local notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Without a session bus
// or that service, the notification becomes one line through `writeLine`
// (standard error by default), so it is never silently lost. A request with
// the identifier of an earlier one replaces that one on the screen.
//
// A request with a payload offers the service's "default" action; when the
// service reports that action (ActionInvoked) for the notification it
// showed, the activation handler gets the request's identifier and payload.
// The centre is available while the service is on the bus. A bus that went
// away is connected afresh on the next use.
class DBusUserNotificationCenter final : public UserNotificationCenter {
 public:
  // `busAddress` names the bus to use; empty means the session bus.
  explicit DBusUserNotificationCenter(std::string appName, std::function<void(const std::string&)> writeLine = nullptr,
                                      std::string busAddress = "");
  ~DBusUserNotificationCenter() override;

  void add(const NotificationRequest& request) override;
  bool available() override;
  void setActivationHandler(ActivationHandler handler) override;

 private:
  class Signals;
  friend class Signals;

  bool sendOverSessionBus(const NotificationRequest& request);
  void onActionInvoked(unsigned id, const std::string& action);
  void onClosed(unsigned id);

  std::string appName_;
  std::function<void(const std::string&)> writeLine_;
  std::string busAddress_;
  std::unique_ptr<Signals> signals_;
  std::mutex mutex_;
  ActivationHandler onActivated_;
  // The notifications shown with a payload, by the service's id.
  std::map<unsigned, NotificationRequest> shown_;
  // The service's id of the last notification of each identifier.
  std::map<std::string, unsigned> idOfIdentifier_;
};

}  // namespace notifications
