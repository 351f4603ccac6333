#pragma once

// The registration of self-update, the notification schedule and the
// in-app messages, and the hooks through which the configuration and the
// account model start their work.

#include "account/account_hooks.h"
#include "backend/config_service.h"
#include "foundation/api_host_status.h"
#include "foundation/app_context.h"
#include "foundation/config_values.h"
#include "foundation/navigation_context.h"

#include <QString>

#include <functional>
#include <memory>

namespace app {

class AnalyticsService;
class AssetResolver;
class HostChannel;
class InAppMessages;
class NotificationService;
class RemoteImages;
class ServiceLocator;
class UpdateScreens;
class UpdateService;
class UserModel;
class VersionPagePanels;

struct UpdateServiceOptions {
    // The app's local notifications (none: nothing is scheduled).
    std::shared_ptr<NotificationService> notifications;
    // The desktop program's "com.kivrun.app/inAppUpdate".
    std::shared_ptr<HostChannel> updateChannel;
    std::shared_ptr<UpdateScreens> screens;
    // The update signing key; by default Resources/update_signing_public_key.pem
    // beside the running program.
    QString publicKeyFile;
    // The app root's navigation context, asked when an update's link opens;
    // none opens none.
    std::function<ContextPointer()> context;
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

// What the version page and the inbox reach: the update service of the
// manual check, the analytics it is logged to, the administrator tools'
// developer items, the account model, the in-app messages and the cache of
// their images. Each is asked when it is used; an empty one, or one that
// gives none, leaves out what needs it.
struct UpdatePageServices {
    std::function<std::shared_ptr<UpdateService>()> updates;
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    std::function<std::shared_ptr<VersionPagePanels>()> panels;
    std::function<std::shared_ptr<UserModel>()> user;
    std::function<std::shared_ptr<InAppMessages>()> messages;
    std::function<RemoteImages*()> images;
    // The store review's switch hides the manual check.
    FeatureSwitches featureEnabled;
    // What the pages' frames show of the API host and start; the page
    // registration gives the root's.
    ApiHostActions hostActions;
    // A new configuration shows or hides the manual check again by the
    // switch; the page registration gives the root's.
    std::shared_ptr<ConfigChanges> configChanges;
    // The configuration's values: the inbox's test for HTML reads its
    // pattern there. The page registration gives the root's.
    ConfigValueSource configValue;
    // The asset paths of the version page's logo and the pages' frames;
    // the page registration gives the root's.
    std::shared_ptr<AssetResolver> assets;
    // The run's context; the version page shows its version.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
};

// The pages' services over the registered ones, each once it is ready; the
// panels are left to the assembly that installs the administrator tools.
UpdatePageServices registeredUpdatePageServices();

}  // namespace app
