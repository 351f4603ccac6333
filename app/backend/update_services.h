#pragma once

// The registration of self-update, the notification schedule and the
// in-app messages, and the hooks through which the configuration and the
// account model start their work.

#include "account/account_hooks.h"
#include "backend/config_service.h"

#include <QString>

#include <memory>

namespace app {

class HostChannel;
class NotificationService;
class ServiceLocator;
class UpdateScreens;

struct UpdateServiceOptions {
    // The app's local notifications (none: nothing is scheduled).
    std::shared_ptr<NotificationService> notifications;
    // The desktop program's "com.kivrun.app/inAppUpdate".
    std::shared_ptr<HostChannel> updateChannel;
    std::shared_ptr<UpdateScreens> screens;
    // The update signing key; by default Resources/update_signing_public_key.pem
    // beside the running program.
    QString publicKeyFile;
};

// The configuration's "notification_list" goes to the registered schedule,
// and its loads of a language fetch the current user's in-app messages.
void addUpdateConfigHooks(ConfigHooks& hooks);
// A new user's in-app messages, and the update check after an account deletion.
void addUpdateAccountHooks(AccountHooks& hooks);

// Registers `UpdateService`, `LocalNotificationSchedule` (installing its
// handler of push messages on the messaging service, when one is
// registered) and `InAppMessages`, each once the services it needs are ready.
void registerUpdateServices(ServiceLocator& locator, UpdateServiceOptions options);

// Fetches the current user's in-app messages through the registered
// services; nothing until they are ready.
void fetchRegisteredInAppMessages();

}  // namespace app
