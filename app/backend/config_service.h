#pragma once

#include "foundation/app_context.h"
#include "backend/api_client.h"
#include "backend/host_lists.h"
#include "backend/remote_config.h"
#include "foundation/json.h"
#include "foundation/start_detached.h"

#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class SecureSettings;

// The options of one configuration refresh; each caller sets its own.
struct RefreshConfigOptions {
    bool useServerStamp = false;
    // Unset: the saved copy is used when no host is confirmed usable.
    std::optional<bool> useSavedCopyOnError;
    bool reapplyCached = false;
    std::optional<std::chrono::milliseconds> minInterval;
    std::optional<QString> host;
    bool waitForNotifications = false;
    QString state;
    std::optional<std::chrono::milliseconds> timeout;
};

// The work of other subsystems that an applied configuration starts or
// feeds. Every hook is optional: one left empty is skipped, so the service
// runs before those subsystems exist. All hooks run on the UI thread.
struct ConfigHooks {
    // The run's context: its language picks the configuration fetched, its
    // channel the channel patterns' values.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    // The settings store once it is ready (the time of the next refresh is
    // kept there); nothing before, or when left empty.
    std::function<std::shared_ptr<SettingsStore>()> settings;
    // Where the saved copy of the configuration, the remote log token and
    // the configured host lists are kept; none: nothing is kept or read there.
    std::shared_ptr<SecureSettings> secure;
    // Whether the app has a mounted navigator context (the loads of a
    // language need one).
    std::function<bool()> hasNavigatorContext;
    // Whether the app is in the foreground (the request's "active").
    std::function<bool()> isActive;
    // The signed-in user's token, "" when nobody is signed in.
    std::function<QString()> userToken;
    // True in the process of the background refresh task.
    std::function<bool()> runningInBackground;

    // The refresh interval in whole minutes, as each applied configuration
    // gives it, for headless runs and what schedules them.
    std::function<void(int minutes)> setUpdateInterval;

    std::function<void(const RemoteConfig&)> applySplitModeConfig;
    std::function<void(const RemoteConfig&)> applyInternetTestConfig;
    std::function<void(const RemoteConfig&)> applyRemoteMenus;

    std::function<void()> fetchInAppMessages;
    std::function<void(const QString& language, std::optional<std::chrono::milliseconds> timeout)> loadTranslations;
    // Resolves with whether new advertisement items arrived.
    std::function<QCoro::Task<bool>(const QString& language, std::optional<std::chrono::milliseconds> timeout)> loadAds;
    std::function<void(const QString& language)> loadRegions;
    std::function<void(const QString& language)> loadTours;
    // The locale model tells its listeners.
    std::function<void()> notifyLocaleListeners;
    // The pages that read the configuration are told it changed, once the
    // applied configuration is in force.
    std::function<void()> notifyConfigChanged;

    std::function<QCoro::Task<>(const std::optional<QString>& notificationList)> scheduleNotifications;
    std::function<void()> clearShownAdUnits;
    // Without effect in this client: no remote log is sent anywhere.
    std::function<void(const QString& token)> setRemoteLogToken;
};

// How a refresh ended: no error on success, else the error that stopped it.
struct RefreshOutcome {
    std::exception_ptr error;
    bool succeeded() const { return !error; }
};

// The ready-made split rules offered before any configuration names its
// own: "Google", "YouTube" and "Facebook", each matching its domains by
// "contains", without a logo.
Json builtInPopularSites();

// The values the service derives from the configuration; each keeps its
// previous value when the configured one cannot be used.
struct ConfigDerivedValues {
    QString apiVersion = QStringLiteral("3");
    bool storeReviewMode = false;
    Json routingModesConfig = Json::object();
    bool nodeRegionMasking = false;
    QString anonymousStartPage = QStringLiteral("login");
    bool couponsEnabled = false;
    QString officialWebDomain;
    int popupDisplayLimit = 3;
    Json popularSites = builtInPopularSites();
    Json remoteLogEventMap = Json::object();
    std::optional<qint64> sessionTimeoutMinutes;
};

// The owner of the remote configuration: fetches it per language, saves the
// last response as the secure "serverConfig", applies it key by key and
// refreshes it on its 60-second timer. Runs on the UI thread.
class ConfigService final : public QObject {
    Q_OBJECT

public:
    ConfigService(std::shared_ptr<ApiClient> client, std::shared_ptr<HostLists> hostLists, ConfigHooks hooks = {},
                  QObject* parent = nullptr);

    // Never throws: a failure comes back in the outcome.
    QCoro::Task<RefreshOutcome> refreshConfig(RefreshConfigOptions options = {});

    // Starts `refreshConfig` without waiting for it; a failure is logged.
    void startRefresh(RefreshConfigOptions options);

    // The configuration response; throws ApiException or MessageException.
    QCoro::Task<Json> fetchConfig(QString host, std::optional<bool> useSavedCopy, QString state,
                                  std::optional<std::chrono::milliseconds> timeout, QString token);

    // Applies `response` for `language` at once; with `waitForNotifications`
    // gives the notification scheduling to wait for.
    std::optional<QCoro::Task<>> applyConfig(const Json& response, const QString& language, bool waitForNotifications,
                                             std::optional<std::chrono::milliseconds> timeout);

    void applyHubLists();
    void applyUpdateInterval();
    void applyRemoteLogConfig();
    void applySessionTimeout();
    void startConfigRefreshTimer();

    const RemoteConfig& config() const { return config_; }
    // A configuration value as the API client reads it: its text, or nothing.
    std::optional<Json> configValue(const QString& key) const;
    const ConfigDerivedValues& derived() const { return derived_; }
    // Keeps a fetched logo on the popular site named `name` (exactly); a site
    // no longer in the list (a later configuration replaced it) takes none.
    void setPopularSiteLogo(const QString& name, const QString& logo);
    const Json& appUpdateSettings() const { return appUpdateSettings_; }
    void setUpdating(bool updating);
    const QHash<QString, Json>& configByLanguage() const { return configByLanguage_; }
    std::optional<int> updateIntervalMinutes() const { return updateIntervalMinutes_; }
    bool refreshTimerActive() const { return refreshTimer_.isActive(); }
    int refreshTimerInterval() const { return refreshTimer_.interval(); }

    // Makes the cached response of `language` current (a language switch).
    bool applyCachedLanguage(const QString& language);

    // The configured regular expression of `key`, compiled and checked; one
    // that does not compile leaves the last usable one (else `fallback`) in
    // force and is logged once.
    QRegularExpression configRegex(const QString& key, const QString& fallback) const;
    // Whether `text` matches "invalid_input_regex" (by default "[#&;]").
    bool containsInvalidInput(const QString& text) const;
    // "ads_cache_attempts" (4 when missing or not an integer).
    int adsCacheAttempts() const;
    // "bookmark_default" as a list (empty when missing or not a list).
    Json bookmarkDefault() const;

    // One tick of the refresh timer; public for tests, which drive time by hand.
    void onRefreshTick();

Q_SIGNALS:
    // A configuration was applied.
    void applied();

private:
    void applyDerivedValues();
    void applyRoutingModes();
    void applyChannelPatterns();
    void applyPopularSites();
    void applyHubList(const QString& key, const QString& secureKey, QStringList (HostLists::*read)() const,
                      void (HostLists::*write)(const QStringList&), bool sortByProbe);
    void startLanguageLoads(const QString& language, std::optional<std::chrono::milliseconds> timeout);

    std::shared_ptr<ApiClient> client_;
    std::shared_ptr<HostLists> hostLists_;
    ConfigHooks hooks_;
    RemoteConfig config_;
    ConfigDerivedValues derived_;
    Json appUpdateSettings_ = Json{{"isUpdating", false}};
    QHash<QString, Json> configByLanguage_;
    std::optional<int> updateIntervalMinutes_;
    QTimer refreshTimer_;
    // Per key the last pattern that compiled; and the bad patterns already logged.
    mutable QHash<QString, QRegularExpression> usableRegexes_;
    mutable QSet<QString> loggedBadPatterns_;
};

}  // namespace app
