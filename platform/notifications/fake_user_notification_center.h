#pragma once

#include "notifications/user_notification_center.h"

#include <mutex>
#include <vector>

namespace notifications {

// Keeps every request it is given, in order, for tests to read.
class FakeUserNotificationCenter final : public UserNotificationCenter {
 public:
  void add(const NotificationRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  std::vector<NotificationRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<NotificationRequest> requests_;
};

}  // namespace notifications
