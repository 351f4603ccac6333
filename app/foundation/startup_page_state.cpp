/*
 * Carries the launch from restored state to the first route as a chain of coroutines.
 * runLaunchSequence restores the cached configuration and the user, then a healthy saved host or
 * the end of discovery, with or without a host, leads to runLoad. That loads the remote data and
 * continues in goToNextScreen, which detours through showPrivacyPolicy until the policy is agreed.
 * Awaited steps hold up the next one, while steps given to runGuarded run alongside and report
 * their own errors. An exception inside runLoad's loading steps ends the chain with errorText_ set
 * if the page is still mounted.
 */
#include "foundation/startup_page_state.h"

#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/fetch_registry.h"
#include "foundation/launch_params.h"
#include "foundation/local_notifications.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/router.h"
#include "foundation/secure_settings.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/startup_state.h"
#include "foundation/theme.h"
#include "foundation/theme_changes.h"
#include "foundation/user_account.h"
#include "foundation/value_helpers.h"
#include "foundation/vpn_control.h"

#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace app {

namespace {

// One pass makes six steps: two in runLaunchSequence and four in runLoad. Adding or removing an
// advanceLaunchProgress call means changing this number too.
constexpr int fullBarSteps = 6;
constexpr std::chrono::milliseconds adsPollInterval{500};
// 120 checks, 500 ms apart, make the one-minute ceiling of launchContent.
constexpr int adsPollLimit = 120;
constexpr std::chrono::milliseconds legacyRetryDelay{1000};
constexpr int legacyRetries = 5;

QString utcText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Only the server's word that the session is gone signs the user out; a
// time-out or another failure keeps the stored user for the next try.
bool endsSession(const UserRefreshFailure& failure)
{
    return failure.message == QLatin1String("invalid token") || failure.message == QLatin1String("invalid user");
}

// True when the legacy file is gone (or never was); false only when the
// platform refused the deletion, which is worth another try.
bool deleteLegacyFile(const std::filesystem::path& path)
{
    // The error_code overload reports failure without throwing, and a missing file is no error.
    // Failures other than a denied permission also return true, so they are not retried.
    std::error_code error;
    std::filesystem::remove(path, error);
    return error != std::errc::permission_denied;
}

}  // namespace

QString legacySettingsFilePath(const QString& appId, const std::optional<QString>& supportDirectory)
{
    const QString directory =
        supportDirectory.value_or(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    return directory + QLatin1Char('/') + appId + QStringLiteral(".json");
}

StartupPageState::StartupPageState(StartupPageServices services, std::shared_ptr<StartupPrompts> prompts)
    : services_(std::move(services)), prompts_(std::move(prompts)),
      settings_(ServiceLocator::instance().get<SettingsStore>()),
      fetchRegistry_(ServiceLocator::instance().readyOrNull<FetchRegistry>())
{}

double StartupPageState::progressFraction() const
{
    // The divisor grows with the steps once they pass six, so a repeated runLoad cannot overfill
    // the bar: 3 steps give 0.5, and 10 steps give 10/10 = 1.0.
    return double(steps_) / double(std::max(steps_, fullBarSteps));
}

QString StartupPageState::progressText() const
{
    // The cast cuts the decimals off: one step of six is 16.67 and shows "16%".
    return QString::number(int(progressFraction() * 100)) + QLatin1Char('%');
}

void StartupPageState::advanceLaunchProgress()
{
    if (!mounted_)
        return;
    ++steps_;
    Q_EMIT changed();
}

void StartupPageState::logEvent(const QString& name)
{
    // With analytics absent or not yet ready, the event is dropped, not queued.
    if (auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->logEvent(name);
}

QCoro::Task<> StartupPageState::runLaunchSequence()
{
    // Keeps this object alive in the coroutine's frame across the awaits below, even if the page
    // lets go of it.
    auto self = shared_from_this();
    settings_->setString(QStringLiteral("appLaunchTime"), utcText(services_.clock->now()));
    // The key's presence marks an earlier launch, so the install stamp and the first-open event
    // happen once for as long as the settings keep it.
    if (!settings_->containsKey(QStringLiteral("appInstallTime"))) {
        settings_->setString(QStringLiteral("appInstallTime"), utcText(services_.clock->now()));
        logEvent(QStringLiteral("first_open_custom"));
    }

    // Started now and awaited before the saved host is looked at, so that
    // the cached configuration is in force when the host decision is made.
    QCoro::Task<> cachedConfig = applyCachedConfig();

    // The plan time and data text below belong to the stored user, so they are read only after it
    // has been restored.
    co_await services_.user->waitForStoredUser();
    // Either limit used up switches the VPN off: under one second of plan time, which includes
    // zero and negative values, or no data left. The launch does not wait for it.
    if (services_.user->remainingPlanTime() < std::chrono::seconds(1)
        || services_.user->remainingDataText() == QLatin1String("0 B"))
        runGuarded(services_.vpn->turnOff());

    appLog(QStringLiteral("Check user status"));
    advanceLaunchProgress();
    services_.hosts->trustLegacyRootCertificate();
    appLog(QStringLiteral("Legacy device ssl support"));
    advanceLaunchProgress();

    co_await std::move(cachedConfig);

    co_await checkSavedHost();
    appLog(QStringLiteral("Saved host checked"));

    // The saved host's heartbeat may still be unanswered here, so discovery can start beside it
    // and each may lead to a runLoad.
    if (!services_.hosts->hostChosen())
        startDiscovery();
}

QCoro::Task<> StartupPageState::applyCachedConfig()
{
    auto self = shared_from_this();
    co_await services_.hosts->loadStoredHostLists();
    // A missing copy, or one that is not a JSON object, is skipped and the launch goes on without
    // it.
    const std::optional<Json> config =
        services_.secure ? services_.secure->readJson(QStringLiteral("serverConfig")) : std::nullopt;
    if (config && config->is_object())
        services_.data->applyConfig(*config);
}

// Takes no shared pointer of its own: runLaunchSequence awaits it and holds one. Started without
// waiting, it would need its own.
QCoro::Task<> StartupPageState::checkSavedHost()
{
    const std::optional<QString> saved = settings_->getString(QStringLiteral("host"));
    if (!saved || saved->isEmpty())
        co_return;
    UserAccount& user = *services_.user;
    // Either sign of an administrator is enough; a user with neither loses the saved host.
    if (!isAdmin(user) && !user.roles().contains(QStringLiteral("admin"))) {
        forgetSavedHost();
        co_return;
    }
    StartupHosts& hosts = *services_.hosts;
    hosts.setCurrentHost(*saved);
    // The client has moved to the message transport and the saved host does not speak it, so the
    // fastest message host stands in. With none known, the saved host stays current. The heartbeat
    // below still tests the saved one.
    if (hosts.switchedToMessageTransport() && !hosts.usesMessageTransport(hosts.currentHost()))
        if (const std::optional<QString> fastest = hosts.fastestMessageHost())
            hosts.setCurrentHost(*fastest);
    Q_EMIT changed();
    // The heartbeat answers later; the sequence goes on meanwhile.
    runGuarded(useCheckedSavedHost(*saved));
}

// The host is taken by value because the caller returns before the heartbeat answers; a reference
// would then dangle.
QCoro::Task<> StartupPageState::useCheckedSavedHost(QString host)
{
    auto self = shared_from_this();
    const Json result = co_await services_.hosts->checkHost(host);
    // Only a healthy heartbeat carries "mark"; a failed one leaves the
    // choice to ordinary discovery.
    if (!result.is_object() || !result.contains("mark"))
        co_return;
    StartupHosts& hosts = *services_.hosts;
    hosts.setCurrentHost(host);
    // Set before runLoad starts, since refreshSignedInUser ends a session only once a host is
    // chosen.
    hosts.markHostChosen();
    hosts.reportTestHub();
    runGuarded(runLoad());
    auto hostsHandle = services_.hosts;
    // Discovery still runs in the background, but when it picks a host the callback puts the saved
    // one back as current. Ending without a host changes nothing here.
    hosts.discover(
        [hostsHandle, host] {
            hostsHandle->setCurrentHost(host);
            hostsHandle->reportTestHub();
        },
        [](const Json&) {}, true);
}

// A saved host is an administrator's tool; anyone else returns to the
// built-in app id and its theme.
void StartupPageState::forgetSavedHost()
{
    // Asked before the "app" setting is removed, so that it tells which app id was in force until
    // now. The theme is rebuilt only if that was not the built-in one.
    const bool builtInApp = AppContext::instance().appId() == QLatin1String(builtInAppId);
    settings_->remove(QStringLiteral("host"));
    settings_->remove(QStringLiteral("app"));
    if (!builtInApp)
        rebuildTheme(services_.themeChanges.get());
}

void StartupPageState::startDiscovery()
{
    // Weak, so that callbacks held by discovery do not keep the page's state alive.
    std::weak_ptr<StartupPageState> weak = weak_from_this();
    services_.hosts->discover(
        [weak] {
            if (auto self = weak.lock(); self && self->mounted_)
                runGuarded(self->runLoad());
        },
        [weak](const Json& failures) {
            // The failures travel through runLoad to goToNextScreen, which passes them to
            // handleApiHostFailure.
            if (auto self = weak.lock())
                runGuarded(self->runLoad(failures));
        },
        false);
}

QCoro::Task<> StartupPageState::runLoad(std::optional<Json> failures)
{
    auto self = shared_from_this();
    try {
        appLog(QStringLiteral("Load init data from ") + services_.hosts->currentHost());
        advanceLaunchProgress();

        // A QCoro task starts running when called, so this request overlaps the user refresh below
        // and is only waited for further down.
        QCoro::Task<> config = refreshConfigThenLaunchContent();
        runGuarded(services_.data->loadTranslations(AppModels::instance().locale().language(), requestLimit));

        // Taken before the refresh, which clears it if the server ends the session.
        rememberedToken_ = services_.user->token();
        appLog(QStringLiteral("Check if user really login"));
        if (services_.user->isSignedIn())
            co_await refreshSignedInUser();
        appLog(QStringLiteral("Get user status completed"));

        advanceLaunchProgress();
        runGuarded(services_.data->registerDevice());
        runGuarded(services_.data->loadNodeList(requestLimit, services_.user->remainingPlanTime().count() > 0));

        std::optional<QCoro::Task<>> accesses;
        // Asked again because the refresh above may have signed the user out. The access request
        // starts now and is awaited after the configuration.
        if (services_.user->isSignedIn())
            accesses.emplace(services_.data->refreshAccesses(rememberedToken_.value_or(QString()), requestLimit));
        else
            runGuarded(services_.vpn->turnOff());

        appLog(QStringLiteral("Waiting all requests to host to be completed"));
        co_await std::move(config);
        if (accesses)
            co_await std::move(*accesses);
        appLog(QStringLiteral("All requests to host is completed"));
        advanceLaunchProgress();

        co_await applyRoutingMode();
        appLog(QStringLiteral("Set tunnel global mode state"));
        advanceLaunchProgress();
    } catch (...) {
        // The qualified name is needed: inside the class, plain errorText finds the member getter
        // instead.
        const QString text = app::errorText(std::current_exception());
        appLog(QStringLiteral("start-up load: ") + text);
        if (mounted_) {
            errorText_ = text;
            Q_EMIT changed();
        }
        co_return;
    }
    // Outside the try block, so an exception from the next screen goes to the caller and not into
    // errorText_.
    co_await goToNextScreen(std::move(failures));
}

QCoro::Task<> StartupPageState::refreshConfigThenLaunchContent()
{
    auto self = shared_from_this();
    co_await services_.data->refreshConfig(requestLimit);
    // Not awaited, otherwise runLoad would sit through the wait for advertisements. If the refresh
    // throws, the launch content is not started.
    runGuarded(launchContent());
}

// The launch content waits for the advertisements to finish loading (at most
// a minute) so that its placement sees them.
QCoro::Task<> StartupPageState::launchContent()
{
    auto self = shared_from_this();
    // Without consent nothing is prepared here; showPrivacyPolicy does it once the user agrees.
    if (!isPrivacyPolicyAgreed())
        co_return;
    for (int check = 0; check < adsPollLimit; ++check) {
        // Loaded means the "ads" entry exists and is false. A missing entry means loading has not
        // begun, and without a registry the loop runs its full minute before going on.
        const bool loaded = fetchRegistry_ && fetchRegistry_->loading.contains(QStringLiteral("ads"))
            && !fetchRegistry_->loading.value(QStringLiteral("ads"));
        if (loaded)
            break;
        co_await services_.timer->sleep(adsPollInterval);
    }
    logEvent(QStringLiteral("app_launch_custom"));
    co_await services_.data->prepareContentItem(QStringLiteral("launch"));
}

QCoro::Task<> StartupPageState::refreshSignedInUser()
{
    const std::optional<UserRefreshFailure> failure = co_await services_.user->refreshUser(requestLimit);
    if (!failure) {
        services_.user->refreshCheckinStatus();
        co_return;
    }
    // Both conditions are needed: with no host chosen, even an "invalid token" answer keeps the
    // user signed in.
    if (services_.hosts->hostChosen() && endsSession(*failure)) {
        rememberedToken_.reset();
        co_await services_.user->signOut();
        appLog(QStringLiteral("User failed to get user status, user is not logged in"));
    }
}

QCoro::Task<> StartupPageState::applyRoutingMode()
{
    RoutingModeControl& routing = *services_.routing;
    const bool helper = services_.vpn->usesHelperBackEnd();
    // A stored choice, or no choice and no configured default, is applied only with the helper
    // back end. A configured default is stored and applied with either back end.
    if (!routing.storedGlobalMode()) {
        if (const std::optional<QString> mode =
                configText(services_.configValue, QStringLiteral("default_routing_mode"))) {
            // Only "split" in any letter case turns global mode off: "Split" gives false, while
            // any other text gives true.
            routing.setGlobalMode(mode->toLower() != QLatin1String("split"));
            co_await routing.applyGlobalModeLocked();
        } else if (helper) {
            co_await routing.applyGlobalModeLocked();
        }
    } else if (helper) {
        co_await routing.applyGlobalModeLocked();
    }
}

QCoro::Task<> StartupPageState::goToNextScreen(std::optional<Json> failures)
{
    auto self = shared_from_this();
    appLog(QStringLiteral("Check if agreed privacy policy"));
    if (!isPrivacyPolicyAgreed()) {
        co_await showPrivacyPolicy(std::move(failures));
        co_return;
    }
    appLog(QStringLiteral("Go to next screen"));
    co_await askNotificationPermission();
    // Without discovery failures the handler gets an empty array.
    if (mounted_)
        services_.hosts->handleApiHostFailure(true, failures.value_or(Json::array()));

    QString route = services_.initialRoute;
    // The awaited link replaces initialRoute, and the first screen does not open until it arrives.
    if (services_.waitForInitialRoute)
        route = co_await services_.waitForInitialRoute();
    // On the start-up trace, which every build writes, so that a run of the
    // program shows when and where its first screen opened.
    co_await startupTrace(QStringLiteral("Go to screen ") + route);
    if (services_.openFirstRoute)
        services_.openFirstRoute(route);
    // runLoad can run more than once, so a later pass must not complete the start-up again.
    if (!startupCompleted())
        completeStartup();

    // Runs alongside, because its retries can take several seconds.
    runGuarded(removeLegacyFile());
    settings_->removeUnlistedSettings();
}

QCoro::Task<> StartupPageState::askNotificationPermission()
{
    // The platform's answer is a courtesy: whatever goes wrong here, the
    // first screen still opens.
    try {
        if (!services_.notifications)
            co_return;
        const std::optional<bool> allowed = co_await services_.notifications->notificationsAllowed();
        // Only a definite "no" brings up the dialog; an empty answer does not. The page may have
        // left during the query, hence the mounted check after it.
        if (allowed && !*allowed && mounted_)
            co_await prompts_->showNotificationPermission();
    } catch (...) {
        appLog(QStringLiteral("notification permission: ") + app::errorText(std::current_exception()));
    }
}

QCoro::Task<> StartupPageState::showPrivacyPolicy(std::optional<Json> failures)
{
    auto self = shared_from_this();
    // The prompts are the page itself: once it has left, nobody can answer.
    if (!mounted_)
        co_return;
    appLog(QStringLiteral("Display privacy policy"));
    // A refusal skips the block below and returns to goToNextScreen, which checks consent again
    // and comes back here until the user agrees or the page leaves.
    const bool agreed = co_await prompts_->askPrivacyPolicy();
    if (agreed) {
        logEvent(QStringLiteral("app_launch_custom"));
        runGuarded(services_.data->prepareContentItem(QStringLiteral("launch")));
        settings_->setBool(QStringLiteral("privacyPolicyAgreed"), true);
        // Both permission requests are started before either is awaited, so they overlap, and the
        // next screen waits for both. The helper back end needs no access request here.
        std::optional<QCoro::Task<>> access;
        if (!services_.vpn->usesHelperBackEnd())
            access.emplace(services_.vpn->requestAccess());
        std::optional<QCoro::Task<>> notifications;
        if (services_.notifications)
            notifications.emplace(services_.notifications->initLocalNotifications(true));
        if (access)
            co_await std::move(*access);
        if (notifications)
            co_await std::move(*notifications);
    }
    co_await goToNextScreen(std::move(failures));
}

QCoro::Task<> StartupPageState::removeLegacyFile()
{
    auto self = shared_from_this();
    const std::optional<QString> supportDirectory =
        services_.supportDirectory ? services_.supportDirectory->path() : std::nullopt;
    const std::filesystem::path path =
        legacySettingsFilePath(AppContext::instance().appId(), supportDirectory).toStdString();
    // The deletion sits in the loop condition, so it is tried once and then again after each
    // pause: at most six tries and five one-second waits.
    for (int attempt = 0; !deleteLegacyFile(path) && attempt < legacyRetries; ++attempt)
        co_await services_.timer->sleep(legacyRetryDelay);
}

}  // namespace app
