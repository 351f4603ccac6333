#include "connection/vpn_controller.h"

#include "connection/network_reachability.h"

#include "foundation/analytics_service.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/settings_store.h"
#include "foundation/startup_state.h"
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
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return QStringList{literal.toString()};
    auto lookUp = std::make_shared<LookUp>();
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

VpnController::VpnController(bool helperBackEnd, VpnControllerServices services)
    : helperBackEnd_(helperBackEnd), services_(std::move(services))
{
    if (!services_.timer)
        services_.timer = std::make_shared<EventLoopTimer>();
    if (!services_.lookUpHost)
        services_.lookUpHost = lookUpWithQt;
    if (!services_.networkAvailable)
        services_.networkAvailable = anyInterfaceUp;
    splitModeFlags_ = Json{{"split_mode_available", true},    {"split_app_mode_enabled", true},
                           {"split_mode_default", false},     {"split_domain_mode_enabled", true},
                           {"split_domain_mode_dynamic", true}, {"split_mode_configurable", true}};
    routingModesConfig_ = Json{{"split_app", false}, {"split_domain", "fixed"}};
    PublicAddressContext context;
    context.tunneled = [this] { return tunneled_; };
    context.settings = services_.settings;
    context.timer = services_.timer;
    context.configValue = services_.configValue;
    context.lookUpHost = services_.lookUpHost;
    publicAddress_ = std::make_unique<PublicAddress>(std::move(context), services_.publicAddress);
}

void VpnController::listenToHost()
{
    if (services_.channel)
        services_.channel->setCallHandler([this](QString method, Json arguments) { return onHostMessage(method, arguments); });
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

bool VpnController::analyticsHolds(const char* key) const
{
    const auto service = analytics();
    return service && service->defaultParameters().contains(key);
}

QCoro::Task<std::optional<Json>> VpnController::callChannel(QString method, Json arguments)
{
    return invokeVpnMethodOn(services_.channel, std::move(method), std::move(arguments));
}

QCoro::Task<> VpnController::sleep(std::chrono::milliseconds span) { co_await services_.timer->sleep(span); }

// --- Channel operations ---------------------------------------------------

QCoro::Task<> VpnController::pushToken()
{
    auto guard = co_await channelLock_.lock();
    if (rootViewExists()) {
        const std::optional<VpnUser> user = services_.currentUser ? services_.currentUser() : std::nullopt;
        const VpnInstallation installation = services_.installation ? services_.installation() : VpnInstallation{};
        QString uid;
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

QCoro::Task<> VpnController::applyHive(std::optional<Json> node)
{
    const bool wasUp = tunneled_;
    // Queued on the channel lock now, so it runs before the hive is sent.
    if (wasUp)
        turnOff(false);
    co_await sendHive(std::move(node));
    if (wasUp)
        co_await turnOn(true);
}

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
    if (rootViewExists()) {
        const std::optional<Json> selected = services_.selectedNode ? services_.selectedNode() : std::nullopt;
        hiveArgs_ = hiveArgumentsOf(selected, isGlobalMode(), services_.configValue);
        tlsMode_ = tlsModeOf(selected, services_.configValue);
    }
    if (node) {
        Json given = hiveArgumentsOf(node, isGlobalMode(), services_.configValue);
        given["ip"] = (co_await resolved(fieldText(given, "ip"))).toStdString();
        co_await callChannel(QStringLiteral("set_hive"), given);
    }
    if (!fieldText(hiveArgs_, "ip").isEmpty())
        hiveArgs_["ip"] = (co_await resolved(fieldText(hiveArgs_, "ip"))).toStdString();
    co_await callChannel(QStringLiteral("set_hive"), hiveArgs_);
}

QCoro::Task<std::optional<QString>> VpnController::turnOn(bool verified)
{
    auto guard = co_await channelLock_.lock();
    if (tunneled_)
        co_return std::nullopt;
    Json arguments = Json{{"tlsMode", tlsMode_.toStdString()}, {"dnsMode", dnsMode().toStdString()}};
    if (usesProxyMode())
        arguments["useProxy"] = "1";
    const std::optional<Json> answer = co_await callChannel(QStringLiteral("on"), std::move(arguments));
    const std::optional<QString> code = answerText(answer);
    if (code && *code != QLatin1String("0")) {
        lastErrorCode_ = code;
        co_return code;
    }
    co_await pollStatus(true);
    if (tunneled_) {
        if (verified)
            setInternetState(1);
        notifyListeners();
    }
    turnOffAfterFailedTest(internetTest(true));
    co_return code;
}

QCoro::Task<> VpnController::turnOffAfterFailedTest(QCoro::Task<> test)
{
    co_await std::move(test);
    if (isAwaitingInternet() && disconnectOnTestFailure_)
        co_await turnOff();
}

QCoro::Task<> VpnController::turnOff(bool notify)
{
    auto guard = co_await channelLock_.lock();
    if (!tunneled_)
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
    for (int round = 0; round < pollRounds && tunneled_ != wanted; ++round) {
        co_await sleep(pollInterval);
        co_await refreshStatus(false, wanted, false);
    }
}

QCoro::Task<> VpnController::refreshStatus(bool notify, std::optional<bool> fallback, bool internetTestToo)
{
    if (!helperBackEnd_) {
        std::optional<bool> status;
        try {
            const std::optional<Json> answer = co_await callChannel(QStringLiteral("get_status"));
            if (!answer || answer->is_null())
                status = false;
            else if (answer->is_boolean())
                status = answer->get<bool>();
        } catch (const std::exception& failure) {
            appLog(QStringLiteral("vpn status: ") + QString::fromUtf8(failure.what()));
        }
        if (status)
            setTunneledFlag(*status);
        else if (fallback)
            setTunneledFlag(*fallback);
    } else if (fallback) {
        setTunneledFlag(*fallback);
    }
    if (notify)
        notifyListeners();
    if (internetTestToo && tunneled_) {
        if (internetState_ == 0 && runningTests_ < 1)
            setInternetState(1);
        internetTest(false);
    }
}

QCoro::Task<> VpnController::requestAccess()
{
    setStartupProgress(24);
    const std::optional<Json> answer = co_await callChannel(QStringLiteral("access"));
    setStartupProgress(25);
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
    if (!helperBackEnd_ || tunneled_)
        return;
    bool changed = !replaced || !selected;
    for (const char* field : {"ip", "port", "host", "ipv6_enable", "tls_mode", "dns_protocol", "linkup_limit", "linkdown_limit"}) {
        if (changed)
            break;
        changed = replaced->value(field, Json()) != selected->value(field, Json());
    }
    if (changed)
        setHive();
}

// --- Connection flags -----------------------------------------------------

bool VpnController::isConnected() const
{
    return disconnectOnTestFailure_ ? tunneled_ && internetState_ >= 1 : tunneled_;
}

void VpnController::setInternetState(int state)
{
    if (state == internetState_ && analyticsHolds("connected") && reportedAttributes().contains("connected"))
        return;
    internetState_ = state;
    if (const auto service = analytics())
        service->setDefaultParameters(Json{{"connected", state}});
    mergeConfigDefaults(Json{{"connected", state}});
}

void VpnController::setTunneledFlag(bool value)
{
    if (value == tunneled_ && analyticsHolds("tunneled"))
        return;
    tunneled_ = value;
    if (const auto service = analytics())
        service->setDefaultParameters(Json{{"tunneled", value}});
    if (!value)
        setInternetState(0);
}

QString VpnController::currentServerKey() const
{
    return fieldText(hiveArgs_, "ip") + QLatin1Char('|') + fieldText(hiveArgs_, "hive") + QLatin1Char('|')
           + fieldText(hiveArgs_, "port");
}

// --- Stored choices -------------------------------------------------------

bool VpnController::globalModeSetting()
{
    if (!globalModeSetting_) {
        const auto store = settings();
        globalModeSetting_ = (store ? store->getBool(QStringLiteral("globalMode")) : std::nullopt).value_or(true);
    }
    return *globalModeSetting_;
}

bool VpnController::proxyPreferred()
{
    if (!proxyPreferred_) {
        const auto store = settings();
        proxyPreferred_ = (store ? store->getBool(QStringLiteral("proxyPreferred")) : std::nullopt).value_or(false);
    }
    return *proxyPreferred_;
}

QString VpnController::dnsMode()
{
    if (!dnsMode_) {
        const auto store = settings();
        dnsMode_ = (store ? store->getString(QStringLiteral("dnsMode")) : std::nullopt).value_or(QStringLiteral("hide"));
    }
    return *dnsMode_;
}

QString VpnController::storedSplitFilter()
{
    if (!splitFilterSetting_) {
        const auto store = settings();
        splitFilterSetting_ = store ? store->getString(QStringLiteral("splitModeFilter")) : std::nullopt;
    }
    return splitFilterSetting_.value_or(isGlobalMode() ? QString() : QStringLiteral("domain_included"));
}

void VpnController::setProxyPreferred(bool value)
{
    if (value == proxyPreferred())
        return;
    proxyPreferred_ = value;
    if (const auto store = settings())
        store->setBool(QStringLiteral("proxyPreferred"), value);
    notifyListeners();
}

}  // namespace app

#include "vpn_controller.moc"
