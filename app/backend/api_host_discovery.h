#pragma once

#include "foundation/app_context.h"
#include "backend/api_result.h"
#include "backend/api_hosts.h"
#include "backend/host_lists.h"
#include "foundation/clock.h"
#include "foundation/json.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app {

class AnalyticsService;
class ApiClient;
class DelayTimer;
class SecureSettings;
class SettingsStore;
class HostRetryTimer;

// The built-in candidates of host discovery, from the provider configuration:
// the hub hosts of a channel, the ten default hosts, the five fallback-document URLs.
struct BuiltInHosts {
    QMap<QString, QStringList> channelHubHosts;
    QStringList defaultHubHosts;
    QStringList defaultNeedleUrls;

    static BuiltInHosts fromProviderConfig();
};

// The latest heartbeat of one host.
struct ProbeRecord {
    QDateTime start;
    // Milliseconds from the start to the answer; 0 until answered.
    qint64 duration = 0;
    // 0 pending, 1 answered and usable, -1 answered with a failure.
    int status = 0;
    // "kiv" for a message-transport host, else "http".
    QString protocol;
    // Which heartbeat started the record: overlapping heartbeats of one host
    // may carry the same clock time, so the start alone cannot tell them apart.
    std::uint64_t heartbeat = 0;

    Json toJson() const;
};

// The probe records in the order in which hosts were first probed.
using ProbeTable = std::vector<std::pair<QString, ProbeRecord>>;

// What a heartbeat delivers: the ping's data (with "mark") on success, a
// failure map {"host", "error"...} without "mark", or no value when the
// heartbeat itself broke.
using HeartbeatResult = std::optional<Json>;
using PendingHeartbeats = std::vector<QCoro::Task<HeartbeatResult>>;

// Keeps the one current API host, probes hosts with heartbeats and, when the
// current host is unusable, searches the five sources of candidates in their
// fixed order ("hub domains", "hub needles", "channel default app hub
// domains", "default app hub domains", "default app needles") until a host
// answers; while a host is healthy it sends the hub report, whose reply
// replaces the hub and fallback-document lists. It is also the host state
// that the configuration changes (`HostLists`). One instance for the
// process, used on the UI thread only; runs may overlap.
class ApiHostDiscovery final : public ApiHosts, public HostLists {
public:
    using OnHealthy = std::function<void()>;
    using OnFailed = std::function<void(const std::vector<Json>&)>;

    struct Dependencies {
        // The run's context: the channel picks the channel's hub hosts, the
        // device's model and system version go into the hub report.
        std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
        // A value of the remote configuration, nothing when absent.
        std::function<std::optional<Json>(const QString&)> configValue;
        BuiltInHosts builtIn = BuiltInHosts::fromProviderConfig();
        // The VPN controller's tunneled flag; a ping's country is applied
        // only while the tunnel is down.
        std::function<bool()> tunneled;
        // Country selection's `setCountry`.
        std::function<void(const QString&)> applyCountry;
        // The signed-in user's token, empty without one.
        std::function<QString()> userToken;
        // The advertisement feature's map of ad units whose loading failed.
        std::function<Json()> failedAdUnitIds;
        // The remote error log; it sends nothing in this system.
        std::function<void(const Json&)> remoteLogEvent;
        // The host re-check the retry timer runs silently; without one the
        // timer clears `hostHealthy` and runs `discover`.
        std::function<QCoro::Task<>()> recheckApiHosts;
        // The settings store (the pinned "host", the stored host lists) and
        // the analytics service once they are ready; nothing before, or when
        // left empty.
        std::function<std::shared_ptr<SettingsStore>()> settings;
        std::function<std::shared_ptr<AnalyticsService>()> analytics;
        // Where the stored host lists are kept; none: they are neither kept
        // nor read there.
        std::shared_ptr<SecureSettings> secure;
        // The locale model a failed probe's missing message is told in.
        RequestLocale locale;
        // The time of probe records and of the discovery's minimum interval.
        const Clock* clock = &systemClock();
    };

    // A source's time limit, and the limit of every heartbeat and fallback
    // fetch while a host is healthy or when no limit is given.
    static constexpr std::chrono::milliseconds sourceTimeLimit{30'000};
    static constexpr std::chrono::milliseconds healthyTimeLimit{60'000};
    static constexpr std::chrono::milliseconds retryPeriod{60'000};

    ApiHostDiscovery();
    explicit ApiHostDiscovery(Dependencies dependencies);

    // The client that sends heartbeats, hub reports and fallback fetches; it
    // reads its hosts from this object, so it is set once both exist.
    void setClient(ApiClient* client) { client_ = client; }

    // What the API client reads and sets.
    QString currentHost() const override { return currentHost_; }
    QString currentTransport() const override { return transportFor(currentHost_); }
    QStringList hubHosts() const override;
    bool hostHealthy() const override { return hostHealthy_; }
    bool preferMessageTransport() const override { return preferMessageTransport_; }
    void setPreferMessageTransport() override { preferMessageTransport_ = true; }
    std::optional<QString> fastestMessageHost() const override;
    void setCurrentHost(const QString& host) override;
    QString transportFor(const QString& host) const override;

    // The re-check and the diagnostics page set and clear the healthy flag.
    void setHostHealthy(bool healthy) { hostHealthy_ = healthy; }
    bool currentIsHubHost() const { return currentIsHubHost_; }
    // Recomputes `currentIsHubHost` for `host` (default the current host) and
    // the analytics default parameter "test_hub".
    void reportTestHub(std::optional<QString> host = std::nullopt);

    const ProbeTable& probeTable() const { return probeTable_; }
    std::optional<ProbeRecord> probeOf(const QString& host) const;
    // Sets a host's record as a heartbeat would; tests arrange tables with it.
    void recordProbe(const QString& host, ProbeRecord record);

    QStringList needleUrls() const;

    // What the configuration reads and sets. The API version it applies
    // decides the transport of HTTPS hosts from then on; until it sets one,
    // the configuration value "api_version" does.
    void setApiVersion(const QString& version) override { apiVersion_ = version; }
    QStringList storedHubHosts() const override { return storedHubHosts_; }
    // The configuration persists the lists itself.
    void setStoredHubHosts(const QStringList& hosts) override { storedHubHosts_ = hosts; }
    QStringList storedNeedleUrls() const override { return storedNeedleUrls_; }
    void setStoredNeedleUrls(const QStringList& urls) override { storedNeedleUrls_ = urls; }
    // The configuration's "hub_domains" and "hub_needles": entries not yet
    // stored are appended and the list is persisted.
    void addStoredHubHosts(const QStringList& hosts);
    void addStoredNeedleUrls(const QStringList& urls);
    // Reads "hostList" and "needleList" from the secure settings, falling back
    // to the settings store; a non-empty list replaces the stored one.
    QCoro::Task<> loadStoredHostLists();

    // One heartbeat; never raises. `onResult` receives the result first.
    QCoro::Task<HeartbeatResult> checkHost(QString host, std::function<void(const Json&)> onResult = {},
                                           std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
    // Heartbeats of `hosts` (default the hub hosts) at once; the first usable
    // answer becomes current (under `preferMessageTransport` the first
    // message-transport answer, or the first HTTPS answer once the host at the
    // last position has answered). The results are pending, in list order.
    PendingHeartbeats checkHosts(OnHealthy onHealthy, bool keepPinned, std::optional<QStringList> hosts = std::nullopt,
                                 bool acceptWhenHealthy = true,
                                 std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
    // One discovery run over the five sources; see the class comment.
    QCoro::Task<> discover(OnHealthy onHealthy, bool keepPinned = false,
                           std::optional<std::chrono::milliseconds> minimumInterval = std::nullopt,
                           OnFailed onFailed = {});

    // The host lists of one fallback document; never raises.
    QCoro::Task<QStringList> fetchFallbackDocument(QString url,
                                                   std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
    // Fetches the documents at once and probes each one's new hosts as soon
    // as it arrives; `tried` is shared by the documents of the call.
    QCoro::Task<PendingHeartbeats> fetchFallbackHosts(QStringList urls, OnHealthy onHealthy, bool keepPinned,
                                                      std::shared_ptr<QSet<QString>> tried,
                                                      std::optional<std::chrono::milliseconds> timeLimit);

    // Posts the report with the device fields; the reply's data, or raises.
    QCoro::Task<Json> sendHubReport(Json report);

    std::optional<QString> fastestHost() const;
    std::optional<QString> fastestHttpHost();
    // Status 1 first, then pending or unprobed, then -1; by duration within
    // the same answered status. Stable: equal hosts keep their order.
    void sortHostsByProbe(QStringList& hosts) const override;

    // A discovery run gated by "domain_check_period" minutes.
    QCoro::Task<> scheduleCheck();
    // Starts `owner`'s 60 s timer while no host is healthy.
    void startRetryTimer(HostRetryTimer& owner);
    // Runs the host re-check the retry timer uses.
    QCoro::Task<> recheck();

    // Completes once the work that runs on after a run ended (the probe of
    // reported hubs, the pinned host's last heartbeat) has finished.
    QCoro::Task<> backgroundWorkDone();

private:
    struct Run;

    std::optional<Json> config(const QString& key) const;
    bool configFlag(const QString& key) const;
    std::optional<QString> pinnedHost() const;
    std::shared_ptr<SettingsStore> settingsStore() const;
    std::shared_ptr<AnalyticsService> analyticsService() const;
    std::chrono::milliseconds heartbeatLimit(std::optional<std::chrono::milliseconds> given) const;
    ProbeRecord* probeRecord(const QString& host);
    QStringList& workingHubHosts() const;
    QStringList& workingNeedleUrls() const;
    void persistStoredHubHosts();
    void persistStoredNeedleUrls();
    void remoteLog(Json event) const;
    void logAnalytics(const QString& name, Json parameters) const;
    void mergeDefaultParameters(Json parameters) const;
    std::optional<QString> fastestAmong(const std::function<bool(const QString&, const ProbeRecord&)>& qualifies) const;

    QCoro::Task<> runSource(std::shared_ptr<Run> run, int source);
    QCoro::Task<> processHubReply(Json reply, std::shared_ptr<Run> run);
    QCoro::Task<> probeReportedHubs(QStringList reported, bool keepPinned, std::shared_ptr<Run> run);
    QCoro::Task<> checkPinnedAfterFailure(QString pinned);
    Json hubReport(const Run& run) const;
    void keepInBackground(QCoro::Task<> task);

    Dependencies dependencies_;
    ApiClient* client_ = nullptr;

    QString currentHost_;
    bool hostHealthy_ = false;
    bool currentIsHubHost_ = false;
    bool preferMessageTransport_ = false;
    ProbeTable probeTable_;
    std::uint64_t heartbeats_ = 0;
    // The working lists, copied from the stored ones at their first use.
    mutable std::optional<QStringList> hubHosts_;
    QStringList storedHubHosts_;
    mutable std::optional<QStringList> needleUrls_;
    QStringList storedNeedleUrls_;
    std::optional<QString> apiVersion_;
    std::optional<QDateTime> lastDiscoveryStart_;
    std::optional<QString> cachedHttpHost_;
    std::vector<QCoro::Task<>> background_;
};

// The failures reduced to at most two representatives (time-outs or HTTP
// client errors first, then TLS and socket errors or the rest), each with
// the sizes of the groups it stands for appended to its "message".
std::vector<Json> groupFailures(const std::vector<Json>& errors);

// The retry timer the app shell's state holds: one periodic timer at a time.
// A cancelled or replaced timer's loop finds its generation outdated at its
// next tick and ends; the loop shares the state, so the owner may go first.
class HostRetryTimer {
public:
    explicit HostRetryTimer(DelayTimer& timer) : timer_(timer) {}
    ~HostRetryTimer() { cancel(); }

    bool running() const { return state_->running; }
    void cancel()
    {
        ++state_->generation;
        state_->running = false;
    }

private:
    friend class ApiHostDiscovery;
    struct State {
        std::uint64_t generation = 0;
        bool running = false;
    };
    void start(ApiHostDiscovery& discovery);
    static QCoro::Task<> tick(DelayTimer& timer, ApiHostDiscovery& discovery, std::shared_ptr<State> state,
                              std::uint64_t generation);

    DelayTimer& timer_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace app
