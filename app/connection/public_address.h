#pragma once

// The machine's public address as the app learns it while the tunnel is
// down: the IP (STUN first, then a public echo service), its country (a
// public IP-to-country service, else a public IP-information service) and
// the internet provider behind it (the backend's ISP look-up). The values
// feed the node list request, the node probe and the region test; they are
// kept per IP for 24 hours in the setting "ip_meta_cache", of which only the
// current IP's entry survives a restart. Owned by `VpnController`, which
// lives for the whole run; everything runs on the UI thread.

#include "backend/api_result.h"
#include "connection/first_of.h"
#include "connection/stun_client.h"
#include "foundation/json.h"
#include "foundation/launch_params.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app {

// What the public address reaches of the backend client and of the app.
// Empty members do without: no request answers, no report goes out, no
// country is handed on.
struct PublicAddressServices {
    // The three public services; empty ones take the built-in addresses.
    QString ipEchoService;
    QString ipCountryService;
    QString ipInfoService;
    // One GET of a complete address without signature or common fields, with
    // the client's retries and the given time-out (the client's 30 s when
    // none): the client's result.
    std::function<QCoro::Task<ApiResult>(QString url, std::optional<std::chrono::milliseconds> timeout)> getPublic;
    // One backend request of a path with parameters: the client's result.
    std::function<QCoro::Task<ApiResult>(QString path, Json params)> request;
    // The locale model that an error answer of `request` without a message
    // is told in (the client's); none leaves the text as its key.
    RequestLocale locale;
    // The remote error report (`remoteLogEvent`).
    std::function<void(const Json&)> remoteLogEvent;
    // Where a detected country goes (the country selection's `setCountry`).
    std::function<void(const QString&)> setCountry;
};

// What the public address reads of its owner.
class SettingsStore;

struct PublicAddressContext {
    std::function<bool()> tunneled;
    // The settings store once it is ready ("ip_meta_cache" lives there).
    std::function<std::shared_ptr<SettingsStore>()> settings;
    std::shared_ptr<DelayTimer> timer;
    std::function<std::optional<Json>(const QString&)> configValue;
    std::function<QCoro::Task<QStringList>(QString host)> lookUpHost;
    StunRandom random = systemStunRandom();
    // The current time of the metadata's stamps.
    std::function<QDateTime()> now;
    // The merge into the reported attributes ("ip_metadata" goes there).
    std::function<void(const Json& entries)> mergeReportedAttributes;
};

// An operation that any number of coroutines may wait for. Each waiter
// goes on from the event loop once it completes, never inside `complete`,
// so two completions in one turn cannot resume a waiter twice.
class Completion {
public:
    static std::shared_ptr<Completion> completed();

    void complete();
    bool isComplete() const { return complete_; }

    struct Done {
        Completion& completion;
        bool await_ready() const noexcept { return completion.complete_; }
        void await_suspend(std::coroutine_handle<> waiter) { completion.waiters_.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Done done() { return Done{*this}; }

private:
    bool complete_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

class PublicAddress final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::hours freshness{24};

    PublicAddress(PublicAddressContext context, PublicAddressServices services);

    // The effective values: the current one, else the last known one.
    QString currentIp() const { return !publicIp_.isEmpty() ? publicIp_ : lastIp_; }
    QString currentIsp() const { return !ispName_.isEmpty() ? ispName_ : lastIsp_; }
    QString currentIspKeyword() const { return !ispKeyword_.isEmpty() ? ispKeyword_ : lastIspKeyword_; }
    QString publicIp() const { return publicIp_; }
    QString ispName() const { return ispName_; }
    QString ispKeyword() const { return ispKeyword_; }
    QString lastIp() const { return lastIp_; }
    QString lastIsp() const { return lastIsp_; }
    QString lastIspKeyword() const { return lastIspKeyword_; }

    // Empties the current IP, provider and keyword (the last known ones
    // stay) and forgets the ISP look-up.
    void resetIpInfo();

    // The country detection: one shared at a time. `detectCountryOnce` does
    // nothing while the tunnel is up, waits for the pending detection when
    // there is one, and otherwise runs one without retries.
    QCoro::Task<> detectCountryOnce(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // The same with the choice of retries: the detection that the
    // connectivity listener runs with retries on goes through here.
    QCoro::Task<> detectCountryShared(bool retry, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    bool detectionPending() const { return bool(detection_); }
    QCoro::Task<> detectCountry(bool retry, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // (country, IP), either possibly empty.
    QCoro::Task<std::pair<QString, QString>>
    lookupPublicIpAndCountry(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<QString> stunPublicIp();
    QCoro::Task<QString> fetchPublicIp(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<QString> fetchCountryOfIp(QString ip, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // {"ip": ..., "country": ...}, or an empty map after a failure.
    QCoro::Task<Json> fetchIpInfo(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // The provider values of the current IP brought up to date.
    QCoro::Task<> refreshIpInfo();
    // Only while the tunnel is down.
    QCoro::Task<> setCurrentIp(QString ip);
    // Never raises; a failure changes nothing.
    QCoro::Task<> lookupIsp(QString ip);

    // The 24-hour IP metadata: in memory by IP; "ip_meta_cache" holds the
    // entry of one IP with its stamps as milliseconds since the epoch.
    // Does nothing until the settings store is ready; the first use after
    // that loads it (`loadIpMetaCacheOnce`).
    void loadIpMetaCache();
    void loadIpMetaCacheOnce();
    void saveIpMetaCache(const QString& ip = QString()) const;
    const Json& ipMetaCache() const { return ipMetaCache_; }
    void cacheCountry(const QString& ip, const QString& country);
    std::optional<QString> cachedCountry(const QString& ip) const;
    bool isFresh(const QString& ip, const char* stampKey) const;

    // The diagnostic of a failed public request, by the "new_relic_log_events" switches.
    void reportIpServiceError(const QString& address, const ApiError& error) const;

Q_SIGNALS:
    // A country detection started by `detectCountryOnce` ended.
    void detectionFinished();

private:
    QCoro::Task<> runSharedDetection(bool retry, std::optional<std::chrono::milliseconds> timeout,
                                     std::shared_ptr<Completion> detection);
    QCoro::Task<> runIspLookup(QString ip, std::shared_ptr<Completion> lookup);
    // The answer's data of one public request; nothing after a failure,
    // which goes to the error report.
    QCoro::Task<std::optional<Json>> publicData(QString url, std::optional<std::chrono::milliseconds> timeout);
    void setIsp(const QString& name, const QString& keyword);
    bool tunneled() const { return context_.tunneled && context_.tunneled(); }
    qint64 nowMs() const;
    std::optional<Json> configValue(const QString& key) const;

    PublicAddressContext context_;
    PublicAddressServices services_;
    QString publicIp_;
    QString lastIp_;
    QString ispName_;
    QString lastIsp_;
    QString ispKeyword_;
    QString lastIspKeyword_;
    std::shared_ptr<Completion> ispLookup_;
    std::shared_ptr<Completion> detection_;
    Json ipMetaCache_ = Json::object();
    bool metaCacheLoaded_ = false;
};

// An address text in its canonical form; empty for anything that is not a
// plain IPv4 or IPv6 address (a scoped address included).
QString checkedIp(const QString& text);
// A country code: two ASCII letters, upper-cased; empty for anything else.
QString checkedCountry(const QString& text);

}  // namespace app
