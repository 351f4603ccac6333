/*
 * Decides, at each home screen event, which HomeServices calls to make from the state read there
 * at that moment. Work that has to wait runs in coroutines, several of them called without an
 * await: such a task runs at once up to its first suspension and then goes on by itself. The
 * delayed tasks therefore hold a shared pointer to the hooks and read the state again after the
 * wait. Two marks, for the public address check and the access request, keep overlapping events
 * from starting the same work twice.
 */
#include "foundation/home_screen_hooks.h"

#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/clock.h"
#include "foundation/locale_model.h"
#include "foundation/service_locator.h"
#include "foundation/settings_store.h"

namespace app {

namespace {

// Tasks whose call builds temporaries are named before they are awaited:
// GCC 12 destroys a temporary aggregate in a co_await expression twice.
using namespace std::chrono_literals;

// A VPN or Bluetooth entry alone does not count: {Vpn} gives false, {Vpn, Wifi} gives true.
bool isNetwork(const QList<ConnectionType>& types)
{
    return types.contains(ConnectionType::Wifi) || types.contains(ConnectionType::Mobile)
        || types.contains(ConnectionType::Ethernet);
}

// An empty code is no answer yet and "0" is no error, so neither counts as failed; any other text,
// such as "7", does.
bool hasFailedAccess(const QString& code)
{
    return !code.isEmpty() && code != QLatin1String("0");
}

std::shared_ptr<SettingsStore> readySettings()
{
    return ServiceLocator::instance().readyOrNull<SettingsStore>();
}

// True when `last` lies within `span` before `now`.
bool within(const std::optional<QDateTime>& last, std::chrono::seconds span, const QDateTime& now)
{
    // Without a `last` the answer is false, which makes a refresh due. The limit itself is
    // outside: with a span of 60 s, 59 s ago is within and 60 s ago is not.
    return last && last->secsTo(now) < span.count();
}

void installHelperUnavailableHandler(const std::shared_ptr<HostChannel>& channel,
                                     std::shared_ptr<HomeServices> services)
{
    if (!channel)
        return;
    // The handler captures the services, not the hooks, so it does not depend on the hooks still
    // existing.
    channel->setCallHandler([services](QString method, Json arguments) -> QCoro::Task<HostReply> {
        // The helper is gone: the tunnel it ran is down, whatever was shown.
        if (method == QLatin1String("vpn_helper_unavailable")) {
            services->setTunneled(false);
            co_return HostReply::success();
        }
        QCoro::Task<HostReply> handling = services->onOtherHostCall(std::move(method), std::move(arguments));
        co_return co_await std::move(handling);
    });
}

}  // namespace

QCoro::Task<HostReply> HomeServices::onOtherHostCall(QString, Json)
{
    co_return HostReply::success();
}

QCoro::Task<> showAccessErrorDialog(ContextPointer context, QString code)
{
    const LocaleModel& locale = AppModels::instance().locale();
    DialogRequest request;
    request.key = QStringLiteral("vpnAccessError");
    request.title = translateFirstOf(locale,
                                     {QStringLiteral("vpn_access_error_") + code + QStringLiteral("_title"),
                                      QStringLiteral("vpn_access_error_title")});
    request.lines = {translateFirstOf(
        locale,
        {QStringLiteral("vpn_access_error_") + code + QStringLiteral("_msg"), QStringLiteral("vpn_access_error_msg")},
        std::nullopt, nullptr, Json{{"error_code", code.toStdString()}})};
    request.accent = QColor::fromRgba(0xFFFBC02D);
    request.warningIcon = true;
    request.linesFromTranslations = true;
    auto showing = context->showDialog(std::move(request));
    co_await showing;
}

// `clock` is not owned and is read at every resume, so it has to outlive the hooks.
HomeScreenHooks::HomeScreenHooks(std::shared_ptr<HomeServices> services, std::shared_ptr<HostChannel> channel,
                                 std::shared_ptr<DelayTimer> timer, const Clock* clock)
    : services_(std::move(services)), channel_(std::move(channel)), timer_(std::move(timer)), clock_(clock)
{}

// Awaits nothing, so the remembered fields are filled when the call returns, even if a repeated
// access request is still running.
QCoro::Task<> HomeScreenHooks::start(ContextPointer context)
{
    services_->notifyHomeScreen();
    installHelperUnavailableHandler(channel_, services_);
    if (hasFailedAccess(services_->accessCode()))
        repeatAccessRequest(context);

    tunneled_ = services_->isTunneled();
    internetState_ = services_->internetState();
    global_ = services_->routingMode().compare(QLatin1String("global"), Qt::CaseInsensitive) == 0;
    connectionImage_ = assetsOf(context)->resolveIconAsset(QStringLiteral("assets/images/themes/{{theme}}/connection")
                                                           + (global_ ? QStringLiteral("_global") : QString())
                                                           + QStringLiteral(".png"));
    if (services_->isConnected())
        services_->startMinuteTimer();
    co_return;
}

QCoro::Task<> HomeScreenHooks::repeatAccessRequest(ContextPointer context)
{
    const auto keepAlive = shared_from_this();
    co_await services_->requestAccess();
    // Read again, because the request may have replaced the code that `start` saw.
    const QString code = services_->accessCode();
    if (isUsable(context) && hasFailedAccess(code))
        co_await showAccessErrorDialog(context, code);
}

void HomeScreenHooks::afterFirstFrame()
{
    services_->showPlanExpiryNotice();
    services_->showHomePopup();
    const auto settings = readySettings();
    // Only the presence of both keys counts, not their values. A store that is not ready counts as
    // not stored, so the reset is applied.
    const bool resetStored = settings && settings->containsKey(QStringLiteral("resetChannel"))
        && settings->containsKey(QStringLiteral("resetSource"));
    if (!resetStored)
        services_->applyChannelReset();
    services_->checkForUpdate();
}

void HomeScreenHooks::onConnectivity(const QList<ConnectionType>& types)
{
    // The first report always passes, since nothing is remembered yet. Order matters: {Wifi, Vpn}
    // and {Vpn, Wifi} are different lists.
    if (lastTypes_ == types)
        return;
    lastTypes_ = types;
    const bool connected = isNetwork(types);
    // Reports are ignored until the first one with a network. That one leads to a check only if no
    // public address is known; later changes can lead to one even when it is.
    if (!seenConnected_) {
        if (!connected)
            return;
        seenConnected_ = true;
        if (services_->hasPublicIp())
            return;
    }
    if (connected && !services_->isTunneled() && !ipCheckScheduled_) {
        // Marked before the call, because the task starts running inside it and clears the mark
        // itself. Further changes during the two seconds share this one check.
        ipCheckScheduled_ = true;
        checkPublicIpLater();
    }
}

QCoro::Task<> HomeScreenHooks::checkPublicIpLater()
{
    const auto keepAlive = shared_from_this();
    co_await timer_->sleep(2s);
    // Cleared before the lookup, so a change that arrives during the lookup can schedule another
    // check. The tunnel is tested again because it may have come up during the wait.
    ipCheckScheduled_ = false;
    if (!services_->isTunneled())
        co_await services_->lookUpPublicIp();
}

QCoro::Task<> HomeScreenHooks::resume(ContextPointer context, bool ownPopupOpen)
{
    // The screen that started this may be gone before the status sync
    // answers (a tap that opens another page replaces it): the hooks stay
    // until the steps have run, and the context tells whether to show anything.
    const auto keepAlive = shared_from_this();
    const auto settings = readySettings();
    // A missing flag or store counts as no ad. After an ad the "wakeup" content is skipped once,
    // and the flag is cleared so that the next resume prepares it again.
    const bool afterAd = settings && settings->getBool(QStringLiteral("lastInterstitialAdOpened")).value_or(false);
    if (!afterAd)
        services_->prepareContent(QStringLiteral("wakeup"));
    else
        settings->setBool(QStringLiteral("lastInterstitialAdOpened"), false);
    if (settings)
        settings->setString(QStringLiteral("appLaunchTime"), clock_->now().toUTC().toString(Qt::ISODateWithMs));

    // The sync starts in both cases but is awaited only without the helper back end, where the
    // access request below is decided by the tunnel state read after it.
    auto syncing = services_->syncStatus();
    if (!services_->usesHelperBackEnd()) {
        co_await syncing;
        if (!services_->isTunneled() && !accessRequestInFlight_)
            co_await requestAccessOnResume();
    }
    if (!services_->hasApiHost())
        co_await services_->recheckApiHosts();
    if (auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->logEvent(QStringLiteral("app_open"));

    if (isUsable(context) && services_->hasApiHost())
        refreshDueData();
    if (isUsable(context) && !ownPopupOpen && context->currentPath() == QLatin1String("/")) {
        showHomePopupLater(context);
        services_->refreshHomeScreen();
    }
}

// Needs no shared pointer of its own, as `resume` awaits it and holds one. The mark stays set for
// one second after the request ends, so another resume in that time sends no second request.
QCoro::Task<> HomeScreenHooks::requestAccessOnResume()
{
    accessRequestInFlight_ = true;
    co_await services_->requestAccess();
    clearAccessMarkLater();
}

QCoro::Task<> HomeScreenHooks::clearAccessMarkLater()
{
    const auto keepAlive = shared_from_this();
    co_await timer_->sleep(1s);
    accessRequestInFlight_ = false;
}

QCoro::Task<> HomeScreenHooks::showHomePopupLater(ContextPointer context)
{
    const auto keepAlive = shared_from_this();
    co_await timer_->sleep(300ms);
    if (isUsable(context))
        services_->showHomePopup();
}

void HomeScreenHooks::refreshDueData()
{
    const bool planLeft = services_->remainingPlanSeconds() > 0;
    if (services_->isTunneled() && !planLeft)
        services_->turnOff();
    // Without plan time the user is refreshed sooner: a refresh 20 s ago is due again at the 15 s
    // limit, but not at the 300 s limit that holds while time is left.
    if (services_->isSignedIn() && !within(services_->lastUserRefresh(), planLeft ? 300s : 15s, clock_->now()))
        services_->refreshUser();
    if (!within(services_->lastConfigFetch(), 60s, clock_->now()))
        services_->refreshConfig();
    const std::optional<QDateTime> checkIn = services_->checkInDue();
    if (checkIn && *checkIn <= clock_->now())
        services_->refreshCheckInStatus();
}

}  // namespace app
