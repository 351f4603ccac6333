/*
 * Drives the VPN tunnel: it sends the token, server, routing and on/off commands over the channel
 * and keeps the resulting state in one VpnState. Two locks order the work. routingLock_ covers a
 * whole change of server or routing mode, channelLock_ a single channel operation, and where both
 * are needed routingLock_ is taken first. Status reads and host messages go through
 * setTunneledFlag, verdicts of the internet test through setInternetState, and both pass state
 * changes to setState and report to analytics. The argument objects sent last are kept, so they
 * can be compared or sent again.
 */
#include "connection/vpn_controller.h"

#include "connection/network_reachability.h"

#include "backend/api_result.h"
#include "backend/config_service.h"

#include "foundation/analytics_service.h"
#include "foundation/logging.h"
#include "foundation/settings_store.h"
#include "foundation/value_helpers.h"
#include "foundation/vpn_channel.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace app {

namespace {

// The text form of a channel answer; nothing for no answer or null.
std::optional<QString> answerText(const std::optional<Json>& answer)
{
    if (!answer || answer->is_null())
        return std::nullopt;
    return textOf(*answer);
}

// Hands a host look-up's answer to the coroutine that waits for it.
class LookUp final : public QObject {
    Q_OBJECT

public:
    // The addresses are stored before the signal, because the waiting coroutine reads them as soon
    // as it wakes. A failed look-up leaves the list empty.
    void finish(const QHostInfo& info)
    {
        for (const QHostAddress& address : info.addresses())
            addresses.append(address.toString());
        Q_EMIT finished();
    }
    QStringList addresses;

Q_SIGNALS:
    void finished();
};

QCoro::Task<QStringList> lookUpWithQt(QString host)
{
    // A host that is already an IP address is answered without a look-up.
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return QStringList{literal.toString()};
    auto lookUp = std::make_shared<LookUp>();
    // The callback holds a share of the LookUp object, which keeps it alive until the answer has
    // been handed over.
    QHostInfo::lookupHost(host, lookUp.get(), [lookUp](const QHostInfo& info) { lookUp->finish(info); });
    co_await qCoro(lookUp.get(), &LookUp::finished);
    co_return lookUp->addresses;
}

// Waits on a Qt timer of the UI event loop.
class EventLoopTimer final : public DelayTimer {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds span) override { co_await QCoro::sleepFor(span); }
};

}  // namespace

QString vpnStateName(VpnState state)
{
    switch (state) {
    case VpnState::Down:
        return QStringLiteral("down");
    case VpnState::AwaitingInternet:
        return QStringLiteral("awaiting_internet");
    case VpnState::Online:
        return QStringLiteral("online");
    case VpnState::Offline:
        return QStringLiteral("offline");
    }
    return QStringLiteral("unknown");
}

VpnController::VpnController(bool helperBackEnd, VpnControllerServices services)
    : backEnd_(makeVpnBackEnd(helperBackEnd)), services_(std::move(services)), routing_(*backEnd_, routingServices()),
      internetTest_(internetTestHooks())
{
    // These four services are used without a test elsewhere, so each needs a default here. The
    // other callbacks may stay unset and are checked where they are used.
    if (!services_.timer)
        services_.timer = std::make_shared<EventLoopTimer>();
    if (!services_.lookUpHost)
        services_.lookUpHost = lookUpWithQt;
    if (!services_.networkAvailable)
        services_.networkAvailable = anyInterfaceUp;
    if (!services_.now)
        services_.now = [] { return QDateTime::currentDateTime(); };
    // Unlike the hooks of the routing and the internet test, this context copies the timer, the
    // look-up and the clock, so it has to be filled after the defaults above.
    PublicAddressContext context;
    context.tunneled = [this] { return isTunneled(); };
    context.settings = services_.settings;
    context.timer = services_.timer;
    context.configValue = services_.configValue;
    context.lookUpHost = services_.lookUpHost;
    context.now = services_.now;
    context.mergeReportedAttributes = [this](const Json& entries) { mergeReportedAttributes(entries); };
    publicAddress_ = std::make_unique<PublicAddress>(std::move(context), services_.publicAddress);
}

// Built after `services_` and before the timer default is filled in, so
// each hook reads the controller's members when it runs, never a copy.
RoutingChoicesServices VpnController::routingServices()
{
    RoutingChoicesServices routing;
    routing.settings = [this] { return settings(); };
    routing.analytics = [this] { return analytics(); };
    routing.configValue = [this](const QString& key) { return configValue(key); };
    routing.changed = [this] { notifyListeners(); };
    routing.tunneled = [this] { return isTunneled(); };
    routing.attributeReported = [this](const char* key) { return attributeReported(key); };
    routing.mergeReportedAttributes = [this](const Json& entries) { mergeReportedAttributes(entries); };
    routing.showRulesUpdateNotice = [this] {
        if (services_.showRulesUpdateNotice)
            services_.showRulesUpdateNotice();
    };
    return routing;
}

InternetTestHooks VpnController::internetTestHooks()
{
    InternetTestHooks hooks;
    hooks.tunneled = [this] { return isTunneled(); };
    hooks.internetState = [this] { return internetState(); };
    hooks.setInternetState = [this](int state) { setInternetState(state); };
    hooks.notify = [this] { notifyListeners(); };
    hooks.serverKey = [this] { return currentServerKey(); };
    hooks.viaLocalProxy = [this] { return usesProxyMode(); };
    hooks.turnOff = [this] { return turnOff(); };
    hooks.sleep = [this](std::chrono::milliseconds span) { return sleep(span); };
    hooks.now = [this] { return services_.now(); };
    hooks.fetch = [this](QString url, bool viaLocalProxy) -> QCoro::Task<Json> {
        // The lambda is no coroutine itself, so without a client it throws at the call and not
        // when the task is awaited.
        if (!services_.fetch)
            throw std::runtime_error("internet test: no request client");
        return services_.fetch(std::move(url), viaLocalProxy);
    };
    return hooks;
}

void VpnController::listenToHost()
{
    // The handler holds a bare `this` and must not be called once the controller is gone.
    if (services_.channel)
        services_.channel->setCallHandler(
            [this](QString method, Json arguments) { return onHostMessage(method, arguments); });
}

std::optional<Json> VpnController::configValue(const QString& key) const
{
    return services_.configValue ? services_.configValue(key) : std::nullopt;
}

std::shared_ptr<SettingsStore> VpnController::settings() const
{
    return services_.settings ? services_.settings() : nullptr;
}

std::shared_ptr<AnalyticsService> VpnController::analytics() const
{
    return services_.analytics ? services_.analytics() : nullptr;
}

// False without an analytics service too, so callers that skip repeated reports do not skip them
// then.
bool VpnController::analyticsHolds(const char* key) const
{
    const auto service = analytics();
    return service && service->defaultParameters().contains(key);
}

bool VpnController::attributeReported(const char* key) const
{
    return services_.reportedAttributes && services_.reportedAttributes().contains(key);
}

void VpnController::mergeReportedAttributes(const Json& entries) const
{
    if (services_.mergeReportedAttributes)
        services_.mergeReportedAttributes(entries);
}

// Takes no lock itself. Operations that must not overlap hold channelLock_ around their calls;
// status reads run inside the lock of the operation that polls.
QCoro::Task<std::optional<Json>> VpnController::callChannel(QString method, Json arguments)
{
    return invokeVpnMethodOn(services_.channel, std::move(method), std::move(arguments));
}

QCoro::Task<> VpnController::sleep(std::chrono::milliseconds span)
{
    co_await services_.timer->sleep(span);
}

// --- Channel operations ---------------------------------------------------

QCoro::Task<> VpnController::pushToken()
{
    auto guard = co_await channelLock_.lock();
    // Without a root view the arguments are not rebuilt, and those of the last push are sent
    // again.
    if (rootViewExists()) {
        const std::optional<VpnUser> user = services_.currentUser ? services_.currentUser() : std::nullopt;
        const VpnInstallation installation = services_.installation ? services_.installation() : VpnInstallation{};
        QString uid;
        // A non-empty name goes out as the uid, with the user's own uid as the substitute. When
        // nobody is signed in, both uid and token are empty texts.
        if (user)
            uid = !user->name.isEmpty() ? user->name : user->uid;
        tokenArgs_ = Json{{"app", installation.appId.toStdString()},
                          {"token", user ? user->token.toStdString() : std::string()},
                          {"uid", uid.toStdString()},
                          {"device", installation.deviceId.toStdString()},
                          {"version", installation.version.toStdString()}};
    }
    co_await callChannel(QStringLiteral("set_token"), tokenArgs_);
}

QCoro::Task<> VpnController::setHive(std::optional<Json> node)
{
    auto guard = co_await routingLock_.lock();
    co_await applyHive(std::move(node));
}

// Expects the caller to hold routingLock_. A tunnel that is up is taken down, given the new server
// and brought up again.
QCoro::Task<> VpnController::applyHive(std::optional<Json> node)
{
    const bool wasUp = isTunneled();
    // Queued on the channel lock now, so it runs before the hive is sent.
    if (wasUp)
        startDetached(turnOff(false), QStringLiteral("[vpn] off before set_hive"));
    co_await sendHive(std::move(node));
    // Waits on channelLock_ behind the queued turn-off, so it finds the tunnel down and does not
    // return early.
    if (wasUp)
        co_await turnOn(true);
}

// An empty host and one whose look-up finds nothing come back unchanged, so the caller always has
// a text to send.
QCoro::Task<QString> VpnController::resolved(QString host)
{
    if (host.isEmpty())
        co_return host;
    const QStringList addresses = co_await services_.lookUpHost(host);
    co_return addresses.isEmpty() ? host : addresses.first();
}

QCoro::Task<> VpnController::sendHive(std::optional<Json> node)
{
    auto guard = co_await channelLock_.lock();
    // As with the token, the selection is read again only while a root view exists; otherwise the
    // last arguments and TLS mode stay in use.
    if (rootViewExists()) {
        const std::optional<Json> selected = services_.selectedNode ? services_.selectedNode() : std::nullopt;
        hiveArgs_ = hiveArgumentsOf(selected, isGlobalMode(), services_.configValue);
        tlsMode_ = tlsModeOf(selected, services_.configValue);
    }
    // A node passed in is sent ahead of the selection and is not stored: the last "set_hive" is
    // the one from hiveArgs_, and currentServerKey describes that one.
    if (node) {
        Json given = hiveArgumentsOf(node, isGlobalMode(), services_.configValue);
        given["ip"] = (co_await resolved(fieldText(given, "ip"))).toStdString();
        co_await callChannel(QStringLiteral("set_hive"), given);
    }
    // The resolved address replaces the host name in the stored arguments, so a later send without
    // a rebuild starts from the address.
    if (!fieldText(hiveArgs_, "ip").isEmpty())
        hiveArgs_["ip"] = (co_await resolved(fieldText(hiveArgs_, "ip"))).toStdString();
    co_await callChannel(QStringLiteral("set_hive"), hiveArgs_);
}

QCoro::Task<std::optional<QString>> VpnController::turnOn(bool verified)
{
    auto guard = co_await channelLock_.lock();
    // Tested only once the lock is held, because an operation queued earlier may have changed the
    // state. An empty result therefore means either that the tunnel was up already or that the
    // channel gave no answer.
    if (isTunneled())
        co_return std::nullopt;
    Json arguments = Json{{"tlsMode", tlsMode_.toStdString()}, {"dnsMode", routing_.dnsMode().toStdString()}};
    if (usesProxyMode())
        arguments["useProxy"] = "1";
    const std::optional<Json> answer = co_await callChannel(QStringLiteral("on"), std::move(arguments));
    const std::optional<QString> code = answerText(answer);
    // No answer counts like "0", and the status poll then decides. Any other code is kept as the
    // last error and ends the start without a poll.
    if (code && *code != QLatin1String("0")) {
        lastErrorCode_ = code;
        co_return code;
    }
    co_await pollStatus(true);
    if (isTunneled()) {
        // A verified start shows as online at once, before the test below has given its verdict.
        if (verified)
            setInternetState(1);
        notifyListeners();
    }
    // Must stay detached: this coroutine still holds channelLock_, and the turn-off after a failed
    // test waits for that lock, so awaiting it here would never end.
    startDetached(turnOffAfterFailedTest(internetTest_.run(true)), QStringLiteral("[vpn] internet test after on"));
    co_return code;
}

QCoro::Task<> VpnController::turnOffAfterFailedTest(QCoro::Task<> test)
{
    co_await std::move(test);
    // The state is read again after the wait, since the tunnel may have gone down meanwhile. Both
    // 0 and -1 count as a failed test here.
    if (isTunneled() && internetState() < 1 && internetTest_.disconnectOnFailure())
        co_await turnOff();
}

// Does nothing when the tunnel is already down. Callers about to reconnect pass false for `notify`
// to spare listeners the gap, though stateChanged is still emitted.
QCoro::Task<> VpnController::turnOff(bool notify)
{
    auto guard = co_await channelLock_.lock();
    if (!isTunneled())
        co_return;
    co_await callChannel(QStringLiteral("off"));
    co_await pollStatus(false);
    if (notify)
        notifyListeners();
}

// One immediate status read, then up to 30 more 500 ms apart until the
// tunnel is as `wanted`. On the helper back end each read takes `wanted`
// as the answer, so the first one settles it.
QCoro::Task<> VpnController::pollStatus(bool wanted)
{
    co_await refreshStatus(false, wanted, false);
    // The fallback also applies when the extension's read fails or makes no sense, so the loop
    // goes on only while a real answer differs from `wanted`.
    for (int round = 0; round < pollRounds && isTunneled() != wanted; ++round) {
        co_await sleep(pollInterval);
        co_await refreshStatus(false, wanted, false);
    }
}

QCoro::Task<> VpnController::refreshStatus(bool notify, std::optional<bool> fallback, bool internetTestToo)
{
    const VpnBackEnd::ChannelCall call = [this](QString method) { return callChannel(std::move(method)); };
    QCoro::Task<std::optional<bool>> reading = backEnd_->readStatus(call);
    // A status told by the back end wins over the fallback; with neither, the flag stays as it is.
    if (const std::optional<bool> status = co_await std::move(reading))
        setTunneledFlag(*status);
    else if (fallback)
        setTunneledFlag(*fallback);
    if (notify)
        notifyListeners();
    if (internetTestToo && isTunneled()) {
        // With no verdict yet and no test running, the tunnel is taken as online until the test
        // started below says otherwise.
        if (internetState() == 0 && internetTest_.running() < 1)
            setInternetState(1);
        startDetached(internetTest_.run(false), QStringLiteral("[vpn] internet test"));
    }
}

QCoro::Task<> VpnController::requestAccess()
{
    if (services_.startupProgress)
        services_.startupProgress(24);
    const std::optional<Json> answer = co_await callChannel(QStringLiteral("access"));
    if (services_.startupProgress)
        services_.startupProgress(25);
    // No answer clears a code left from an earlier request.
    accessCode_ = answerText(answer);
}

QCoro::Task<std::optional<QString>> VpnController::readTunnelProperty(QString key)
{
    // Built apart from the call: GCC 12 miscompiles a braced map of text
    // literals inside an awaited expression.
    Json arguments = Json::object();
    arguments["key"] = key.toStdString();
    const std::optional<Json> answer = co_await callChannel(QStringLiteral("tunnel_property"), std::move(arguments));
    co_return answerText(answer);
}

QCoro::Task<> VpnController::readEngineProperties()
{
    // Both reads are under way before either answer is awaited.
    std::optional<QCoro::Task<std::optional<QString>>> version;
    std::optional<QCoro::Task<std::optional<QString>>> signature;
    // A value once read is kept and not asked for again. An empty or missing answer leaves the
    // member empty, so the next call tries again.
    if (securityVersion_.isEmpty())
        version.emplace(readTunnelProperty(QString::fromLatin1(securityVersionPropertyKey)));
    if (deviceSignature_.isEmpty())
        signature.emplace(readTunnelProperty(QString::fromLatin1(deviceSignaturePropertyKey)));
    if (version)
        if (const std::optional<QString> value = co_await std::move(*version))
            securityVersion_ = *value;
    if (signature)
        if (const std::optional<QString> value = co_await std::move(*signature))
            deviceSignature_ = *value;
}

QCoro::Task<std::optional<QString>> VpnController::getTunnelVersion()
{
    const std::optional<Json> answer = co_await callChannel(QStringLiteral("get_tunnel_version"));
    co_return answerText(answer);
}

// Takes no lock, so a message counts at once even while a channel operation is waiting. Methods
// not named here are answered with success and change nothing.
QCoro::Task<HostReply> VpnController::onHostMessage(QString method, Json)
{
    if (method == QLatin1String("vpn_helper_unavailable")) {
        setTunneledFlag(false);
        notifyListeners();
    } else if (method == QLatin1String("vpn_helper_tunnel_on")) {
        // A late success of "on": the helper did start the tunnel after the
        // command had answered "3000".
        setTunneledFlag(true);
        notifyListeners();
    }
    co_return HostReply::success();
}

void VpnController::onNodeSelectionChanged(const std::optional<Json>& replaced, const std::optional<Json>& selected)
{
    // While the tunnel is up nothing is sent from here, as setHive would cut the connection to
    // reconnect.
    if (!backEnd_->followsSelection() || isTunneled())
        return;
    // A missing node on either side counts as a change, even when both are missing.
    bool changed = !replaced || !selected;
    for (const char* field :
         {"ip", "port", "host", "ipv6_enable", "tls_mode", "dns_protocol", "linkup_limit", "linkdown_limit"}) {
        if (changed)
            break;
        // A field that is absent compares equal to one that is null, but the number 443 and the
        // text "443" differ.
        changed = replaced->value(field, Json()) != selected->value(field, Json());
    }
    if (changed)
        startDetached(setHive(), QStringLiteral("[vpn] set_hive of the selection"));
}

// --- Connection flags -----------------------------------------------------

bool VpnController::isConnected() const
{
    // When a failed test disconnects, a tunnel still waiting for its verdict is not yet connected;
    // otherwise being up is enough.
    return internetTest_.disconnectOnFailure() ? isTunneled() && internetState() >= 1 : isTunneled();
}

int VpnController::internetState() const
{
    switch (state_) {
    case VpnState::Online:
        return 1;
    case VpnState::Offline:
        return -1;
    // Both give 0, so 0 alone does not tell whether the tunnel is up.
    case VpnState::Down:
    case VpnState::AwaitingInternet:
        break;
    }
    return 0;
}

void VpnController::setState(VpnState next)
{
    if (next == state_)
        return;
    appLog(QStringLiteral("vpn state ") + vpnStateName(state_) + QStringLiteral(" -> ") + vpnStateName(next));
    // Stored before the signal, so that slots asking the controller already see the new state.
    // Setting the same state again emits nothing.
    state_ = next;
    Q_EMIT stateChanged(next);
}

// The internet test's verdict on a tunnel that is up; the analytics
// parameter "connected" follows it in any case.
void VpnController::setInternetState(int state)
{
    // Read before setState, which would otherwise make the old and new values equal and hide the
    // change from the report. While the tunnel is down the verdict is reported but state_ stays
    // Down.
    const int before = internetState();
    if (isTunneled())
        setState(state > 0 ? VpnState::Online : state < 0 ? VpnState::Offline : VpnState::AwaitingInternet);
    reportInternetState(state, before);
}

void VpnController::reportInternetState(int state, int before)
{
    // A repeated value is skipped only when both the analytics parameters and the reported
    // attributes already hold one, so the first value reaches both.
    if (state == before && analyticsHolds("connected") && attributeReported("connected"))
        return;
    if (const auto service = analytics())
        service->setDefaultParameters(Json{{"connected", state}});
    mergeReportedAttributes(Json{{"connected", state}});
}

void VpnController::setTunneledFlag(bool value)
{
    // An unchanged value still goes on when analytics does not hold "tunneled" yet, which gets the
    // initial false reported.
    if (value == isTunneled() && analyticsHolds("tunneled"))
        return;
    const int before = internetState();
    // Guarded because a repeated true would throw an Online or Offline verdict back to
    // AwaitingInternet.
    if (value != isTunneled())
        setState(value ? VpnState::AwaitingInternet : VpnState::Down);
    if (const auto service = analytics())
        service->setDefaultParameters(Json{{"tunneled", value}});
    // Going down resets "connected" to 0. From Online, `before` is 1 and the report goes out; it
    // was read before setState for that reason.
    if (!value)
        reportInternetState(0, before);
}

// Joins ip, hive and port as "ip|hive|port". After sendHive the ip part is the resolved address,
// so the same selection can give another key when its host resolves differently.
QString VpnController::currentServerKey() const
{
    return fieldText(hiveArgs_, "ip") + QLatin1Char('|') + fieldText(hiveArgs_, "hive") + QLatin1Char('|')
        + fieldText(hiveArgs_, "port");
}

// --- Routing --------------------------------------------------------------

void VpnController::applyInternetTestConfig()
{
    internetTest_.applyConfig(configValue(QStringLiteral("internet_test_status")));
    // Rules matter only for split routing, and with the tunnel up they are left alone here.
    if (!isGlobalMode() && !isTunneled())
        startDetached(pushRoutingRules(), QStringLiteral("[vpn] set_rules"));
}

// Takes routingLock_ itself, so a caller must not hold it. With `reconnect`, a tunnel that is up
// is taken down around the change and started again.
QCoro::Task<> VpnController::applyGlobalModeLocked(bool reconnect)
{
    auto guard = co_await routingLock_.lock();
    // The mode this run applies. The user may choose another one during the waits below, which is
    // why it is compared again at the end.
    const bool global = isGlobalMode();
    const bool wasUp = reconnect && isTunneled();
    // Queued on the channel lock now, ahead of the force-routing send.
    if (wasUp)
        startDetached(turnOff(false), QStringLiteral("[vpn] off before set_force_routing"));
    const QString wanted = global ? QStringLiteral("on") : QStringLiteral("off");
    // Sent only when it differs from the state sent last.
    if (fieldText(forceRoutingArgs_, "state") != wanted)
        co_await sendForceRouting(wanted);
    if (!global)
        co_await pushRoutingRules();
    if (wasUp || reapplyPending_) {
        if (isGlobalMode() == global) {
            co_await turnOn(true);
            reapplyPending_ = false;
        } else {
            // The mode changed while this run was waiting, so the tunnel stays off for the next
            // one. Example: the tunnel is up, the user picks global and then split again; the
            // first run ends here, and the second finds the tunnel down but starts it because of
            // this flag.
            reapplyPending_ = true;
        }
    }
}

QCoro::Task<> VpnController::sendForceRouting(QString state)
{
    auto guard = co_await channelLock_.lock();
    // The stored state is what applyGlobalModeLocked compares with on its next run.
    forceRoutingArgs_["state"] = state.toStdString();
    co_await callChannel(QStringLiteral("set_force_routing"), forceRoutingArgs_);
}

QCoro::Task<> VpnController::pushRoutingRules()
{
    const std::optional<QString> text = routing_.ruleText();
    // Without a rule text nothing is sent, and the rules sent earlier stay in force.
    if (!text)
        co_return;
    // A copy from before the overwrite, so that an unchanged text causes no second "set_rules".
    const Json previous = rulesArgs_;
    rulesArgs_["rules"] = text->toStdString();
    if (!previous.contains("rules") || previous["rules"] != rulesArgs_["rules"])
        co_await callChannel(QStringLiteral("set_rules"), rulesArgs_);
}

// --- Network repair ---------------------------------------------------------

namespace {

// Ten tries have nine pauses between them, so a repair spends 9 s pausing; the ten network checks
// below spend 18 s.
constexpr int repairTries = 10;
constexpr std::chrono::milliseconds repairSpacing{1000};
constexpr int networkChecks = 10;
constexpr std::chrono::milliseconds networkCheckSpacing{2000};

// Whether a host check failed because no connection could be made, so
// that trying again helps.
bool failedToConnect(const Json& answer)
{
    // An answer without an error object is no connection failure, and neither is an error of
    // another kind: the host was reached, which is what the repair wants to know.
    if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_object())
        return false;
    return ApiResult::errorOf(answer["error"]).failedToConnect();
}

}  // namespace

QCoro::Task<> VpnController::repairNetwork(std::shared_ptr<RepairView> view)
{
    view->showLoading();
    // Read before the turn-off, since repairStep restores the tunnel only when it was up at the
    // start.
    const bool wasTunneled = isTunneled();
    co_await turnOff(false);
    int result = 0;
    for (int attempt = 0; attempt < repairTries; ++attempt) {
        if (attempt > 0)
            co_await sleep(repairSpacing);
        // 0 means that no connection could be made and another try may help, -1 that the view was
        // closed, and 1 that the step went through.
        result = co_await repairStep(view, wasTunneled);
        if (result != 0)
            break;
    }
    const auto hosts = services_.repairHosts;
    // When every try failed, or no host is available, new hosts are searched for and one last step
    // runs. Its result is not used, as the loading display ends either way.
    if (hosts && (result == 0 || !hosts->hostAvailable())) {
        co_await hosts->discover();
        co_await repairStep(view, wasTunneled);
    }
    view->hideLoading();
}

QCoro::Task<int> VpnController::repairStep(std::shared_ptr<RepairView> view, bool wasTunneled)
{
    // Awaited in a statement of its own: GCC 12 mishandles an await inside
    // a conditional expression.
    Json answer = Json::object();
    // Without a host service the answer stays an empty object, which is no failure, so the step
    // goes on to restore the tunnel.
    if (services_.repairHosts)
        answer = co_await services_.repairHosts->checkHost();
    // The view may have been closed during the check, so it is asked again before anything is
    // changed.
    if (!view->isShown())
        co_return -1;
    if (failedToConnect(answer))
        co_return 0;
    // A step that runs after the tunnel is back up skips the restore.
    if (wasTunneled && !isTunneled()) {
        // The three are under way together; their channel calls queue on
        // the locks in this order.
        QCoro::Task<> token = pushToken();
        QCoro::Task<> hive = setHive();
        QCoro::Task<> routing = applyGlobalModeLocked();
        co_await std::move(token);
        co_await std::move(hive);
        co_await std::move(routing);
        // Comes after all three, so the engine has its token, server and routing before it starts.
        co_await turnOn(true);
    }
    view->hideLoading();
    // Asked once more, because the reconnect above can take long enough for the view to be closed.
    if (view->isShown())
        view->showRepairSuccess();
    co_return 1;
}

// The first check is immediate, so a working network costs no wait; false comes only after the
// tenth check fails.
QCoro::Task<bool> VpnController::waitForNetwork()
{
    for (int check = 0; check < networkChecks; ++check) {
        if (check > 0)
            co_await sleep(networkCheckSpacing);
        if (services_.networkAvailable())
            co_return true;
    }
    co_return false;
}

}  // namespace app

#include "vpn_controller.moc"
