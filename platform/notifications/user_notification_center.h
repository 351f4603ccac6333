#pragma once

#include <functional>
#include <string>

namespace notifications {

// One local notification, delivered at once (no trigger).
struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  // What the app opens when the user activates the notification (a link or
  // a route); empty when there is nothing to open.
  std::string payload;
};

// The user activated a notification that carried a payload.
using ActivationHandler = std::function<void(const std::string& identifier, const std::string& payload)>;

// The current user's notification centre. add() hands the request over and
// returns; nothing reports whether the user saw it (a system that does not
// allow notifications drops it). May be called from any thread.
class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;
  virtual void add(const NotificationRequest& request) = 0;
  // Whether the desktop can show notifications now.
  virtual bool available() { return true; }
  // Receives the activations of notifications with a payload, on the thread
  // that made the centre; a centre that reports none ignores it.
  virtual void setActivationHandler(ActivationHandler handler) { (void)handler; }
};

}  // namespace notifications
