/*
 * Searches again for a usable API host and, once one is found, reloads what the app holds from the
 * backend. recheckApiHosts runs the discovery; success leads through reloadAfterHostCheck to
 * runReload, failure to handleApiHostFailure, whose dialog can start another round. running_
 * admits one run at a time and has to be lowered before a follow-up run can start. With keepApp
 * off, the reload also returns to the built-in app id, turns the tunnel off and goes to the home
 * page.
 */
#include "backend/host_recheck.h"

#include "backend/api_result.h"

#include "foundation/app_context.h"
#include "foundation/locale_model.h"
#include "foundation/settings_store.h"

#include <qcoro/qcorotimer.h>

#include <optional>

namespace app {

namespace {

// An empty hook completes at once, which makes hooks optional. The hook is held by reference and
// must outlive the task; the arguments are copied into it.
template <typename Hook, typename... Args>
QCoro::Task<> awaitHook(const Hook& hook, Args... args)
{
    if (hook)
        co_await hook(args...);
}

}  // namespace

bool isConnectionTrouble(const Json& failure)
{
    if (!failure.is_object() || !failure.contains("error") || !failure["error"].is_object())
        return false;
    return ApiResult::errorOf(failure["error"]).failedToConnect();
}

HostFailureDialogContent hostFailureDialogContent(const LocaleModel& model, const Json& failures)
{
    HostFailureDialogContent content;
    content.title = translateKey(model, QStringLiteral("host_get_failed_title"));
    // Each failure adds one line, an empty one if it has no message, and a single connection
    // failure is enough to turn the button into the repair button.
    for (const Json& failure : failures) {
        const bool hasError = failure.is_object() && failure.contains("error") && failure["error"].is_object();
        const Json message = hasError ? failure["error"].value("message", Json("")) : Json("");
        content.lines.append(message.is_null() ? QString() : textOf(message));
        content.connectionTrouble = content.connectionTrouble || isConnectionTrouble(failure);
    }
    content.buttonText = content.connectionTrouble
        ? translateKey(model, QStringLiteral("repair_network"))
        : translateFirstOf(model, {QStringLiteral("retry_hosts_check"), QStringLiteral("popup_dismiss")});
    return content;
}

HostRecheck::HostRecheck(std::shared_ptr<HostRecheckSource> source, std::shared_ptr<HostRecheckScreens> screens,
                         HostRecheckHooks hooks, const LocaleModel& locale, QObject* parent)
    : QObject(parent), source_(std::move(source)), screens_(std::move(screens)), hooks_(std::move(hooks)),
      locale_(locale)
{}

// The longest wait for a navigator is the poll interval times the number of polls: 100 ms and 20
// polls make 2 seconds.
void HostRecheck::setTimings(std::chrono::milliseconds privacyDelay, std::chrono::milliseconds contextPoll,
                             int contextPolls)
{
    privacyDelay_ = privacyDelay;
    contextPoll_ = contextPoll;
    contextPolls_ = contextPolls;
}

QCoro::Task<> HostRecheck::recheckApiHosts(bool silent, bool keepApp)
{
    if (running_ || !screens_->hasNavigatorContext())
        co_return;
    running_ = true;
    if (!silent)
        screens_->showLoading();
    // The health mark is dropped before the discovery, so that an earlier success cannot pass for
    // the result of this one.
    source_->clearHostHealthy();
    const DiscoveryOutcome outcome = co_await source_->discover();
    if (outcome.healthy) {
        // running_ stays raised here; reloadAfterHostCheck lowers it when the reload ends.
        co_await reloadAfterHostCheck(silent, keepApp);
        co_return;
    }
    // Lowered before the failure is handled, because the dialog there can call recheckApiHosts
    // again, which would otherwise return at its guard.
    running_ = false;
    screens_->hideLoading();
    if (!silent)
        co_await handleApiHostFailure(outcome.failures);
}

QCoro::Task<> HostRecheck::handleApiHostFailure(Json failures, bool repairFirst)
{
    if (!failures.is_array() || failures.empty())
        co_return;
    const HostFailureDialogContent content = hostFailureDialogContent(locale_, failures);
    // When the network comes back, a silent recheck replaces the dialog. The device is registered
    // afterwards whatever that recheck found.
    if (repairFirst && hooks_.waitForNetwork && co_await hooks_.waitForNetwork()) {
        co_await recheckApiHosts(true);
        co_await awaitHook(hooks_.registerDevice);
        co_return;
    }
    if (!screens_->hasNavigatorContext())
        co_return;
    const bool confirmed = co_await screens_->showHostFailureDialog(content);
    // The navigator is checked again because it can go while the dialog is open. The new recheck
    // is not silent, so another failure brings the dialog back until the user declines.
    if (confirmed && content.connectionTrouble && screens_->hasNavigatorContext()) {
        co_await awaitHook(hooks_.repairNetwork);
        co_await recheckApiHosts(false);
    }
}

QCoro::Task<> HostRecheck::reloadAfterHostCheck(bool silent, bool keepApp)
{
    const QString label = keepApp ? QStringLiteral("host_get") : QStringLiteral("brain_reset");
    bool failed = false;
    try {
        co_await runReload(silent, keepApp);
    } catch (...) {
        // Only noted here, since C++ does not allow co_await inside a catch handler and the dialog
        // has to be awaited.
        failed = true;
    }
    if (failed) {
        running_ = false;
        screens_->hideLoading();
        // With keepApp on, a failure is reported only if the host is no longer healthy; a full
        // reset reports every failure unless it is silent.
        if (!silent && (!keepApp || !source_->hostHealthy()) && screens_->hasNavigatorContext())
            co_await screens_->showOutcomeDialog(label, false);
    }
    running_ = false;
}

std::shared_ptr<SettingsStore> HostRecheck::settingsStore() const
{
    return hooks_.settings ? hooks_.settings() : nullptr;
}

void HostRecheck::removeSetting(const char* key) const
{
    if (const auto settings = settingsStore())
        settings->remove(QString::fromLatin1(key));
}

QCoro::Task<> HostRecheck::runReload(bool silent, bool keepApp)
{
    const QString label = keepApp ? QStringLiteral("host_get") : QStringLiteral("brain_reset");
    removeSetting("host");
    bool appIdChanged = false;
    if (!keepApp) {
        if (hooks_.appContext->appId() != QLatin1String(builtInAppId)) {
            // Remembered because the switch has two halves: the id is stored before the
            // configuration is refreshed, and the secure storage follows after it, when the stored
            // id is removed again.
            appIdChanged = true;
            if (const auto settings = settingsStore())
                settings->setString(QStringLiteral("app"), QString::fromLatin1(builtInAppId));
            if (hooks_.rebuildTheme)
                hooks_.rebuildTheme();
        }
        co_await awaitHook(hooks_.turnOffTunnel);
    }
    // Old fetch times would make data loaded before the recheck look current, so they go before
    // anything is loaded again.
    if (hooks_.clearFetchRegistry)
        hooks_.clearFetchRegistry();
    co_await awaitHook(hooks_.refreshConfig);
    if (appIdChanged) {
        if (hooks_.useSecureStorageOf)
            hooks_.useSecureStorageOf(QString::fromLatin1(builtInAppId));
        removeSetting("app");
    }

    // Translations and accesses load side by side with the user and the
    // nodes; both are awaited together below.
    std::optional<QCoro::Task<>> translations;
    // A QCoro task starts running when it is created, so this load proceeds while the user is
    // fetched below.
    if (hooks_.loadTranslations)
        translations = hooks_.loadTranslations();
    // No await inside a conditional: GCC 12 mishandles the temporaries there.
    bool signedIn = false;
    if (hooks_.loadStoredUser)
        signedIn = co_await hooks_.loadStoredUser();
    if (signedIn && hooks_.refreshUser) {
        std::exception_ptr refreshFailure;
        try {
            co_await hooks_.refreshUser();
        } catch (...) {
            refreshFailure = std::current_exception();
        }
        if (refreshFailure) {
            // The user is signed out only if the refresh failed on a healthy host; with the host
            // down the session is kept.
            if (source_->hostHealthy())
                co_await awaitHook(hooks_.signOut, true);
            // The translations load started above ends before the reload
            // reports its failure, so that nothing of a failed reload runs on.
            if (translations) {
                try {
                    // An error of the translations is dropped here, so that the refresh failure is
                    // the one reported.
                    co_await std::move(*translations);
                } catch (...) {}
            }
            std::rethrow_exception(refreshFailure);
        }
    }
    // The node list is started but not awaited. Without a hasPlanTimeLeft hook it is loaded as for
    // a plan with no time left.
    if (hooks_.loadNodeList)
        hooks_.loadNodeList(hooks_.hasPlanTimeLeft && hooks_.hasPlanTimeLeft());
    std::optional<QCoro::Task<>> accesses;
    if (signedIn && hooks_.refreshAccesses)
        accesses = hooks_.refreshAccesses();
    if (!keepApp) {
        removeSetting("hideRouteModeTip");
        removeSetting("hideDNSModeTip");
    }
    if (translations)
        co_await std::move(*translations);
    if (accesses)
        co_await std::move(*accesses);
    screens_->hideLoading();

    if (!keepApp && screens_->hasNavigatorContext())
        screens_->goHome();
    const auto settings = settingsStore();
    const bool agreed = settings && settings->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
    // A silent reload ends here only if the privacy policy was agreed to; otherwise the policy
    // still appears. Without a settings store, agreement counts as missing.
    if (silent && agreed)
        co_return;
    // If no navigator turns up in time, both the success message and the policy are skipped.
    if (!co_await waitForNavigatorContext())
        co_return;
    if (!silent)
        co_await screens_->showOutcomeDialog(label, true);
    if (!agreed) {
        co_await QCoro::sleepFor(privacyDelay_);
        // The settings are tested last, so the policy is shown even when there is nowhere to
        // record the answer.
        if (screens_->hasNavigatorContext() && co_await screens_->showPrivacyPolicy() && settings)
            settings->setBool(QStringLiteral("privacyPolicyAgreed"), true);
    }
}

QCoro::Task<bool> HostRecheck::waitForNavigatorContext()
{
    // With 3 polls of 100 ms the navigator is checked at 0, 100 and 200 ms, and once more after
    // the last sleep. With 0 polls there is a single check and no wait.
    for (int poll = 0; poll < contextPolls_; ++poll) {
        if (screens_->hasNavigatorContext())
            co_return true;
        co_await QCoro::sleepFor(contextPoll_);
    }
    co_return screens_->hasNavigatorContext();
}

}  // namespace app
