/*
 * Finds an API host that answers and makes it the current one. A run goes through the host sources
 * in a fixed order, starts the heartbeats of a source together and waits for them; a healthy host
 * ends the run after the failures have been reported to the hub and the lists in its reply
 * adopted. The heartbeats, the hub reply and the background probes share the current host, the
 * healthy flag and the probe table. Working lists serve the session and stored lists are
 * persisted; since the working ones are copied from the stored ones on first use, loading has to
 * come before that.
 */
#include "backend/api_host_discovery.h"

#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/api_result.h"
#include "backend/config_service.h"
#include "backend/fallback_document.h"
#include "foundation/log_redaction.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/clock.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/secure_settings.h"
#include "foundation/settings_store.h"
#include "foundation/value_helpers.h"
#include "provider_hosts.h"

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

using std::chrono::milliseconds;

const QString kivProtocol = QStringLiteral("kiv");
const QString hostListKey = QStringLiteral("hostList");
const QString needleListKey = QStringLiteral("needleList");

// The sources of candidate hosts, in the order a run tries them.
enum Source { hubDomains = 1, hubNeedles, channelHubDomains, defaultHubDomains, defaultNeedles };

QString sourceName(int source)
{
    switch (source) {
    case hubDomains:
        return QStringLiteral("hub domains");
    case hubNeedles:
        return QStringLiteral("hub needles");
    case channelHubDomains:
        return QStringLiteral("channel default app hub domains");
    case defaultHubDomains:
        return QStringLiteral("default app hub domains");
    default:
        return QStringLiteral("default app needles");
    }
}

// The last source has no limit of its own, and heartbeatLimit then substitutes healthyTimeLimit.
std::optional<milliseconds> sourceLimit(int source)
{
    if (source == defaultNeedles)
        return std::nullopt;
    return ApiHostDiscovery::sourceTimeLimit;
}

// The missing mark decides, not the presence of an error entry: a well-formed reply without it is
// a failure too. A value that is no object is not counted here, but checkHost has already turned
// such a reply into an object with a host.
bool isFailure(const Json& result)
{
    return result.is_object() && !result.contains("mark");
}

// An empty text means the failure can't be tied to a host; runSource and probeReportedHubs drop
// such entries.
QString hostOf(const Json& failure)
{
    const Json host = failure.is_object() ? failure.value("host", Json()) : Json();
    return host.is_string() ? textOf(host) : QString();
}

// The texts of a reply list: no value gives the empty text, empty texts and
// repeats are dropped, the first of each kept.
QStringList distinctTexts(const Json& value)
{
    QStringList texts;
    if (!value.is_array())
        return texts;
    for (const Json& element : value) {
        const QString text = element.is_null() ? QString() : textOf(element);
        if (!text.isEmpty() && !texts.contains(text))
            texts.append(text);
    }
    return texts;
}

// The result refers either into the failure passed in, which must outlive it, or to a static empty
// map, so callers can look up keys without checking for absence first.
const Json& errorMapOf(const Json& failure)
{
    static const Json none = Json::object();
    if (!failure.is_object() || !failure.contains("error") || !failure["error"].is_object())
        return none;
    return failure["error"];
}

// The name of the kind of a failure's underlying error, for the hub report.
QString errorKind(const Json& failure)
{
    const Json& error = errorMapOf(failure);
    if (error.empty())
        return QString();
    switch (ApiResult::errorOf(error).kind) {
    case ApiFailure::Timeout:
        return QStringLiteral("TimeoutException");
    case ApiFailure::Connection:
    case ApiFailure::ConnectionTimeout:
        return QStringLiteral("ClientException");
    case ApiFailure::Tls:
        return QStringLiteral("HandshakeException");
    case ApiFailure::MessageTransport:
    case ApiFailure::MessageTransportTimeout:
        return QStringLiteral("KIVException");
    case ApiFailure::Server:
    case ApiFailure::Other:
        break;
    }
    return QStringLiteral("Exception");
}

QString errorText(const Json& error, const char* key)
{
    return error.contains(key) ? textOf(error[key]) : QString();
}

QString compactList(const QStringList& list)
{
    return toQString(toJson(list).dump());
}

}  // namespace

// The state of one discovery run; shared with the work that outlives it.
struct ApiHostDiscovery::Run {
    OnHealthy onHealthy;
    bool keepPinned = false;
    // Failure results in order, each once.
    std::vector<Json> failures;
    // Results awaited so far, reduced after each source to failures that name a host. It is
    // carried on from source to source and, unlike failures, may hold equal entries; groupFailures
    // counts these.
    std::vector<Json> errors;
    // Set once a needle source has got as far as its fetch, so that the last source can leave out
    // URLs that were already fetched.
    bool needleSourceTried = false;
    bool ended = false;

    QSet<QString> failedHosts() const
    {
        QSet<QString> hosts;
        for (const Json& failure : failures)
            hosts.insert(hostOf(failure));
        return hosts;
    }
    // Entries are compared as whole JSON values, so one host that failed in two different ways is
    // kept twice.
    void addFailures(const std::vector<Json>& found)
    {
        for (const Json& failure : found)
            if (std::find(failures.begin(), failures.end(), failure) == failures.end())
                failures.push_back(failure);
    }
};

BuiltInHosts BuiltInHosts::fromProviderConfig()
{
    BuiltInHosts hosts;
    for (const char* host : config::defaultHubHosts)
        hosts.defaultHubHosts.append(QString::fromUtf8(host));
    for (const char* url : config::defaultNeedleUrls)
        hosts.defaultNeedleUrls.append(QString::fromUtf8(url));
    // A channel may occur in several pairs: the index creates its list on first sight and later
    // pairs append, so (a, x) and (a, y) give a the list x, y.
    for (const auto& [channel, host] : config::channelHubHosts)
        hosts.channelHubHosts[QString::fromUtf8(channel)].append(QString::fromUtf8(host));
    return hosts;
}

Json ProbeRecord::toJson() const
{
    return Json{{"start", start.toMSecsSinceEpoch()},
                {"duration", duration},
                {"status", status},
                {"protocol", protocol.toStdString()}};
}

ApiHostDiscovery::ApiHostDiscovery() : ApiHostDiscovery(Dependencies{}) {}

ApiHostDiscovery::ApiHostDiscovery(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::optional<Json> ApiHostDiscovery::config(const QString& key) const
{
    return dependencies_.configValue ? dependencies_.configValue(key) : std::nullopt;
}

std::shared_ptr<SettingsStore> ApiHostDiscovery::settingsStore() const
{
    return dependencies_.settings ? dependencies_.settings() : nullptr;
}

std::shared_ptr<AnalyticsService> ApiHostDiscovery::analyticsService() const
{
    return dependencies_.analytics ? dependencies_.analytics() : nullptr;
}

// An absent value counts as true, so a reporting flag is on until the configuration turns it off.
bool ApiHostDiscovery::configFlag(const QString& key) const
{
    const std::optional<Json> value = config(key);
    return !value || parseFlag(value);
}

std::optional<QString> ApiHostDiscovery::pinnedHost() const
{
    const auto settings = settingsStore();
    const std::optional<QString> pinned = settings ? settings->getString(QStringLiteral("host")) : std::nullopt;
    if (pinned && pinned->isEmpty())
        return std::nullopt;
    return pinned;
}

// An empty host or one starting with "http" gets an API version: the override in apiVersion_
// first, then the configured value, then "3". Other host strings use the kiv transport, so the
// prefix alone decides.
QString ApiHostDiscovery::transportFor(const QString& host) const
{
    if (host.isEmpty() || host.startsWith(QLatin1String("http"))) {
        if (apiVersion_)
            return *apiVersion_;
        const std::optional<Json> version = config(QStringLiteral("api_version"));
        const QString text = version ? textOf(*version) : QString();
        return text.isEmpty() ? QStringLiteral("3") : text;
    }
    return kivProtocol;
}

// The copy is made once, on first use. Later changes to the stored list don't reach it, and
// callers append through the returned reference without touching what is persisted.
QStringList& ApiHostDiscovery::workingHubHosts() const
{
    if (!hubHosts_)
        hubHosts_ = storedHubHosts_;
    return *hubHosts_;
}

QStringList& ApiHostDiscovery::workingNeedleUrls() const
{
    if (!needleUrls_)
        needleUrls_ = storedNeedleUrls_;
    return *needleUrls_;
}

QStringList ApiHostDiscovery::hubHosts() const
{
    return workingHubHosts();
}

QStringList ApiHostDiscovery::needleUrls() const
{
    return workingNeedleUrls();
}

void ApiHostDiscovery::logAnalytics(const QString& name, Json parameters) const
{
    if (const auto analytics = analyticsService())
        analytics->logEvent(name, std::move(parameters));
}

void ApiHostDiscovery::mergeDefaultParameters(Json parameters) const
{
    if (const auto analytics = analyticsService())
        analytics->setDefaultParameters(std::move(parameters));
}

void ApiHostDiscovery::remoteLog(Json event) const
{
    if (dependencies_.remoteLogEvent)
        dependencies_.remoteLogEvent(event);
}

// Returning early for an unchanged host keeps repeated heartbeats of the same host from logging
// another chosen_domain event.
void ApiHostDiscovery::setCurrentHost(const QString& host)
{
    if (host == currentHost_)
        return;
    currentHost_ = host;
    const Json parameters{{"host", host.toStdString()}};
    logAnalytics(QStringLiteral("chosen_domain"), parameters);
    mergeDefaultParameters(parameters);
    mergeConfigDefaults(Json{{"chosen_domain", host.toStdString()}});
}

// Call this after the current host or the working hub list has changed, since the flag is computed
// from both. The pinned host is sent only while the current host is not a listed hub; otherwise
// the parameter is null.
void ApiHostDiscovery::reportTestHub(std::optional<QString> host)
{
    currentIsHubHost_ = workingHubHosts().contains(host.value_or(currentHost_));
    const std::optional<QString> pinned = currentIsHubHost_ ? std::nullopt : pinnedHost();
    mergeDefaultParameters(Json{{"test_hub", pinned ? Json(pinned->toStdString()) : Json(nullptr)}});
}

// The pointer leads into the table, which other heartbeats may extend while one is suspended.
// checkHost therefore looks the record up again after its ping instead of holding a pointer across
// the await.
ProbeRecord* ApiHostDiscovery::probeRecord(const QString& host)
{
    for (auto& [probed, record] : probeTable_)
        if (probed == host)
            return &record;
    return nullptr;
}

std::optional<ProbeRecord> ApiHostDiscovery::probeOf(const QString& host) const
{
    for (const auto& [probed, record] : probeTable_)
        if (probed == host)
            return record;
    return std::nullopt;
}

void ApiHostDiscovery::recordProbe(const QString& host, ProbeRecord record)
{
    if (ProbeRecord* existing = probeRecord(host))
        *existing = std::move(record);
    else
        probeTable_.emplace_back(host, std::move(record));
}

// Once a host is healthy the caller's limit is ignored, so later heartbeats and document fetches
// get healthyTimeLimit even if their source asked for another.
milliseconds ApiHostDiscovery::heartbeatLimit(std::optional<milliseconds> given) const
{
    return hostHealthy_ || !given ? healthyTimeLimit : *given;
}

// Sorting comes first, so the persisted order puts hosts that answered fastest at the front, and
// the next session's working list starts out in that order.
void ApiHostDiscovery::persistStoredHubHosts()
{
    sortHostsByProbe(storedHubHosts_);
    if (dependencies_.secure)
        dependencies_.secure->write(hostListKey, compactList(storedHubHosts_));
}

void ApiHostDiscovery::persistStoredNeedleUrls()
{
    if (dependencies_.secure)
        dependencies_.secure->write(needleListKey, compactList(storedNeedleUrls_));
}

// Empty and already stored hosts are skipped, but the list is sorted and written even if nothing
// was added.
void ApiHostDiscovery::addStoredHubHosts(const QStringList& hosts)
{
    for (const QString& host : hosts)
        if (!host.isEmpty() && !storedHubHosts_.contains(host))
            storedHubHosts_.append(host);
    persistStoredHubHosts();
}

void ApiHostDiscovery::addStoredNeedleUrls(const QStringList& urls)
{
    for (const QString& url : urls)
        if (!url.isEmpty() && !storedNeedleUrls_.contains(url))
            storedNeedleUrls_.append(url);
    persistStoredNeedleUrls();
}

// Secure storage is read first and the plain settings list only when that has no value. A value
// that is no array, or an empty one, leaves the list in memory as it was.
QCoro::Task<> ApiHostDiscovery::loadStoredHostLists()
{
    const auto settings = settingsStore();
    const auto load = [&settings, secure = dependencies_.secure](const QString& key, QStringList& into) {
        std::optional<Json> value = secure ? secure->readJson(key) : std::nullopt;
        if (!value && settings) {
            if (const auto list = settings->getStringList(key))
                value = toJson(*list);
        }
        if (value && value->is_array() && !value->empty())
            into = toStringList(*value);
    };
    load(hostListKey, storedHubHosts_);
    load(needleListKey, storedNeedleUrls_);
    co_return;
}

QCoro::Task<HeartbeatResult> ApiHostDiscovery::checkHost(QString host, std::function<void(const Json&)> onResult,
                                                         std::optional<milliseconds> timeLimit)
{
    // The number marks this probe as the latest for its host. If probe 7 is still waiting when
    // probe 8 to the same host starts, the record carries 8, and the answer to 7 finds a different
    // number and doesn't write its duration.
    const std::uint64_t heartbeat = ++heartbeats_;
    const auto started = std::chrono::steady_clock::now();
    // The record is entered before the ping with status 0, which ranks the host as pending while
    // it waits. The wall clock gives the start time, while the duration comes from the steady
    // clock, which clock changes don't affect.
    recordProbe(host,
                ProbeRecord{dependencies_.clock->now(), 0, 0,
                            transportFor(host) == kivProtocol ? kivProtocol : QStringLiteral("http"), heartbeat});
    const milliseconds limit = heartbeatLimit(timeLimit);

    Json result = Json::object();
    std::optional<Json> answer;
    try {
        if (!client_)
            throw std::logic_error("host discovery has no API client");
        answer = co_await client_->ping(host, limit);
        // The answer is also kept apart from result: if reading or applying the country throws,
        // the handler below restores it, and a host that did answer is not counted as failed.
        result = *answer;
        const bool tunneled = dependencies_.tunneled && dependencies_.tunneled();
        const QString country =
            result.is_object() && result.contains("country_code") ? textOf(result["country_code"]) : QString();
        if (!tunneled && !country.isEmpty() && dependencies_.applyCountry)
            dependencies_.applyCountry(country);
    } catch (const ApiException& exception) {
        // The error is wrapped without a mark, so the code below treats it as a failure. Another
        // exception before an answer leaves an empty object, which ends up as a failure with a
        // host but no error map.
        result = Json{{"error", exception.error().value_or(Json::object())}};
    } catch (const std::exception& exception) {
        appLog(host + QStringLiteral(" heartbeat failed: ") + QString::fromUtf8(exception.what()));
        result = answer.value_or(Json::object());
    }

    try {
        ProbeRecord* record = probeRecord(host);
        if (record && record->heartbeat == heartbeat) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
            record->duration = elapsed.count() / 1000;
            // Status 1 is provisional: a reply without the mark turns it into -1 a few lines down,
            // with no suspension between. The duration stays, and sortHostsByProbe uses it to
            // order the failed hosts.
            record->status = 1;
        }
        appLog(host + QStringLiteral(" response ") + redactedForLog(toQString(result.dump())));
        if (!result.is_object() || !result.contains("mark")) {
            Json failure{{"host", host.toStdString()}};
            if (result.is_object())
                failure.update(result);
            // groupFailures skips errors without a message, so one is supplied here to keep the
            // failure in what the user is told.
            if (failure.contains("error") && failure["error"].is_object() && !failure["error"].contains("message"))
                failure["error"]["message"] =
                    translateRequestText(dependencies_.locale, {QStringLiteral("error_9500")}).toStdString();
            result = std::move(failure);
            if (ProbeRecord* failed = probeRecord(host))
                failed->status = -1;
            if (configFlag(QStringLiteral("domain_error_single")))
                remoteLog(Json{{"message", "Single Domain Failed: " + host.toStdString()},
                               {"reason", errorMapOf(result).value("reason", Json())}});
        }
        if (onResult)
            onResult(result);
    } catch (const std::exception& exception) {
        appLog(host + QStringLiteral(" heartbeat result failed: ") + QString::fromUtf8(exception.what()));
        // No result at all tells the caller to leave this host out of its failures: handling the
        // reply went wrong, not the host.
        co_return std::nullopt;
    }
    co_return result;
}

PendingHeartbeats ApiHostDiscovery::checkHosts(OnHealthy onHealthy, bool keepPinned, std::optional<QStringList> hosts,
                                               bool acceptWhenHealthy, std::optional<milliseconds> timeLimit)
{
    struct Choice {
        QString chosen;
        std::optional<QString> firstHttps;
    };
    // This is a copy, so hosts appended to the working list while the heartbeats run can't shift
    // the positions that onResult compares with the last one.
    const QStringList list = hosts.value_or(workingHubHosts());
    // Shared by the callbacks of all these heartbeats, which go on after this call has returned.
    // Once chosen is set, later answers are ignored, so onHealthy runs at most once per call.
    auto choice = std::make_shared<Choice>();
    const auto onResult = [this, choice, onHealthy, keepPinned, acceptWhenHealthy,
                           last = list.size() - 1](qsizetype position, const QString& host, const Json& result) {
        if (!choice->chosen.isEmpty() || !result.contains("mark"))
            return;
        // Sources after the first pass false here, so their answers don't displace a host that has
        // become healthy in the meantime.
        if (!acceptWhenHealthy && hostHealthy_)
            return;
        // Take the list A (http), B (kiv), C (http) with acceptWhenHealthy set. If A answers first
        // it is only remembered; if B answers next, B is chosen. If C answers before B, the last
        // position has been reached, A is chosen and B's answer is ignored.
        if (preferMessageTransport_) {
            if (transportFor(host) == kivProtocol)
                choice->chosen = host;
            else if (!choice->firstHttps)
                choice->firstHttps = host;
        } else {
            choice->chosen = host;
        }
        // Under the preference an HTTPS answer wins only once the host at the
        // last position has answered, by position and not by time.
        if (!choice->chosen.isEmpty()) {
            setCurrentHost(choice->chosen);
        } else if (position == last) {
            choice->chosen = choice->firstHttps.value_or(host);
            setCurrentHost(choice->chosen);
        }
        // While the choice is still open, the first host to answer serves for the time being, so
        // there is a current host to send requests to.
        if (currentHost_.isEmpty())
            setCurrentHost(host);
        hostHealthy_ = true;
        reportTestHub();
        if (choice->chosen.isEmpty())
            return;
        // With keepPinned the winner is not added to the stored hubs, so a run that is to preserve
        // a pin does not alter the persisted list here.
        if (!keepPinned && !storedHubHosts_.contains(currentHost_)) {
            storedHubHosts_.append(currentHost_);
            persistStoredHubHosts();
        }
        if (onHealthy)
            onHealthy();
    };
    PendingHeartbeats pending;
    // A task runs at once up to its first suspension, so this loop starts the heartbeats side by
    // side, and awaiting them later in order doesn't make them sequential.
    for (qsizetype position = 0; position < list.size(); ++position) {
        const QString host = list[position];
        pending.push_back(checkHost(
            host, [onResult, position, host](const Json& result) { onResult(position, host, result); }, timeLimit));
    }
    return pending;
}

// A missing client, a failed fetch and an empty document all give an empty list, so one bad URL
// doesn't stop the others.
QCoro::Task<QStringList> ApiHostDiscovery::fetchFallbackDocument(QString url, std::optional<milliseconds> timeLimit)
{
    try {
        if (!client_)
            co_return QStringList();
        co_return co_await parseFallbackDocument(*client_, std::move(url), heartbeatLimit(timeLimit));
    } catch (const std::exception& exception) {
        appLog(QStringLiteral("fallback document failed: ") + QString::fromUtf8(exception.what()));
    }
    co_return QStringList();
}

QCoro::Task<PendingHeartbeats> ApiHostDiscovery::fetchFallbackHosts(QStringList urls, OnHealthy onHealthy,
                                                                    bool keepPinned,
                                                                    std::shared_ptr<QSet<QString>> tried,
                                                                    std::optional<milliseconds> timeLimit)
{
    auto results = std::make_shared<PendingHeartbeats>();
    // Each document's hosts start their heartbeats as soon as it arrives,
    // before the other documents have.
    const auto oneDocument = [this, onHealthy, keepPinned, tried, timeLimit, results](QString url) -> QCoro::Task<> {
        // There is no suspension between the check against tried and the insert below, so two
        // documents can't both probe a host they share. If the first lists a, b and the second b,
        // c, the second starts only c.
        const QStringList hosts = co_await fetchFallbackDocument(std::move(url), timeLimit);
        QStringList fresh;
        for (const QString& host : hosts)
            if (!tried->contains(host) && !fresh.contains(host))
                fresh.append(host);
        if (fresh.isEmpty() || hostHealthy_)
            co_return;
        for (const QString& host : fresh)
            tried->insert(host);
        // The hosts have to be in the working list before their heartbeats start, because
        // reportTestHub looks there to decide whether the new current host is a hub.
        workingHubHosts().append(fresh);
        for (auto& heartbeat : checkHosts(onHealthy, keepPinned, fresh, false, timeLimit))
            results->push_back(std::move(heartbeat));
    };
    std::vector<QCoro::Task<>> documents;
    for (const QString& url : urls)
        documents.push_back(oneDocument(url));
    // The documents are awaited before returning because their coroutines use the captures of
    // oneDocument, which lives only in this frame. By then their heartbeats have been collected in
    // results, though these may still be running.
    for (auto& document : documents)
        co_await document;
    co_return std::move(*results);
}

QCoro::Task<> ApiHostDiscovery::discover(OnHealthy onHealthy, bool keepPinned,
                                         std::optional<milliseconds> minimumInterval, OnFailed onFailed)
{
    const QDateTime now = dependencies_.clock->now();
    // The first call only starts the period if an interval is given. With two minutes and a first
    // call at 10:00, that call and one at 10:01 return, and one at 10:02 runs. Skipped calls don't
    // move the start; without an interval the run begins at once.
    if (!lastDiscoveryStart_)
        lastDiscoveryStart_ = now;
    if (minimumInterval && lastDiscoveryStart_->addMSecs(minimumInterval->count()) > now)
        co_return;
    lastDiscoveryStart_ = now;

    auto run = std::make_shared<Run>();
    run->onHealthy = std::move(onHealthy);
    run->keepPinned = keepPinned;
    // The loop relies on the enumerators being consecutive, with hubDomains first and
    // defaultNeedles last. A new source also needs its case in runSource and sourceName.
    for (int source = hubDomains; source <= defaultNeedles; ++source) {
        co_await runSource(run, source);
        if (run->ended)
            co_return;
    }

    // Even after a complete failure requests need a target, so the first working hub becomes
    // current, without being marked healthy.
    if (currentHost_.isEmpty() && !workingHubHosts().isEmpty())
        setCurrentHost(workingHubHosts().front());
    if (const std::optional<QString> pinned = pinnedHost())
        keepInBackground(checkPinnedAfterFailure(*pinned));
    Json lists = hubReport(*run);
    // The report carries the user's token for the hub; it must not go into the remote log event.
    lists.erase("token");
    Json event{{"message", "All Domains failed"}};
    event.update(lists);
    remoteLog(std::move(event));
    appLog(QStringLiteral("No valid host, all heartbeat failed"));
    if (onFailed && (!hostHealthy_ || !currentIsHubHost_))
        onFailed(groupFailures(run->errors));
}

QCoro::Task<> ApiHostDiscovery::runSource(std::shared_ptr<Run> run, int source)
{
    const std::optional<milliseconds> limit = sourceLimit(source);
    QStringList list;
    switch (source) {
    case hubDomains:
        list = workingHubHosts();
        break;
    case hubNeedles:
        list = workingNeedleUrls();
        break;
    case channelHubDomains:
        list = dependencies_.builtIn.channelHubHosts.value(dependencies_.appContext->channel());
        break;
    case defaultHubDomains:
        list = dependencies_.builtIn.defaultHubHosts;
        break;
    default:
        list = dependencies_.builtIn.defaultNeedleUrls;
        break;
    }
    const auto groupEvent = [this, source, &list] {
        if (configFlag(QStringLiteral("domain_error_group")))
            remoteLog(Json{{"message", "Group domains failed: " + sourceName(source).toStdString()},
                           {"invalid_hosts", toJson(list)}});
    };

    PendingHeartbeats pending;
    // The first source, and a later one with an empty list, probe the working hubs, but only while
    // the run has no failure. Once hub h has failed, an empty channel list returns here instead of
    // probing the same hubs again.
    if (source == hubDomains || list.isEmpty()) {
        if (!run->failures.empty())
            co_return;
        pending = checkHosts(run->onHealthy, run->keepPinned, std::nullopt, true, limit);
    } else if (source == channelHubDomains || source == defaultHubDomains) {
        // Hosts that already failed in this run are not probed again. If that leaves none, the
        // source is reported as failed without a heartbeat.
        const QSet<QString> failed = run->failedHosts();
        QStringList candidates;
        for (const QString& host : list)
            if (!failed.contains(host))
                candidates.append(host);
        if (candidates.isEmpty()) {
            groupEvent();
            co_return;
        }
        workingHubHosts().append(candidates);
        pending = checkHosts(run->onHealthy, run->keepPinned, candidates, false, limit);
    } else {
        QStringList urls = list;
        // If the hub needles were fetched earlier in the run, the default URLs among them are left
        // out. If that source had an empty list the flag is still false, and the full default list
        // is fetched.
        if (source == defaultNeedles && run->needleSourceTried) {
            urls.clear();
            for (const QString& url : list)
                if (!workingNeedleUrls().contains(url))
                    urls.append(url);
        }
        const bool nothingToFetch = urls.isEmpty();
        if (!nothingToFetch)
            pending = co_await fetchFallbackHosts(urls, run->onHealthy, run->keepPinned,
                                                  std::make_shared<QSet<QString>>(run->failedHosts()), limit);
        run->needleSourceTried = true;
        if (pending.empty()) {
            groupEvent();
            co_return;
        }
    }

    const bool hadPending = !pending.empty();
    // All heartbeats are awaited, even after one host has won, so that the hub report names the
    // hosts of this source that failed.
    for (auto& heartbeat : pending)
        if (HeartbeatResult result = co_await heartbeat)
            run->errors.push_back(std::move(*result));
    std::erase_if(run->errors, [](const Json& entry) { return !isFailure(entry) || hostOf(entry).isEmpty(); });
    run->addFailures(run->errors);
    // A current host that has failed in this run no longer counts as healthy, which sends the run
    // on to the next source.
    if (run->failedHosts().contains(currentHost_))
        hostHealthy_ = false;
    if (hostHealthy_) {
        // The report is best effort: if it is refused or the reply can't be handled, the error is
        // logged and the healthy host still ends the run.
        try {
            Json reply = co_await sendHubReport(hubReport(*run));
            co_await processHubReply(std::move(reply), run);
        } catch (const std::exception& exception) {
            appLog(QStringLiteral("hub report failed: ") + QString::fromUtf8(exception.what()));
        }
    }
    if (hostHealthy_) {
        run->ended = true;
        co_return;
    }
    if (!list.isEmpty() || hadPending)
        groupEvent();
}

// The four arrays stay parallel: a failure adds one entry to each, with an empty text where its
// error lacks the value. Index 1 therefore describes the same failure in hub_invalid, msg,
// error_type and error_code.
Json ApiHostDiscovery::hubReport(const Run& run) const
{
    Json invalid = Json::array();
    Json messages = Json::array();
    Json kinds = Json::array();
    Json codes = Json::array();
    for (const Json& failure : run.failures) {
        const Json& error = errorMapOf(failure);
        invalid.push_back(hostOf(failure).toStdString());
        messages.push_back(errorText(error, "raw").toStdString());
        kinds.push_back(errorKind(failure).toStdString());
        codes.push_back(errorText(error, "error_code").toStdString());
    }
    Json report{{"hub_invalid", invalid}, {"msg", messages}, {"error_type", kinds}, {"error_code", codes}};
    if (dependencies_.userToken) {
        const QString token = dependencies_.userToken();
        if (!token.isEmpty())
            report["token"] = token.toStdString();
    }
    return report;
}

QCoro::Task<Json> ApiHostDiscovery::sendHubReport(Json report)
{
    if (!client_)
        throw std::logic_error("host discovery has no API client");
    const AppContext& context = *dependencies_.appContext;
    report["device_model"] = context.deviceModel().toStdString();
    report["device_os_version"] = context.osVersion().toStdString();
    if (dependencies_.failedAdUnitIds) {
        const Json failedIds = dependencies_.failedAdUnitIds();
        if (!failedIds.is_null() && !failedIds.empty())
            report["failed_admob_ids"] = failedIds;
    }
    RequestOptions options;
    options.params = std::move(report);
    options.method = QStringLiteral("post");
    const QString path = *selectApiPath(QStringLiteral("/api/v2/domain/report"), QStringLiteral("/api/v3/hub/report"),
                                        currentTransport());
    const ApiResult result = co_await client_->request(path, std::move(options));
    Json data = result.dataOrThrow(dependencies_.locale);
    // Only the status "ok" lets the reply through. Anything else throws with the reply's reason,
    // which runSource logs, so a refused report leaves the host lists unchanged.
    if (!data.is_object() || data.value("status", Json()) != "ok")
        throw std::runtime_error("hub report refused: "
                                 + textOf(data.is_object() ? data.value("reason", Json()) : Json()).toStdString());
    co_return data;
}

// The two lists are handled separately: an absent or empty one leaves what is known in place.
// Without hubs the function stops early, and the current host stays.
QCoro::Task<> ApiHostDiscovery::processHubReply(Json reply, std::shared_ptr<Run> run)
{
    const QStringList hubs = distinctTexts(reply.value("hub", Json()));
    const QStringList needles = distinctTexts(reply.value("needle", Json()));
    if (!needles.isEmpty()) {
        needleUrls_ = needles;
        storedNeedleUrls_ = needles;
        persistStoredNeedleUrls();
    }
    if (hubs.isEmpty())
        co_return;
    // The list is replaced before reportTestHub, so the current host is judged against the hubs
    // just reported.
    hubHosts_ = hubs;
    reportTestHub();
    // A host pinned while this run was under way (the administrator's change
    // of server) stays, as if the run had been started to keep it: the reply
    // is older than the pin.
    const std::optional<QString> pinned = pinnedHost();
    const bool keepPinned = run->keepPinned || (hostHealthy_ && pinned && *pinned == currentHost_);
    // If the current host is not among the reported hubs, an already probed one takes over without
    // a new heartbeat. With current a, reported b and c, and answers of 120 and 80 ms, c becomes
    // current. Under the transport preference the fastest kiv hub then replaces an HTTP choice.
    if (!currentIsHubHost_ && !keepPinned) {
        if (const auto fastest = fastestHost()) {
            setCurrentHost(*fastest);
            reportTestHub();
        }
        if (preferMessageTransport_ && currentTransport() != kivProtocol) {
            if (const auto fastest = fastestMessageHost()) {
                setCurrentHost(*fastest);
                reportTestHub();
            }
        }
    }
    if (currentIsHubHost_ || keepPinned) {
        storedHubHosts_ = workingHubHosts();
        persistStoredHubHosts();
        co_return;
    }
    // The current host stays listed until one of the reported hubs has
    // answered and become current.
    currentIsHubHost_ = true;
    workingHubHosts().append(currentHost_);
    storedHubHosts_ = workingHubHosts();
    persistStoredHubHosts();
    // Reached only when none of the reported hubs has a successful probe yet. They are probed in
    // the background, so the run can end with the present host still serving.
    keepInBackground(probeReportedHubs(hubs, run->keepPinned, run));
}

QCoro::Task<> ApiHostDiscovery::probeReportedHubs(QStringList reported, bool keepPinned, std::shared_ptr<Run> run)
{
    const QSet<QString> failed = run->failedHosts();
    QStringList candidates;
    for (const QString& host : reported)
        if (!failed.contains(host))
            candidates.append(host);
    std::vector<Json> found;
    // Answers are accepted although a host is already healthy, since the purpose is to move from
    // the present host to a reported hub. Hubs that failed earlier in the run were filtered out
    // above.
    for (auto& heartbeat : checkHosts({}, keepPinned, candidates, true, std::nullopt))
        if (HeartbeatResult result = co_await heartbeat; result && isFailure(*result) && !hostOf(*result).isEmpty())
            found.push_back(std::move(*result));
    run->addFailures(found);
    // Restoring the reported list drops the former host that processHubReply had appended. If no
    // reported hub took over, that host stays listed.
    if (reported.contains(currentHost_)) {
        hubHosts_ = reported;
        storedHubHosts_ = reported;
        persistStoredHubHosts();
    }
}

// A pinned host that answers takes over whatever the failed run left as current; if it fails too,
// nothing changes.
QCoro::Task<> ApiHostDiscovery::checkPinnedAfterFailure(QString pinned)
{
    const HeartbeatResult result = co_await checkHost(pinned);
    if (!result || isFailure(*result))
        co_return;
    setCurrentHost(pinned);
    hostHealthy_ = true;
    reportTestHub();
}

void ApiHostDiscovery::keepInBackground(QCoro::Task<> task)
{
    background_.push_back(std::move(task));
}

QCoro::Task<> ApiHostDiscovery::backgroundWorkDone()
{
    // Work may add further work while it runs, so the list is taken anew
    // until it stays empty.
    while (!background_.empty()) {
        // The list is moved out before awaiting because a running task may add to background_,
        // which would disturb a loop over it.
        std::vector<QCoro::Task<>> running = std::move(background_);
        background_.clear();
        for (auto& task : running)
            co_await task;
    }
}

std::optional<QString>
ApiHostDiscovery::fastestAmong(const std::function<bool(const QString&, const ProbeRecord&)>& qualifies) const
{
    std::optional<QString> best;
    qint64 bestDuration = 0;
    for (const auto& [host, record] : probeTable_) {
        if (record.status != 1 || !qualifies(host, record))
            continue;
        // The strict comparison keeps the earlier table entry on a tie: 80, 60 and 60 ms give the
        // second host. Pending and failed records don't take part.
        if (!best || record.duration < bestDuration) {
            best = host;
            bestDuration = record.duration;
        }
    }
    return best;
}

std::optional<QString> ApiHostDiscovery::fastestHost() const
{
    const QStringList& hubs = workingHubHosts();
    return fastestAmong([&hubs](const QString& host, const ProbeRecord&) { return hubs.contains(host); });
}

std::optional<QString> ApiHostDiscovery::fastestMessageHost() const
{
    const QStringList& hubs = workingHubHosts();
    return fastestAmong([&hubs](const QString& host, const ProbeRecord& record) {
        return record.protocol == kivProtocol && hubs.contains(host);
    });
}

// A cached host is reused as long as it is still a listed hub, even if another has since answered
// faster. Otherwise the order is the fastest HTTP hub, then the fastest HTTP host of the whole
// probe table, then the previous cached value.
std::optional<QString> ApiHostDiscovery::fastestHttpHost()
{
    const QStringList& hubs = workingHubHosts();
    if (cachedHttpHost_ && hubs.contains(*cachedHttpHost_))
        return cachedHttpHost_;
    const std::optional<QString> previous = std::exchange(cachedHttpHost_, std::nullopt);
    const auto isHttp = [](const QString& host) { return host.startsWith(QLatin1String("http")); };
    const std::optional<QString> inHubs =
        fastestAmong([&](const QString& host, const ProbeRecord&) { return isHttp(host) && hubs.contains(host); });
    const std::optional<QString> overall =
        fastestAmong([&](const QString& host, const ProbeRecord&) { return isHttp(host); });
    cachedHttpHost_ = inHubs ? inHubs : overall ? overall : previous;
    return cachedHttpHost_;
}

void ApiHostDiscovery::sortHostsByProbe(QStringList& hosts) const
{
    // Rank first (answered, then pending or unprobed, then failed); within
    // the answered and the failed ranks by duration. This is a strict weak
    // ordering, and the stable sort keeps equal hosts in their order, so the
    // same table always gives the same list.
    const auto key = [this](const QString& host) {
        const std::optional<ProbeRecord> record = probeOf(host);
        const int status = record ? record->status : 0;
        const int rank = status == 1 ? 0 : status == 0 ? 1 : 2;
        // A host without a record has status 0, so the record is dereferenced only when there is
        // one. For x failed, y unprobed, z 90 ms and w 40 ms, the sorted list is w, z, y, x.
        return std::pair<int, qint64>(rank, status == 0 ? 0 : record->duration);
    };
    std::stable_sort(hosts.begin(), hosts.end(),
                     [&key](const QString& a, const QString& b) { return key(a) < key(b); });
}

QCoro::Task<> ApiHostDiscovery::scheduleCheck()
{
    const std::optional<QString> pinned = pinnedHost();
    bool parsed = false;
    const std::optional<Json> period = config(QStringLiteral("domain_check_period"));
    int minutes = period ? textOf(*period).toInt(&parsed) : 0;
    // Only a missing or unparseable period becomes 2 minutes; a configured 0 parses and lets the
    // check run without waiting.
    if (!parsed)
        minutes = 2;
    const bool keepPinned = pinned && *pinned == currentHost_;
    OnHealthy onHealthy;
    // While the pin is the current host, a run may still find another one first. This callback
    // then puts the pinned host back, so the check confirms connectivity without moving the user
    // off it.
    if (keepPinned)
        onHealthy = [this, host = *pinned] {
            setCurrentHost(host);
            reportTestHub();
        };
    co_await discover(std::move(onHealthy), keepPinned, std::chrono::minutes(minutes));
}

QCoro::Task<> ApiHostDiscovery::recheck()
{
    // A supplied callback replaces the built-in run entirely, including the reset of the healthy
    // flag below.
    if (dependencies_.recheckApiHosts) {
        co_await dependencies_.recheckApiHosts();
        co_return;
    }
    // Clearing the flag first makes the sources' own time limits apply again and lets later
    // sources accept an answer. No interval is passed, so the run is not held back by a recent
    // one.
    hostHealthy_ = false;
    co_await discover({});
}

void ApiHostDiscovery::startRetryTimer(HostRetryTimer& owner)
{
    // Cancelling first means that a repeated call replaces the owner's timer rather than adding a
    // second; with a healthy host none is started.
    owner.cancel();
    if (!hostHealthy_)
        owner.start(*this);
}

void HostRetryTimer::start(ApiHostDiscovery& discovery)
{
    // The loop keeps this number and stops once the shared state holds another, so a new start
    // retires the previous loop without having to interrupt its sleep.
    const std::uint64_t generation = ++state_->generation;
    state_->running = true;
    startDetached(tick(timer_, discovery, state_, generation), QStringLiteral("[discovery] retry timer"));
}

QCoro::Task<> HostRetryTimer::tick(DelayTimer& timer, ApiHostDiscovery& discovery, std::shared_ptr<State> state,
                                   std::uint64_t generation)
{
    for (;;) {
        // The first retry comes one full period after the start. As the recheck below is awaited,
        // the next period begins only when that run has ended, and runs of one loop don't overlap.
        co_await timer.sleep(ApiHostDiscovery::retryPeriod);
        if (state->generation != generation)
            co_return;
        if (discovery.hostHealthy()) {
            ++state->generation;
            state->running = false;
            co_return;
        }
        co_await discovery.recheck();
    }
}

// Condenses the failures to at most two entries: one for timeouts and connection errors, one for
// TLS and the rest. Errors without a message are skipped but still count in the total that a
// group's size is compared with.
std::vector<Json> groupFailures(const std::vector<Json>& errors)
{
    std::vector<Json> timeouts, timedOutClient, client, socket, other;
    for (const Json& entry : errors) {
        const Json& error = errorMapOf(entry);
        if (!error.contains("message"))
            continue;
        switch (ApiResult::errorOf(error).kind) {
        case ApiFailure::Timeout:
            timeouts.push_back(entry);
            break;
        case ApiFailure::ConnectionTimeout:
            timedOutClient.push_back(entry);
            break;
        case ApiFailure::Connection:
            client.push_back(entry);
            break;
        case ApiFailure::Tls:
            socket.push_back(entry);
            break;
        default:
            other.push_back(entry);
            break;
        }
    }
    std::vector<Json> representatives;
    const auto represent = [&](const std::vector<Json>& group, QString appended) {
        Json representative = group.front();
        // A group that holds every failure needs no counts.
        if (group.size() != errors.size()) {
            // With five errors, three Timeout, one ConnectionTimeout and one Connection, the first
            // timeout represents them and its message gains "3, 74081, 74001": the size of its own
            // group, then each code followed directly by its count.
            const QString message = textOf(representative["error"]["message"]) + appended;
            representative["error"]["message"] = message.toStdString();
        }
        representatives.push_back(std::move(representative));
    };
    const auto count = [](const char* code, const std::vector<Json>& group) {
        return group.empty() ? QString() : QStringLiteral(", ") + QLatin1String(code) + QString::number(group.size());
    };
    // The order sets the precedence: the first non-empty group supplies the representative, and
    // the groups after it appear only as counts. Empty groups add no text.
    if (!timeouts.empty())
        represent(timeouts, QString::number(timeouts.size()) + count("7408", timedOutClient) + count("7400", client));
    else if (!timedOutClient.empty())
        represent(timedOutClient, QString::number(timedOutClient.size()) + count("7400", client));
    else if (!client.empty())
        represent(client, QString::number(client.size()));
    if (!socket.empty())
        represent(socket, QString::number(socket.size()) + count("9500", other));
    else if (!other.empty())
        represent(other, QString::number(other.size()));
    return representatives;
}

}  // namespace app
