#pragma once

#include "foundation/push_messaging.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace app {

// The push-messaging service: the platform's push messaging, which on this
// platform has no token and delivers nothing (`NoPushMessaging`).
class MessagingService {
public:
    explicit MessagingService(std::shared_ptr<PushMessaging> push) : push_(std::move(push)) {}
    QString token() const { return push_->token(); }
    PushMessaging& push() const { return *push_; }

private:
    std::shared_ptr<PushMessaging> push_;
};

class ServiceLocator;

// A registration step of a subsystem above the foundation (the backend
// client, say). The entry adds the steps before start-up; `registerServices`
// runs them in that order after the foundation's own services, so that they
// are ready before the first request.
using ServiceRegistration = std::function<void(ServiceLocator&)>;
void addServiceRegistration(ServiceRegistration step);

// Registers the VPN controller at its place in the order of the services.
// The library's entry installs it, because the controller belongs to a
// subsystem that builds on this one; without it nothing is registered there.
void setVpnControllerRegistration(std::function<void(ServiceLocator&)> registration);

// Starts the loggers and registers every long-lived service in its fixed
// order, then resolves once all of them are ready. A second run in the same
// process reloads the settings store instead of making a new one.
QCoro::Task<> registerServices();

}  // namespace app
