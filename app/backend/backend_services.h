#pragma once

#include "backend/api_client.h"
#include "backend/api_host_discovery.h"
#include "backend/app_resume.h"
#include "backend/config_service.h"
#include "backend/host_recheck.h"
#include "foundation/api_host_status.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/session_links.h"
#include "foundation/targeting.h"

#include <QList>
#include <QSslCertificate>

#include <functional>
#include <memory>

namespace app {

class AppContext;
class AppLifecycle;
class ConfigChanges;
class FaqService;
class MenuLists;
class RemoteImages;
class ServiceLocator;
class SessionEnd;

// What the backend services are made with besides the other registered
// services.
struct BackendServiceOptions {
    // The built-in candidates of host discovery.
    BuiltInHosts builtIn = BuiltInHosts::fromProviderConfig();
    // Roots the API client trusts besides the system's.
    QList<QSslCertificate> trustedRoots = certificateFileRoots();
    // The configuration's hooks into subsystems outside the backend (the
    // connection's split-mode and internet-test settings); the backend fills
    // in its own.
    ConfigHooks configHooks;
    // Rebuilds what shows translated texts outside the pages (the tray menu)
    // once fetched translations are in; the window title follows the locale
    // model by itself.
    std::function<void()> refreshWindowTitleAndTray;
    // The start-up's load of the user's accesses (the account subsystem's);
    // skipped without one.
    std::function<QCoro::Task<>(QString token, std::chrono::milliseconds limit)> refreshAccesses;
    // The node list's load (the connection subsystem's), with the reprobe of
    // the selection when the user has plan time left; skipped without one.
    std::function<QCoro::Task<>(std::chrono::milliseconds limit, bool withPlanTime)> loadNodeList;
    // Host discovery's hooks into the country selection (a ping's country
    // code while the tunnel is down) and into the advertisements (the ad
    // units whose loading failed, for the hub report); either may be left
    // empty.
    std::function<void(const QString& code)> applyCountry;
    std::function<Json()> failedAdUnitIds;
    // The app root's navigation context; none before the root has started
    // and after it is gone. The loads of a language, the tours and the
    // content items ask it whether a view is there, and the tours open their
    // pages on it. Left empty, there is never one.
    std::function<ContextPointer()> context;
    // Told when the configuration in force changes: a configuration applied,
    // a menu list replaced, the services registered. None: nobody is told.
    std::shared_ptr<ConfigChanges> configChanges;
    // The app's lifecycle, whose state tells the configuration service
    // whether the app is in the foreground. Left empty, it always is.
    std::shared_ptr<const AppLifecycle> lifecycle;

    // The roots of the PEM file that the standard variable SSL_CERT_FILE
    // names, as the engine's OpenSSL also trusts them; none when unset.
    static QList<QSslCertificate> certificateFileRoots();
};

// The client's settings and analytics as the service locator holds them,
// each looked up when it is used, the app's context and launch parameters,
// and the App's own locale model for the texts of failures (discovery's
// too).
void addRegisteredFoundation(ApiClient::Dependencies& dependencies);
void addRegisteredFoundation(ApiHostDiscovery::Dependencies& dependencies);

// Registers the backend client's long-lived services: `ApiHostDiscovery` as
// the host state (over the message transport), the `ApiClient` over it and
// the registered fetch registry, the `ConfigService` that feeds both
// configuration values, the `LocaleTranslations` of the app's locale model,
// what the start-up page reaches of them (`StartupHosts`,
// `StartupRemoteData`) and the `RemoteImages` cache of the content views.
// Every other service they use is looked up when it is needed, so the order
// of registration does not matter. It also tells the configuration changes
// once, on the next turn: from then on the pages' configuration values
// (`registeredConfigValue`) answer from the registered service.
void registerBackendServices(ServiceLocator& locator, BackendServiceOptions options);
inline void registerBackendServices(ServiceLocator& locator)
{
    registerBackendServices(locator, {});
}

// The run's context as the service registration holds it; the backend's
// registrations hand it to what they make.
std::shared_ptr<AppContext> registeredAppContext();

// The targeting facts of the registered configuration (its store-review
// mode) and the current account (its status word), each looked up when asked,
// for the installation `appContext` describes; without it, the registered
// context's.
TargetingSources registeredTargeting(std::shared_ptr<const AppContext> appContext);
TargetingSources registeredTargeting();
// The registered menu lists, once they are ready.
std::shared_ptr<MenuLists> registeredMenuLists();
// The value under `key` of the registered configuration service's map as it
// is when asked; nothing until that service is ready. What reads the
// configuration is handed this as its `ConfigValueSource`.
std::optional<Json> registeredConfigValue(const QString& key);
// Whether the remote feature switch `key` is on, as the registered
// configuration service tests it; off until that service is ready.
bool registeredFeatureEnabled(const QString& key);
// The registered session end, once it is ready.
std::shared_ptr<SessionEnd> registeredSessionEnd();
// The registered FAQ, once it is ready.
std::shared_ptr<FaqService> registeredFaqService();
// The registered remote-image cache, once it is ready; none makes images fail.
RemoteImages* registeredRemoteImages();
// The API hosts in use and the configured official web domain: the hosts
// that links may carry the session's token and uid to.
SessionLinkHosts sessionLinkHostsOf(const ApiHostDiscovery& discovery);
// The session's values of the translations and links: the configured
// official web domain and the signed-in user's token and name, each empty
// until its service is ready.
SessionPlaceholders registeredSessionPlaceholders();
// The App's locale model, which fills the session's placeholders from
// `registeredSessionPlaceholders` and chooses the language given on the
// command line first.
std::unique_ptr<LocaleModel> makeAppLocaleModel(std::optional<QString> commandLineLanguage);
// What the page frames show of `discovery`'s host.
ApiHostStatus apiHostStatusOf(const ApiHostDiscovery& discovery);
// The page frames' host re-check over the registered one (silent off;
// `reset` puts the app back to its built-in id); nothing before it is ready.
void recheckRegisteredApiHosts(bool reset);

// What a return to the foreground reaches of the registered services, each
// looked up when it is used.
ResumeServices registeredResumeServices();

// Registers `HostRecheck` with its screens. The backend fills in the hooks it
// can reach (device registration, theme, tunnel off, fetch registry,
// configuration, translations, the account model, the node list and
// accesses as the start-up data has them); `hooks` brings the rest (the
// connection's network wait and repair). It also becomes the re-check of
// the page frames and of discovery's retry timer.
void registerHostRecheck(ServiceLocator& locator, std::shared_ptr<HostRecheckScreens> screens, HostRecheckHooks hooks);

// `hooks` with the reload steps the backend reaches itself filled in over
// the registered services (the given ones stay).
HostRecheckHooks withBackendRecheckHooks(HostRecheckHooks hooks);

}  // namespace app
