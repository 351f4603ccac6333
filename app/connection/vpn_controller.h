#pragma once

#include "connection/async_lock.h"
#include "connection/hive_arguments.h"
#include "connection/internet_test.h"
#include "connection/public_address.h"
#include "connection/routing_choices.h"
#include "connection/vpn_back_end.h"
#include "foundation/json.h"
#include "foundation/host_channel.h"
#include "foundation/launch_params.h"
#include "foundation/vpn_control.h"

#include <QDateTime>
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
    // The start-up's progress (`StartupProgress::set`): "access" is asked at 24
    // and answered at 25. Without it no progress is told.
    std::function<void(double progress)> startupProgress;
    // The attributes that go with every analytics event and error report
    // (`reportedAttributes`) and the merge of new values into them
    // (`mergeConfigDefaults`): "connected", "global_mode" and "ip_metadata"
    // go there. Without them none is kept.
    std::function<const Json&()> reportedAttributes;
    std::function<void(const Json& entries)> mergeReportedAttributes;
    // The current time of stamps and deadlines; the system
    // clock without it.
    std::function<QDateTime()> now;
};

// Where the tunnel stands, as the controller last learnt it. Only
// `VpnController::setState` changes it.
enum class VpnState {
    // The tunnel is down, or its state not yet read from the back end.
    Down,
    // The tunnel is up; no address of the internet test has answered
    // through it yet.
    AwaitingInternet,
    // The tunnel is up and carries traffic: a test address answered
    // through it, or no internet test is configured.
    Online,
    // The tunnel is up but the internet test found no way out through it.
    Offline,
};

// The state's name in log lines ("down", "awaiting_internet", ...).
QString vpnStateName(VpnState state);

// The app's single VPN controller and the only caller of the VPN channel. It
// keeps the tunnel's state (`VpnState`) and the user's routing choice, and
// serialises its channel calls through two first-in-first-out locks:
// `channelLock` for "set_token", "set_hive", "on", "off" and
// "set_force_routing" (each whole sequence, status polling included),
// `routingLock` for the node switch and the routing apply. The routing lock
// is always taken before the channel lock, never the other way round. The
// internet test (`InternetTest`) and the routing choices (`RoutingChoices`)
// are its parts; the back end (`VpnBackEnd`) is fixed at construction. Runs
// on the UI thread; `changed` tells pages about changes they show,
// `stateChanged` about each change of state.
class VpnController final : public QObject, public VpnControl {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollInterval{500};
    static constexpr int pollRounds = 30;

    // The helper's back end when `helperBackEnd`, else the packet-tunnel extension's.
    VpnController(bool helperBackEnd, VpnControllerServices services);

    // Installs `onHostMessage` as the handler of calls from the host.
    void listenToHost();
    // The VPN channel the controller calls, whose host calls the home
    // screen's hooks answer too.
    const std::shared_ptr<HostChannel>& channel() const { return services_.channel; }

    // Channel operations.
    QCoro::Task<> pushToken();
    QCoro::Task<> setHive(std::optional<Json> node = std::nullopt);
    QCoro::Task<std::optional<QString>> turnOn(bool verified = false);
    QCoro::Task<> turnOff() override { return turnOff(true); }
    QCoro::Task<> turnOff(bool notify);
    QCoro::Task<> refreshStatus(bool notify, std::optional<bool> fallback, bool internetTest) override;
    QCoro::Task<> requestAccess() override;
    QCoro::Task<> readEngineProperties() override;
    QCoro::Task<std::optional<QString>> getTunnelVersion();
    QCoro::Task<HostReply> onHostMessage(QString method, Json arguments);
    // The node store's hook after its selection changed: on a back end that
    // follows the selection, while the tunnel is down, a new server (any of
    // the fields that feed "set_hive" differs, or one side has no node) is
    // sent at once.
    void onNodeSelectionChanged(const std::optional<Json>& replaced, const std::optional<Json>& selected);

    // Mode decisions.
    bool usesHelperBackEnd() const override { return backEnd_->isHelper(); }
    // The node record of the node store's selection; nothing without one.
    std::optional<Json> selectedNode() const
    {
        return services_.selectedNode ? services_.selectedNode() : std::nullopt;
    }
    bool isGlobalMode() { return routing_.isGlobalMode(); }
    bool usesProxyMode() { return routing_.usesProxyMode(); }
    // The user's proxy preference in force (setting "proxyPreferred", else false).
    bool proxyPreferred() { return routing_.proxyPreferred(); }
    QString routingKind() { return routing_.routingKind(); }
    QString routingModeKey() { return routing_.routingModeKey(); }
    // The routing modes offered, by key, in their order.
    Json routingModes() { return routing_.routingModes(); }
    const Json& splitModeFlags() const { return routing_.splitModeFlags(); }

    void setGlobalMode(bool value) { routing_.setGlobalMode(value); }
    void setSplitModeFilter(const QString& value) { routing_.setSplitModeFilter(value); }
    void setProxyPreferred(bool value) { routing_.setProxyPreferred(value); }

    // Remote configuration, applied whenever a configuration is.
    // "routing_modes" as text or map; a value that is not a JSON map leaves
    // the previous one.
    void setRoutingModesConfig(const Json& value) { routing_.setRoutingModesConfig(value); }
    void applySplitModeConfig() { routing_.applySplitModeConfig(); }
    // "internet_test_status"; while split routing is on and the tunnel is
    // down it also sends the rule text.
    void applyInternetTestConfig();

    // Routing.
    QCoro::Task<> applyGlobalModeLocked(bool reconnect = false);
    Json loadSplitRouteRules() { return routing_.loadSplitRouteRules(); }
    void saveSplitRouteRules() { routing_.saveSplitRouteRules(); }
    const Json& splitRouteRules() { return routing_.splitRouteRules(); }
    void setSplitRouteRules(Json rules) { routing_.setSplitRouteRules(std::move(rules)); }

    // The tunnel's state and the flags derived from it.
    VpnState state() const { return state_; }
    bool isTunneled() const override { return state_ != VpnState::Down; }
    bool isConnected() const override;
    // -1 failed, 0 not yet known (or down), 1 verified.
    int internetState() const override;
    int internetTestsRunning() const override { return internetTest_.running(); }
    bool disconnectOnTestFailure() const { return internetTest_.disconnectOnFailure(); }
    // The tunnel's state as the host reports it, outside the controller's
    // own calls ("vpn_helper_unavailable" and the like).
    void setTunneledFlag(bool value);

    // Network repair.
    QCoro::Task<> repairNetwork(std::shared_ptr<RepairView> view);
    QCoro::Task<bool> waitForNetwork();

    // The public address, learnt while the tunnel is down, with its 24-hour
    // IP metadata ("ip_meta_cache", read at construction).
    PublicAddress& publicAddress() { return *publicAddress_; }
    const PublicAddress& publicAddress() const { return *publicAddress_; }
    QString currentIp() const { return publicAddress_->currentIp(); }
    QString currentIsp() const { return publicAddress_->currentIsp(); }
    QString currentIspKeyword() const { return publicAddress_->currentIspKeyword(); }
    // The one shared country detection; nothing while the tunnel is up.
    QCoro::Task<> detectCountryOnce(std::optional<std::chrono::milliseconds> timeout = std::nullopt)
    {
        return publicAddress_->detectCountryOnce(timeout);
    }
    QCoro::Task<> refreshIpInfo() { return publicAddress_->refreshIpInfo(); }

    // What the engine answered.
    std::optional<QString> accessCode() const { return accessCode_; }
    QString securityVersion() const { return securityVersion_; }
    QString deviceSignature() const { return deviceSignature_; }

Q_SIGNALS:
    void changed();
    void stateChanged(app::VpnState state);

private:
    friend class VpnControllerTestPeer;

    // The one place the state changes: logs the transition and tells
    // `stateChanged` listeners. Nothing happens when `next` is the state.
    void setState(VpnState next);
    void setInternetState(int state);
    void reportInternetState(int state, int before);
    void notifyListeners() { Q_EMIT changed(); }
    std::optional<Json> configValue(const QString& key) const;
    std::shared_ptr<SettingsStore> settings() const;
    std::shared_ptr<AnalyticsService> analytics() const;
    bool analyticsHolds(const char* key) const;
    bool attributeReported(const char* key) const;
    void mergeReportedAttributes(const Json& entries) const;
    bool rootViewExists() const { return services_.rootViewExists && services_.rootViewExists(); }
    QCoro::Task<std::optional<Json>> callChannel(QString method, Json arguments = Json::object());
    QCoro::Task<> sleep(std::chrono::milliseconds span);
    QCoro::Task<QString> resolved(QString host);
    QCoro::Task<> sendHive(std::optional<Json> node);
    QCoro::Task<> applyHive(std::optional<Json> node);
    QCoro::Task<> sendForceRouting(QString state);
    QCoro::Task<> pushRoutingRules();
    QCoro::Task<> pollStatus(bool wanted);
    QCoro::Task<> turnOffAfterFailedTest(QCoro::Task<> test);
    QCoro::Task<std::optional<QString>> readTunnelProperty(QString key);
    QCoro::Task<int> repairStep(std::shared_ptr<RepairView> view, bool wasTunneled);
    QString currentServerKey() const;
    InternetTestHooks internetTestHooks();
    RoutingChoicesServices routingServices();

    const std::unique_ptr<VpnBackEnd> backEnd_;
    VpnControllerServices services_;
    AsyncLock channelLock_;
    AsyncLock routingLock_;
    VpnState state_ = VpnState::Down;
    RoutingChoices routing_;
    InternetTest internetTest_;
    std::unique_ptr<PublicAddress> publicAddress_;

    std::optional<QString> lastErrorCode_;
    std::optional<QString> accessCode_;
    QString securityVersion_;
    QString deviceSignature_;
    Json tokenArgs_ = Json::object();
    Json hiveArgs_ = Json::object();
    Json forceRoutingArgs_ = Json::object();
    Json rulesArgs_ = Json::object();
    QString tlsMode_ = QStringLiteral("0");
    bool reapplyPending_ = false;
};

}  // namespace app
