#pragma once

#include <string>

namespace notifications {

// One local notification, delivered at once (no trigger).
struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
};

// The current user's notification centre. add() hands the request over and
// returns; nothing reports whether the user saw it (a system that does not
// allow notifications drops it). May be called from any thread.
class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;
  virtual void add(const NotificationRequest& request) = 0;
};

}  // namespace notifications
