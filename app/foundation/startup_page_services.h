#pragma once

#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/json.h"
#include "foundation/navigation_context.h"
#include "foundation/startup_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class DelayTimer;
class LocalNotifications;
class SecureSettings;
class ThemeChanges;
class UserAccount;
class VpnControl;

// Host discovery as the start-up page uses it; the backend subsystem's
// discovery implements it.
class StartupHosts {
public:
    virtual ~StartupHosts() = default;

    // Loads the stored host and fallback-source lists into the discovery state.
    virtual QCoro::Task<> loadStoredHostLists() = 0;
    virtual QString currentHost() const = 0;
    virtual void setCurrentHost(const QString& host) = 0;
    // The process-wide flag that a usable API host has been chosen.
    virtual bool hostChosen() const = 0;
    virtual void markHostChosen() = 0;
    // Whether a transport failure switched the client to the message transport.
    virtual bool switchedToMessageTransport() const = 0;
    virtual bool usesMessageTransport(const QString& host) const = 0;
    virtual std::optional<QString> fastestMessageHost() const = 0;
    // The heartbeat of one host: a healthy answer's data holds "mark"; a
    // failure is {"host": ..., "error": ...} without it.
    virtual QCoro::Task<Json> checkHost(const QString& host) = 0;
    virtual void reportTestHub() = 0;
    // Starts discovery: `onChosen` once a usable host is chosen, or `onNone`
    // with the list of host failure results when discovery ends without one.
    virtual void discover(std::function<void()> onChosen, std::function<void(const Json& failures)> onNone,
                          bool background) = 0;
    virtual void handleApiHostFailure(bool recheck, const Json& failures) = 0;
    // Adds the public root certificate of older systems to the client's trust store.
    virtual void trustLegacyRootCertificate() = 0;
};

// The remote data the start-up page loads; the backend, connection and
// account subsystems implement it. Each operation that takes a limit throws
// when the limit passes; other failures are handled inside.
class StartupRemoteData {
public:
    virtual ~StartupRemoteData() = default;

    virtual void applyConfig(const Json& config) = 0;
    virtual QCoro::Task<> refreshConfig(std::chrono::milliseconds limit) = 0;
    virtual QCoro::Task<> loadTranslations(const QString& language, std::chrono::milliseconds limit) = 0;
    virtual QCoro::Task<> registerDevice() = 0;
    virtual QCoro::Task<> prepareContentItem(const QString& placement) = 0;
    virtual QCoro::Task<> loadNodeList(std::chrono::milliseconds limit, bool withPlanTime) = 0;
    virtual QCoro::Task<> refreshAccesses(const QString& token, std::chrono::milliseconds limit) = 0;
};

// The routing-mode side of the VPN controller.
class RoutingModeControl {
public:
    virtual ~RoutingModeControl() = default;
    // The user's stored choice; nothing until the user or the configuration set one.
    virtual std::optional<bool> storedGlobalMode() const = 0;
    virtual void setGlobalMode(bool global) = 0;
    virtual QCoro::Task<> applyGlobalModeLocked() = 0;
};

// What the start-up page asks the user, through its view.
class StartupPrompts {
public:
    virtual ~StartupPrompts() = default;
    // The privacy dialog; true only when the user agreed.
    virtual QCoro::Task<bool> askPrivacyPolicy() = 0;
    // The notification permission dialog; resolves once it has closed.
    virtual QCoro::Task<> showNotificationPermission() = 0;
};

// Everything the start-up page reaches outside the foundation's own services.
struct StartupPageServices {
    std::shared_ptr<StartupHosts> hosts;
    std::shared_ptr<StartupRemoteData> data;
    std::shared_ptr<RoutingModeControl> routing;
    std::shared_ptr<UserAccount> user;
    std::shared_ptr<VpnControl> vpn;
    std::shared_ptr<LocalNotifications> notifications;
    std::shared_ptr<DelayTimer> timer;
    // Where the saved copy of the configuration is read; none: no saved copy
    // is applied.
    std::shared_ptr<SecureSettings> secure;
    // Opens the link the app was opened with as the first route.
    std::function<void(const QString& link)> openFirstRoute;
    // Where the page opens the system's notification settings; the app root's
    // own context unless given.
    ContextPointer context;
    // The link the app was opened with.
    QString initialRoute = QStringLiteral("/");
    // When set, resolves with that link once the platform has reported it
    // (it may do so after the page was built), in place of `initialRoute`.
    std::function<QCoro::Task<QString>()> waitForInitialRoute;
    // Told when forgetting a saved host brings the built-in app id's theme
    // back; none: the theme is made again with nobody to tell.
    std::shared_ptr<ThemeChanges> themeChanges;
    // The run's application-support directory, where a legacy settings file
    // may be left; without it the documents directory is looked at alone.
    std::shared_ptr<AppSupportDirectory> supportDirectory;
    // The configuration's values: the default routing mode a first start
    // takes, the pattern that tells the privacy text is HTML. Empty: every
    // key is absent.
    ConfigValueSource configValue;
    // The time of the launch and install stamps.
    const Clock* clock = &systemClock();
};

}  // namespace app
