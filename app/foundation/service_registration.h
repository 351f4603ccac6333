#pragma once

#include "foundation/push_messaging.h"
#include "foundation/startup_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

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

class AppContext;
class SecureSettings;
class ServiceLocator;

// Registered once the run's secure settings keep the values under the keychain
// account of the app's id, which is a setting itself: what reads the app's
// values as it is made waits for it.
struct AppSecureAccount {};

// A registration step of a subsystem above the foundation (the backend
// client, say).
using ServiceRegistration = std::function<void(ServiceLocator&)>;

// The registration steps of the subsystems that build on the foundation,
// which the library's entry gathers before start-up.
struct ServiceRegistrations {
    // Registers the VPN controller at its place in the order of the
    // services, after the settings store; without it nothing is registered
    // there.
    ServiceRegistration vpnController;
    // Run in this order after the foundation's own services, so that they
    // are ready before the first request.
    std::vector<ServiceRegistration> steps;
    // Where the logs go; without it the registration looks the directory up itself.
    std::shared_ptr<AppSupportDirectory> supportDirectory;
    // The start-up's progress, which the registration's steps set; without
    // it they set a progress of their own.
    std::shared_ptr<StartupProgress> progress;
    // The run's context, registered before every other service so that the
    // registration steps hand it to what they make; without it the
    // registration uses the process-wide one.
    std::shared_ptr<AppContext> appContext;
    // The run's secure settings, registered with the context for the steps
    // to hand on; without them the registration keeps the ones registered
    // before, else makes them over the user's keychain.
    std::shared_ptr<SecureSettings> secure;
};

// Starts the loggers and registers every long-lived service in its fixed
// order, `registrations` among them, then resolves once all of them are
// ready. A second run in the same process reloads the settings store instead
// of making a new one.
QCoro::Task<> registerServices(ServiceRegistrations registrations = {});

}  // namespace app
