#pragma once

#include "connection/async_lock.h"
#include "connection/hive_arguments.h"
#include "connection/public_address.h"
#include "foundation/json.h"
#include "foundation/host_channel.h"
#include "foundation/launch_params.h"
#include "foundation/vpn_control.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class AnalyticsService;
class SettingsStore;

// The signed-in (or guest) user as "set_token" describes it.
struct VpnUser {
    QString token;
    QString name;
    QString uid;
};

// This installation as "set_token" describes it, read at each send (the app
// id follows the settings).
struct VpnInstallation {
    QString appId;
    QString deviceId;
    QString version;
};

// The host checks of network repair, owned by host discovery.
class RepairHosts {
public:
    virtual ~RepairHosts() = default;
    // The answer map of a check of the current API base host: {"data": ...}
    // or {"error": {"raw": ...}}.
    virtual QCoro::Task<Json> checkHost() = 0;
    virtual bool hostAvailable() const = 0;
    // A full host discovery; resolves when it has finished.
    virtual QCoro::Task<> discover() = 0;
};

// The page that started a network repair, as the repair sees it.
class RepairView {
public:
    virtual ~RepairView() = default;
    virtual bool isShown() const = 0;
    virtual void showLoading() = 0;
    virtual void hideLoading() = 0;
    // The repair-success dialog, shown without waiting for it.
    virtual void showRepairSuccess() = 0;
};

// What the controller reads of services that others own. Each member may be
// left empty: the controller then does without (no user, no node, no
// configuration value) or uses the platform's own facility (timer, host
// look-up, network check).
struct VpnControllerServices {
    // The VPN channel "com.kivrun.app/vpn"; without one every call fails as
    // on a channel that was never installed.
    std::shared_ptr<HostChannel> channel;
    // The settings store and the analytics service once they are ready;
    // nothing before (the choices then keep their defaults unsaved).
    std::function<std::shared_ptr<SettingsStore>()> settings;
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    std::function<VpnInstallation()> installation;
    // Whether the app's root view exists; "set_token" and "set_hive" rebuild
    // their arguments only then and resend the last ones otherwise.
    std::function<bool()> rootViewExists;
    std::function<std::optional<VpnUser>()> currentUser;
    // The node record of the node store's selection.
    std::function<std::optional<Json>()> selectedNode;
    ConfigValue configValue;
    std::shared_ptr<DelayTimer> timer;
    // The addresses of a host name, first one first; empty when the look-up fails.
    std::function<QCoro::Task<QStringList>(QString host)> lookUpHost;
    // One unsigned request of a complete address, through the engine's
    // local HTTP proxy when asked (`ApiClient::requestWrapped`); throws when
    // no answer came. Without it every probe of the internet test fails.
    std::function<QCoro::Task<Json>(QString url, bool viaLocalProxy)> fetch;
    std::function<bool()> networkAvailable;
    std::shared_ptr<RepairHosts> repairHosts;
    // The rules page's notice that changed rules apply at the next connect.
    std::function<void()> showRulesUpdateNotice;
    // The public address's look-ups: the public services, the ISP look-up,
    // the error report and where a detected country goes.
    PublicAddressServices publicAddress;
};

// The app's single VPN controller and the only caller of the VPN channel. It
// keeps the connection flags and the user's routing choice, and serialises
// its channel calls through two first-in-first-out locks: `channelLock` for
// "set_token", "set_hive", "on", "off" and "set_force_routing" (each whole
// sequence, status polling included), `routingLock` for the node switch and
// the routing apply. The routing lock is always taken before the channel
// lock, never the other way round. Runs on the UI thread; `changed` tells
// listeners about state changes.
class VpnController final : public QObject, public VpnControl {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollInterval{500};
    static constexpr int pollRounds = 30;

    VpnController(bool helperBackEnd, VpnControllerServices services);

    // The back end is fixed for the process: the packet-tunnel extension
    // when the bundle holds it, else the privileged helper.
    bool hasPacketTunnelExtension() const { return !helperBackEnd_; }

    // Installs `onHostMessage` as the handler of calls from the host.
    void listenToHost();

    // Channel operations.
    QCoro::Task<> pushToken();
    QCoro::Task<> setHive(std::optional<Json> node = std::nullopt);
    QCoro::Task<std::optional<QString>> turnOn(bool verified = false);
    QCoro::Task<> turnOff() override { return turnOff(true); }
    QCoro::Task<> turnOff(bool notify);
    QCoro::Task<> refreshStatus(bool notify, std::optional<bool> fallback, bool internetTest) override;
    QCoro::Task<> requestAccess() override;
    QCoro::Task<std::optional<QString>> readTunnelProperty(QString key);
    QCoro::Task<> readEngineProperties() override;
    QCoro::Task<std::optional<QString>> getTunnelVersion();
    QCoro::Task<HostReply> onHostMessage(QString method, Json arguments);
    // The node store's hook after its selection changed: on the helper back
    // end, while the tunnel is down, a new server (any of the fields that
    // feed "set_hive" differs, or one side has no node) is sent at once, so
    // the helper always holds the server of the selection.
    void onNodeSelectionChanged(const std::optional<Json>& replaced, const std::optional<Json>& selected);

    // Mode decisions.
    bool usesHelperBackEnd() const override { return helperBackEnd_; }
    // The node record of the node store's selection; nothing without one.
    std::optional<Json> selectedNode() const { return services_.selectedNode ? services_.selectedNode() : std::nullopt; }
    bool isGlobalMode();
    bool usesProxyMode();
    // The user's proxy preference in force (setting "proxyPreferred", else false).
    bool proxyPreferred();
    QString routingKind();
    QString routingMethod();
    QString splitFilter();
    QString routingModeKey();
    // The routing modes offered, by key, in their order.
    Json routingModes();
    const Json& splitModeFlags() const { return splitModeFlags_; }

    void setGlobalMode(bool value);
    void setSplitModeFilter(const QString& value);
    void setProxyPreferred(bool value);

    // Remote configuration, applied whenever a configuration is.
    // "routing_modes" as text or map; a value that is not a JSON map leaves
    // the previous one.
    void setRoutingModesConfig(const Json& value);
    void applySplitModeConfig();
    void applyInternetTestConfig();

    // Routing.
    QCoro::Task<> applyGlobalModeLocked(bool reconnect = false);
    QCoro::Task<> pushRoutingRules();
    Json loadSplitRouteRules();
    void saveSplitRouteRules();
    const Json& splitRouteRules();
    void setSplitRouteRules(Json rules) { splitRouteRules_ = std::move(rules); }
    bool reapplyPending() const { return reapplyPending_; }

    // Connection flags.
    bool isTunneled() const override { return tunneled_; }
    bool isConnected() const override;
    bool isOnline() const { return tunneled_ && internetState_ > 0; }
    bool isAwaitingInternet() const { return tunneled_ && internetState_ < 1; }
    int internetState() const override { return internetState_; }
    int internetTestsRunning() const override { return runningTests_; }
    void setInternetState(int state);
    void setTunneledFlag(bool value);
    QString currentServerKey() const;

    // The internet test.
    QCoro::Task<> internetTest(bool force = false);
    QCoro::Task<Json> probeTestEntry(QString entry, std::function<void()> onSuccess = {});
    Json recordProbeResult(const QString& host, const std::function<void()>& onSuccess, qint64 startMs);
    void keepFastestProbe(const QList<Json>& results);
    bool internetTestEnabled() const { return internetTestEnabled_; }
    bool disconnectOnTestFailure() const { return disconnectOnTestFailure_; }
    const QStringList& internetTestEntries() const { return internetTestEntries_; }
    const Json& probeResults() const { return probeResults_; }

    // Network repair.
    QCoro::Task<> repairNetwork(std::shared_ptr<RepairView> view);
    QCoro::Task<int> repairStep(std::shared_ptr<RepairView> view, bool wasTunneled);
    QCoro::Task<bool> waitForNetwork();

    // The public address, learnt while the tunnel is down, with its 24-hour
    // IP metadata ("ip_meta_cache", read at construction).
    PublicAddress& publicAddress() { return *publicAddress_; }
    const PublicAddress& publicAddress() const { return *publicAddress_; }
    QString currentIp() const { return publicAddress_->currentIp(); }
    QString currentIsp() const { return publicAddress_->currentIsp(); }
    QString currentIspKeyword() const { return publicAddress_->currentIspKeyword(); }
    void resetIpInfo() { publicAddress_->resetIpInfo(); }
    // The one shared country detection; nothing while the tunnel is up.
    QCoro::Task<> detectCountryOnce(std::optional<std::chrono::milliseconds> timeout = std::nullopt)
    {
        return publicAddress_->detectCountryOnce(timeout);
    }
    QCoro::Task<> refreshIpInfo() { return publicAddress_->refreshIpInfo(); }

    // The last arguments of each call, and what the calls answered.
    const Json& tokenArgs() const { return tokenArgs_; }
    const Json& hiveArgs() const { return hiveArgs_; }
    const Json& forceRoutingArgs() const { return forceRoutingArgs_; }
    const Json& rulesArgs() const { return rulesArgs_; }
    QString tlsMode() const { return tlsMode_; }
    QString dnsMode();
    std::optional<QString> lastErrorCode() const { return lastErrorCode_; }
    std::optional<QString> accessCode() const { return accessCode_; }
    QString securityVersion() const { return securityVersion_; }
    QString deviceSignature() const { return deviceSignature_; }

    AsyncLock& channelLock() { return channelLock_; }
    AsyncLock& routingLock() { return routingLock_; }

    // The proxy directive of the internet test's requests in proxy mode.
    static QString localProxyRule() { return QStringLiteral("PROXY 127.0.0.1:9876"); }

Q_SIGNALS:
    void changed();

private:
    void notifyListeners() { Q_EMIT changed(); }
    std::optional<Json> configValue(const QString& key) const;
    std::shared_ptr<SettingsStore> settings() const;
    std::shared_ptr<AnalyticsService> analytics() const;
    bool analyticsHolds(const char* key) const;
    QCoro::Task<std::optional<Json>> callChannel(QString method, Json arguments = Json::object());
    bool rootViewExists() const { return services_.rootViewExists && services_.rootViewExists(); }
    QCoro::Task<> sleep(std::chrono::milliseconds span);
    QCoro::Task<QString> resolved(QString host);
    QCoro::Task<> sendHive(std::optional<Json> node);
    QCoro::Task<> applyHive(std::optional<Json> node);
    QCoro::Task<> sendForceRouting(QString state);
    QCoro::Task<> pollStatus(bool wanted);
    QCoro::Task<> internetTestRound(bool& reprobeSucceeded);
    QCoro::Task<> turnOffAfterFailedTest(QCoro::Task<> test);
    void notifyLaterWhileTesting();
    bool globalModeSetting();
    QString storedSplitFilter();

    const bool helperBackEnd_;
    VpnControllerServices services_;
    AsyncLock channelLock_;
    AsyncLock routingLock_;

    std::optional<QString> lastErrorCode_;
    std::optional<QString> accessCode_;
    QString securityVersion_;
    QString deviceSignature_;
    bool tunneled_ = false;
    int internetState_ = 0;
    int runningTests_ = 0;
    Json probeResults_ = Json::object();
    std::unique_ptr<PublicAddress> publicAddress_;
    Json tokenArgs_ = Json::object();
    Json hiveArgs_ = Json::object();
    Json forceRoutingArgs_ = Json::object();
    Json rulesArgs_ = Json::object();
    QString tlsMode_ = QStringLiteral("0");
    std::optional<bool> globalModeSetting_;
    std::optional<QString> dnsMode_;
    std::optional<bool> proxyPreferred_;
    std::optional<QString> splitFilterSetting_;
    bool reapplyPending_ = false;

    Json splitModeFlags_;
    Json routingModesConfig_;
    std::optional<Json> splitRouteRules_;

    QStringList internetTestEntries_;
    bool internetTestEnabled_ = false;
    bool disconnectOnTestFailure_ = false;
};

}  // namespace app
