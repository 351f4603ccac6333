/*
 * Runs one connect or disconnect at a time as a chain of coroutines. A press is filtered by
 * account and by time, then the toggle raises the busy flag, runs the steps and lowers the flag
 * from a scope guard. The steps read the controller's state afresh after an await, since tunnel,
 * proxy mode and internet state can change during it. Exceptions from a step end in the log;
 * refusals and failing codes go to the page's dialogs.
 */
#include "connection/connect_road.h"

#include "connection/vpn_controller.h"
#include "foundation/launch_params.h"
#include "foundation/logging.h"
#include "foundation/settings_store.h"
#include "foundation/targeting.h"
#include "foundation/value_helpers.h"

#include <QScopeGuard>

namespace app {

namespace {

// A missing code does not count as a failure, so a turn-on that returned nothing goes on to the
// connected check. "0" is success, while "7" or an empty string fails.
bool failing(const std::optional<QString>& code)
{
    return code && *code != QLatin1String("0");
}

// "name|type" of the selected node; empty without a node that has either.
QString nodeText(const std::optional<NodeSelection>& selection)
{
    if (!selection || !selection->selected)
        return QString();
    const NodeRecord& node = *selection->selected;
    if (!node.name && !node.type)
        return QString();
    QString text = node.name.value_or(QString());
    text += QLatin1Char('|');
    text += node.type.value_or(QString());
    return text;
}

// `letters` must already have gone through `lettersOnly`, because only the route found in the tree
// is reduced here. The search descends through arrays; an object is a leaf judged by its own
// "route", and one without a string there does not match.
bool containsRoute(const Json& node, const QString& letters)
{
    if (node.is_array()) {
        for (const Json& child : node)
            if (containsRoute(child, letters))
                return true;
        return false;
    }
    if (!node.is_object())
        return false;
    const auto route = node.find("route");
    return route != node.end() && route->is_string()
        && lettersOnly(QString::fromStdString(route->get<std::string>())) == letters;
}

}  // namespace

// While tunneled, a non-zero internet state is enough for "connected" even if the controller
// reports no connection: not busy and with `connected` false, state 0 gives "connecting" and state
// 2 gives "connected". With the helper back end the busy flag is ignored as long as the tunnel is
// up.
QString connectLabelOf(const ConnectLabelFacts& facts)
{
    using namespace connect_label;
    if (!facts.tunneled)
        return QLatin1String(facts.busy ? disconnecting : disconnected);
    if (facts.busy && !facts.helperBackEnd)
        return QLatin1String(connecting);
    return QLatin1String(facts.connected || facts.internetState != 0 ? connected : connecting);
}

bool menusContainRoute(const Json& groups, const QString& route)
{
    return containsRoute(groups, lettersOnly(route));
}

std::shared_ptr<ConnectRoad> ConnectRoad::create(ConnectRoadServices services, std::shared_ptr<ConnectPage> page)
{
    return std::shared_ptr<ConnectRoad>(new ConnectRoad(std::move(services), std::move(page)));
}

ConnectRoad::ConnectRoad(ConnectRoadServices services, std::shared_ptr<ConnectPage> page)
    : services_(std::move(services)), page_(std::move(page))
{
    if (!services_.timer)
        services_.timer = std::make_shared<QtDelayTimer>();
    if (!services_.now)
        services_.now = [] { return QDateTime::currentDateTime(); };
    // Starts the press gap at construction, so a press in the first 100 ms of the road's life is
    // dropped as well.
    lastToggleEnd_ = services_.now();
}

void ConnectRoad::updateConnectState()
{
    const VpnController& vpn = *services_.vpn;
    label_ = connectLabelOf({.tunneled = vpn.isTunneled(),
                             .busy = busy_,
                             .helperBackEnd = vpn.usesHelperBackEnd(),
                             .connected = vpn.isConnected(),
                             .internetState = vpn.internetState()});
}

QCoro::Task<> ConnectRoad::press()
{
    const auto self = shared_from_this();
    const std::shared_ptr<ConnectUser> user = services_.user;
    const bool planLeft = user->remainingPlanTime() >= std::chrono::seconds(1);
    // A signed-in user passes without a look at the plan, which `runToggle` judges after the
    // refresh. A guest needs a record, at least one second of plan and some data left.
    const bool mayConnect =
        user->isSignedIn() || (user->hasRecord() && planLeft && user->remainingDataText() != QLatin1String("0 B"));
    if (mayConnect) {
        // Exactly 100 ms after the last end is still dropped; 101 ms passes.
        if (lastToggleEnd_.msecsTo(services_.now()) <= pressGap.count())
            co_return;
        co_await toggleConnection(user);
        // Reached after a failed toggle too, because `toggleConnection` logs exceptions instead of
        // passing them on.
        if (services_.prepareContent)
            services_.prepareContent(QStringLiteral("connect"));
    } else if (!user->hasRecord() || !planLeft) {
        page_->offerGuestMode();
    } else {
        page_->showAccountRequired();
    }
}

QCoro::Task<> ConnectRoad::toggleConnection(std::shared_ptr<ConnectUser> user)
{
    if (busy_)
        co_return;
    const auto self = shared_from_this();
    // Sets the flag before the first suspension, so a second call that comes in during an await
    // returns at the check above.
    beginToggle();
    // Whatever the press meets, the page leaves the busy state.
    const auto end = qScopeGuard([self] {
        self->endToggle();
        self->lastToggleEnd_ = self->services_.now();
    });
    try {
        // Named before the await: GCC 12 destroys a temporary of an awaited
        // expression twice.
        const std::shared_ptr<ConnectUser> account = user ? std::move(user) : services_.user;
        QCoro::Task<> toggling = runToggle(account);
        co_await std::move(toggling);
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("connect: ") + QString::fromUtf8(failure.what()));
    } catch (...) {
        appLog(QStringLiteral("connect: an unknown failure"));
    }
}

QCoro::Task<> ConnectRoad::runToggle(std::shared_ptr<ConnectUser> user)
{
    VpnController& vpn = *services_.vpn;
    if (vpn.isTunneled()) {
        co_await disconnect();
        co_return;
    }
    logEvent("connection_click", Json{{"type", "on"}});
    const std::optional<NodeSelection> selection = services_.selection ? services_.selection() : std::nullopt;

    if (user->isSignedIn()) {
        const QString node = nodeText(selection);
        QCoro::Task<> refreshing = user->refreshBeforeConnect(node);
        co_await std::move(refreshing);
    }

    // Read only after the refresh has ended, so that whatever it changed in the account counts.
    const bool planLeft =
        user->remainingPlanTime() >= std::chrono::seconds(1) && user->remainingDataText() != QLatin1String("0 B");
    // Without an API host the plan cannot be judged, and the press goes on.
    if (!planLeft && services_.hostAvailable && services_.hostAvailable()) {
        if (shown())
            page_->showPlanExpiredDialog(user->isSignedIn());
        endToggle();
        logEvent("connection_cancel", Json{{"type", "plan expired"}});
        co_return;
    }

    if (!selection) {
        if (shown())
            page_->showNoLocationDialog(user->planType());
        endToggle();
        logEvent("connection_cancel", Json{{"type", "invalid node"}});
        co_return;
    }

    // The three hand-overs are under way together before any is awaited.
    QCoro::Task<> token = vpn.pushToken();
    QCoro::Task<> hive = vpn.setHive();
    QCoro::Task<> routing = vpn.applyGlobalModeLocked(false);
    co_await std::move(token);
    co_await std::move(hive);
    co_await std::move(routing);

    // Sampled before the turn-on: the retry is meant only for a proxy mode that came on during it,
    // and it happens at most once.
    const bool proxyBefore = vpn.usesProxyMode();
    QCoro::Task<std::optional<QString>> turningOn = vpn.turnOn();
    std::optional<QString> code = co_await std::move(turningOn);
    // Once more when the proxy mode came on meanwhile: that "on" decides.
    if (failing(code) && !proxyBefore && vpn.usesProxyMode()) {
        QCoro::Task<std::optional<QString>> again = vpn.turnOn();
        code = co_await std::move(again);
    }
    if (failing(code)) {
        page_->showConnectionFailedDialog(code);
        endToggle();
        co_return;
    }

    logEvent("connection_on");
    co_await waitForInternetVerdict();

    if (vpn.isConnected()) {
        finishConnected();
        co_return;
    }
    // A failure without a code of this press (the test, or a channel call
    // that did not answer) shows "N/A", never an older press's code.
    page_->showConnectionFailedDialog(std::nullopt);
    endToggle();
    remoteLog("vpn_connect_fail", "VPN connection failed");
}

QCoro::Task<> ConnectRoad::disconnect()
{
    logEvent("connection_click", Json{{"type", "off"}});
    QCoro::Task<> turningOff = services_.vpn->turnOff();
    co_await std::move(turningOff);
    logEvent("connection_off");
}

// While a failed test must disconnect, the press waits for the test's
// verdict, at most `internetWaitLimit`.
QCoro::Task<> ConnectRoad::waitForInternetVerdict()
{
    const VpnController& vpn = *services_.vpn;
    // `addMSecs` takes milliseconds, so the 60 s limit is converted to 60000 first. With 500 ms
    // steps that allows about 120 sleeps; the clock, not a count, ends the wait.
    const QDateTime until = services_.now().addMSecs(std::chrono::milliseconds(internetWaitLimit).count());
    while (vpn.isTunneled() && vpn.disconnectOnTestFailure() && vpn.internetState() == 0 && services_.now() < until)
        co_await services_.timer->sleep(internetWaitStep);
}

// Runs with the busy flag still set; the guard in `toggleConnection` clears it after this returns.
void ConnectRoad::finishConnected()
{
    if (services_.hostAvailable && !services_.hostAvailable() && services_.recheckHosts)
        services_.recheckHosts();
    const bool sitesWanted =
        !services_.settings || services_.settings->getBool(QStringLiteral("showSitesOnConnect")).value_or(true);
    if (services_.hasTopSitesMenu && services_.hasTopSitesMenu() && shown() && sitesWanted) {
        logEvent("topSites");
        page_->openTopSitesPanel();
    }
    remoteLog("vpn_connect_success", "VPN Connected");
}

void ConnectRoad::beginToggle()
{
    busy_ = true;
    // Taken from the state before the toggle, so it names where the press is heading.
    // `connectLabelOf` cannot serve here: with busy set and no tunnel yet it would answer
    // "disconnecting".
    label_ = QLatin1String(services_.vpn->isTunneled() ? connect_label::disconnecting : connect_label::connecting);
    page_->rebuild();
}

// May run twice for one press, once at an early exit and once from the guard. The flag has to fall
// before the label is computed: without a tunnel, a set flag would give "disconnecting" instead of
// "disconnected".
void ConnectRoad::endToggle()
{
    busy_ = false;
    updateConnectState();
    page_->rebuild();
}

void ConnectRoad::logEvent(const char* name, Json parameters) const
{
    if (services_.logEvent)
        services_.logEvent(QString::fromLatin1(name), parameters);
}

void ConnectRoad::remoteLog(const char* switchKey, const char* message) const
{
    const std::optional<Json> entry =
        services_.remoteLogSwitch ? services_.remoteLogSwitch(QString::fromLatin1(switchKey)) : std::nullopt;
    if (entry && !parseFlag(entry))
        return;
    if (services_.remoteLogEvent)
        services_.remoteLogEvent(Json{{"message", message}});
}

}  // namespace app
