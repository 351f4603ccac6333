/*
 * Builds the text rows of a diagnostics panel and carries out its host tests and its change of
 * server and app. A change first checks a typed host or discovers one, and the callback that finds
 * a usable host starts the switch of the app source, which reloads configuration, account and
 * nodes. The busy and switching flags keep two changes from overlapping and are cleared by scope
 * guards. Coroutines can outlive the panel, so they hold it through a `QPointer` and test it after
 * a suspension before they touch members.
 */
#include "connection/diagnostics.h"

#include "backend/config_service.h"
#include "foundation/app_context.h"
#include "foundation/digest.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/theme.h"

#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <qcoro/qcorotimer.h>

namespace app {

namespace {

using SettingsProvider = std::function<std::shared_ptr<SettingsStore>()>;

// The provider is asked at each write rather than once, so the store current at that moment is
// used; no value removes the key.
void writeSetting(const SettingsProvider& provider, const char* key, const std::optional<QString>& value)
{
    const auto settings = provider ? provider() : nullptr;
    if (!settings)
        return;
    if (value)
        settings->setString(QString::fromLatin1(key), *value);
    else
        settings->remove(QString::fromLatin1(key));
}

// The setting "app" of an app id: none for the built-in one.
std::optional<QString> appSetting(const QString& appId)
{
    return appId == QLatin1String(builtInAppId) ? std::nullopt : std::optional(appId);
}

void useSecureAccount(const SourceSwitchHooks& hooks, const QString& appId)
{
    if (hooks.useSecureAccount)
        hooks.useSecureAccount(appId);
}

// Needs an object whose "error" is an object with a text "message"; a missing reply or an error of
// another form yields nothing and so shows no dialog.
std::optional<QString> errorMessage(const HeartbeatResult& result)
{
    if (!result || !result->is_object() || !result->contains("error"))
        return std::nullopt;
    const Json& error = (*result)["error"];
    if (!error.is_object() || !error.contains("message") || !error["message"].is_string())
        return std::nullopt;
    return toQString(error["message"].get<std::string>());
}

QCoro::Task<> awaitTask(const std::function<QCoro::Task<>()>& hook)
{
    if (hook)
        co_await hook();
}

}  // namespace

std::vector<InfoRow> identityRows(const AppContext& context, const std::optional<QString>& coreVersion)
{
    std::vector<InfoRow> rows = {
        {QStringLiteral("Core"), coreVersion.value_or(QStringLiteral("N/A"))},
        {QStringLiteral("Bundle ID"), context.bundleId()},
        {QStringLiteral("Build Number"), context.buildNumber()},
        {QStringLiteral("Default App"), QString::fromLatin1(builtInAppId)},
        {QStringLiteral("App"), context.appId()},
        {QStringLiteral("Channel"), context.channel()},
        {QStringLiteral("Source"), context.sourceId()},
        {QStringLiteral("Device"), context.deviceId()},
        {QStringLiteral("Native Device UUID"), context.systemGuid()},
        {QStringLiteral("Native Device UUID md5"), md5Hex(context.systemGuid().toUtf8())},
    };
    if (!context.isPhysicalDevice())
        rows.push_back({QStringLiteral("Running in VM"), context.vmTypeCode()});
    return rows;
}

std::vector<InfoRow> networkRows(const QString& ip, const QString& isp, const QString& ispKeyword,
                                 const QString& country)
{
    return {{QStringLiteral("IP"), ip},
            {QStringLiteral("ISP"), isp},
            {QStringLiteral("ISP Keyword"), ispKeyword},
            {QStringLiteral("Detected Country"), country}};
}

std::vector<InfoRow> launchParamRows(const LaunchParams& params)
{
    std::vector<InfoRow> rows;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        rows.push_back({it.key(), it.value()});
    return rows;
}

std::vector<InfoRow> deviceInfoRows(const Json& map)
{
    std::vector<InfoRow> rows;
    if (map.is_object())
        for (const auto& [name, value] : map.items())
            rows.push_back({toQString(name), textOf(value)});
    return rows;
}

// `hooks_.appContext` must not be null. `appField_` reads it from the member because the parameter
// has been moved from, so `hooks_` has to be declared before `appField_` in the class.
Diagnostics::Diagnostics(ApiHostDiscovery& discovery, SourceSwitchHooks hooks,
                         std::shared_ptr<DiagnosticsScreens> screens, std::shared_ptr<DelayTimer> timer,
                         QObject* parent)
    : QObject(parent), discovery_(discovery), hooks_(std::move(hooks)), screens_(std::move(screens)),
      timer_(std::move(timer)), serverField_(discovery.currentHost()), appField_(hooks_.appContext->appId())
{}

void Diagnostics::setContextPolls(std::chrono::milliseconds interval, int polls)
{
    contextPoll_ = interval;
    contextPolls_ = polls;
}

// `refreshRunning_` admits one loop at a time. The loop ends by itself once no probe is pending,
// so this has to be called again when new probes start.
void Diagnostics::startRefreshTimer()
{
    if (refreshRunning_ || !anyProbePending())
        return;
    refreshRunning_ = true;
    runGuarded(refreshLoop());
}

QCoro::Task<> Diagnostics::refreshLoop()
{
    const QPointer<Diagnostics> self(this);
    // The copy keeps the timer alive through the sleep even when the panel is destroyed meanwhile.
    const auto timer = timer_;
    for (;;) {
        co_await timer->sleep(refreshPeriod);
        if (!self)
            co_return;
        if (!anyProbePending()) {
            refreshRunning_ = false;
            co_return;
        }
        if (screens_->shown())
            Q_EMIT changed();
    }
}

bool Diagnostics::anyProbePending() const
{
    for (const auto& [host, record] : discovery_.probeTable())
        if (record.status == 0)
            return true;
    return false;
}

void Diagnostics::setBusy(bool busy)
{
    busy_ = busy;
    Q_EMIT changed();
}

// Without `given` it tests the typed field and occupies the whole panel through the busy flag;
// with it, just that address is marked as under test. Either kind is turned away while a typed
// test runs.
QCoro::Task<> Diagnostics::checkHostInput(std::optional<QString> given)
{
    if (needleBusy_)
        co_return;
    const bool typed = !given;
    const QString url = given.value_or(needleField_).trimmed();
    if (typed) {
        needleBusy_ = true;
        setBusy(true);
    } else {
        testingUrls_.insert(url);
        Q_EMIT changed();
    }
    const QPointer<Diagnostics> self(this);
    // Covers the empty-address return and a throwing fetch as well. `url` is copied already
    // trimmed, so the entry removed is the one inserted.
    const auto end = qScopeGuard([self, typed, url] {
        if (!self)
            return;
        if (typed) {
            self->needleBusy_ = false;
            self->setBusy(false);
        } else {
            self->testingUrls_.remove(url);
            Q_EMIT self->changed();
        }
    });
    if (url.isEmpty()) {
        if (typed)
            screens_->showNeedleUrlMissing();
        co_return;
    }
    const QStringList hosts = co_await discovery_.fetchFallbackDocument(url);
    if (self && screens_->shown())
        screens_->showNeedleResult(url, hosts);
}

QCoro::Task<> Diagnostics::testHost(QString host)
{
    Q_EMIT changed();
    const QPointer<Diagnostics> self(this);
    const auto screens = screens_;
    // Callbacks are named before the await: a temporary in the awaited
    // expression is not safe with this compiler's coroutines.
    const std::function<void(const Json&)> onResult = [self, screens, host](const Json& result) {
        if (!self || !screens->shown())
            return;
        Q_EMIT self->changed();
        if (const auto message = errorMessage(result))
            screens->showHostTestFailed(host, *message);
    };
    co_await discovery_.checkHost(host, onResult);
}

// Two roads: a typed host is checked and pinned if its reply holds "mark"; an empty field starts a
// discovery, whose success drops the pin. Either way the app field is validated first, so a
// refused app id changes neither host nor settings.
QCoro::Task<> Diagnostics::applyServer()
{
    if (busy_)
        co_return;
    setBusy(true);
    const QPointer<Diagnostics> self(this);
    // The change ends here unless it started a source switch, which then
    // keeps busy set until it ends itself: a second change started in
    // between would take the first one's new app id for the old one.
    const auto switchStarted = std::make_shared<bool>(false);
    const auto end = qScopeGuard([self, switchStarted] {
        if (self && !*switchStarted)
            self->setBusy(false);
    });
    const QString host = serverField_.trimmed();
    // Without a configuration service the characters #, & and ; alone are refused, so "a;b" is
    // invalid.
    const auto config = hooks_.config ? hooks_.config() : nullptr;
    const bool invalid = config ? config->containsInvalidInput(appField_)
                                : QRegularExpression(QStringLiteral("[#&;]")).match(appField_).hasMatch();
    if (invalid) {
        screens_->showInvalidApp();
        co_return;
    }
    // Sets the mark before the switch runs, so the guard above leaves busy alone;
    // `switchAppSource` then clears it at its own end.
    const auto startSwitch = [self, switchStarted] {
        if (!self)
            return;
        *switchStarted = true;
        runGuarded(self->switchAppSource());
    };
    if (!host.isEmpty()) {
        ApiHostDiscovery& discovery = discovery_;
        const std::function<void(const Json&)> pinStep = [&discovery, host, startSwitch,
                                                          settings = hooks_.settings](const Json& reply) {
            if (!reply.is_object() || !reply.contains("mark"))
                return;
            if (discovery.currentHost() != host)
                discovery.setCurrentHost(host);
            writeSetting(settings, "host", discovery.currentHost());
            discovery.setHostHealthy(true);
            discovery.reportTestHub();
            startSwitch();
            // On a host that is not a hub, a discovery runs beside the switch. Its callback makes
            // the typed host current again, so the choice is not replaced by a host the discovery
            // found.
            if (!discovery.currentIsHubHost()) {
                runGuarded(discovery.discover(
                    [&discovery, host] {
                        discovery.setCurrentHost(host);
                        discovery.reportTestHub();
                    },
                    true));
            }
        };
        const HeartbeatResult result = co_await discovery_.checkHost(host, pinStep);
        if (!self)
            co_return;
        if (const auto message = errorMessage(result); message && screens_->shown())
            screens_->showChangeFailed(*message, {});
        co_return;
    }
    discovery_.setHostHealthy(false);
    const ApiHostDiscovery::OnHealthy onHealthy = [self, startSwitch] {
        // Ignored once the change has ended or a switch is already under way, so a late or
        // repeated call starts no second switch.
        if (!self || !self->busy_ || self->switching_)
            return;
        self->serverField_ = self->discovery_.currentHost();
        writeSetting(self->hooks_.settings, "host", std::nullopt);
        Q_EMIT self->changed();
        startSwitch();
    };
    const ApiHostDiscovery::OnFailed onFailed = [self](const std::vector<Json>& failures) {
        if (self && !failures.empty() && self->screens_->shown())
            self->screens_->showChangeFailed(QString(), failures);
    };
    co_await discovery_.discover(onHealthy, false, std::nullopt, onFailed);
}

QCoro::Task<> Diagnostics::switchAppSource()
{
    if (switching_)
        co_return;
    switching_ = true;
    busy_ = true;
    const QPointer<Diagnostics> self(this);
    const auto end = qScopeGuard([self] {
        if (!self)
            return;
        self->switching_ = false;
        self->setBusy(false);
    });
    const QString oldApp = hooks_.appContext->appId();
    QString app = appField_.trimmed();
    if (app.isEmpty()) {
        app = QString::fromLatin1(builtInAppId);
        appField_ = app;
        Q_EMIT changed();
    }
    // The switch sends the app home, which closes the panel: from here on it
    // works on its own copies, never on the panel's members.
    const SourceSwitchHooks hooks = hooks_;
    const auto screens = screens_;
    const ContextPolls polls{contextPoll_, contextPolls_};
    // `runSwitch` sets this through its reference before its first change, so it is right even
    // when an exception cuts the switch short.
    bool appChanged = false;
    std::exception_ptr failure;
    try {
        // The local copies passed by reference live in this coroutine's frame, which stays until
        // the awaited call ends even if the panel is gone.
        co_await runSwitch(oldApp, app, appChanged, hooks, *screens, discovery_, polls);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Undone in the reverse order of the switch: the secure account, the
    // setting, then the theme that follows the app id.
    if (appChanged) {
        useSecureAccount(hooks, oldApp);
        // For the built-in id `appSetting` gives nothing, so the key is removed, not written.
        // Other steps, such as turning off the tunnel, are not undone.
        writeSetting(hooks.settings, "app", appSetting(oldApp));
        if (hooks.reload.rebuildTheme)
            hooks.reload.rebuildTheme();
    }
    if (screens->shown())
        screens->showChangeFailed(QStringLiteral("brain_app_invalid"), {});
}

// An exception that leaves this function marks the switch as failed and makes the caller undo it;
// hooks that are not set are skipped. The order matters: the app id is stored and the
// configuration refreshed before the account is loaded, and the node list follows the account
// because it is given the plan state.
QCoro::Task<> Diagnostics::runSwitch(const QString& oldApp, const QString& app, bool& appChanged,
                                     const SourceSwitchHooks& hooks, DiagnosticsScreens& screensRef,
                                     ApiHostDiscovery& discovery, const ContextPolls& polls)
{
    DiagnosticsScreens* const screens = &screensRef;
    const HostRecheckHooks& reload = hooks.reload;
    if (app != oldApp) {
        appChanged = true;
        writeSetting(hooks.settings, "app", appSetting(app));
        if (reload.rebuildTheme)
            reload.rebuildTheme();
    }
    // Started but not awaited, so the reload does not wait for the tunnel to go down.
    if (reload.turnOffTunnel)
        runGuarded(reload.turnOffTunnel());
    if (reload.clearFetchRegistry)
        reload.clearFetchRegistry();
    co_await awaitTask(reload.refreshConfig);
    if (appChanged)
        useSecureAccount(hooks, app);

    // `QCoro::Task` starts at the call, so this load overlaps with the account steps; it is
    // awaited near the end, where a failure surfaces.
    std::optional<QCoro::Task<>> translations;
    if (reload.loadTranslations)
        translations = reload.loadTranslations();
    // No await inside a conditional: GCC 12 mishandles the temporaries there.
    bool signedIn = false;
    if (reload.loadStoredUser)
        signedIn = co_await reload.loadStoredUser();
    if (signedIn && reload.refreshUser) {
        // C++ forbids `co_await` inside a catch block, so the outcome is carried out in a flag. A
        // failed refresh alone does not fail the switch.
        bool refreshed = true;
        try {
            co_await reload.refreshUser();
        } catch (...) {
            refreshed = false;
        }
        // After a failed refresh the user is signed out only if the host is healthy; with an
        // unhealthy host the failure says nothing about the account.
        if (refreshed && hooks.refreshCheckinStatus)
            hooks.refreshCheckinStatus();
        else if (!refreshed && discovery.hostHealthy() && reload.signOut)
            co_await reload.signOut(false);
    }
    if (reload.loadNodeList)
        reload.loadNodeList(reload.hasPlanTimeLeft && reload.hasPlanTimeLeft());
    std::optional<QCoro::Task<>> accesses;
    if (signedIn && reload.refreshAccesses)
        accesses = reload.refreshAccesses();
    writeSetting(hooks.settings, "hideRouteModeTip", std::nullopt);
    writeSetting(hooks.settings, "hideDNSModeTip", std::nullopt);
    if (translations)
        co_await std::move(*translations);
    if (accesses)
        co_await std::move(*accesses);

    if (screens->hasNavigatorContext())
        screens->goHome();
    // Going home may leave the navigator without a context for a while. With an interval of 100 ms
    // and 20 polls this waits about 2 s, then gives up without the success message.
    for (int poll = 0; poll < polls.count && !screens->hasNavigatorContext(); ++poll)
        co_await QCoro::sleepFor(polls.interval);
    if (screens->hasNavigatorContext())
        screens->showChangeSuccess();
}

}  // namespace app
