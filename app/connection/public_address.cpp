/*
 * Finds the device's public address, its country and its internet provider while no tunnel is up.
 * Detection tries STUN first, then web services, and hands the address to `setCurrentIp`, which
 * starts the provider look-up without making the detection wait for it. Concurrent callers share
 * one detection and one provider look-up through `Completion` objects held in `detection_` and
 * `ispLookup_`. Answers are kept per address in `ipMetaCache_` with a time stamp, and the current
 * address's entry goes to the settings for the next start. Failures leave values empty and do not
 * reach the waiting callers.
 */
#include "connection/public_address.h"

#include "connection/async_lock.h"

#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "foundation/settings_store.h"
#include "foundation/value_helpers.h"

#include "app_config.h"

#include <QHostAddress>

namespace app {

namespace {

const QString metaCacheKey = QStringLiteral("ip_meta_cache");

// Gives empty text both for a missing key and for a value that is no object, so callers can read
// an unexpected answer without checking its shape first.
QString textField(const Json& map, const char* key)
{
    return map.is_object() && map.contains(key) ? textOf(map[key]) : QString();
}

// A service address with `path` after it, without a doubled "/".
QString joined(QString base, const QString& path)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

// The data of the ISP look-up: raises for an error answer and for a refusal.
QCoro::Task<Json> requestIspLookup(const PublicAddressServices& services, QString ip)
{
    if (!services.request)
        throw MessageException(QStringLiteral("no backend client"));
    Json params = Json::object();
    params["ip"] = ip.toStdString();
    const ApiResult answer = co_await services.request(QStringLiteral("/api/v3/isp/lookup"), std::move(params));
    const Json data = answer.dataOrThrow(services.locale);
    // A missing status reads as empty text and so counts as a refusal too. `lookupIsp` catches
    // what is raised here.
    if (textField(data, "status") != QLatin1String("ok"))
        throw MessageException(textField(data, "reason"));
    co_return data;
}

}  // namespace

QString checkedIp(const QString& text)
{
    // Returning Qt's own spelling gives an address one form, so different spellings of an IPv6
    // address meet in the same cache entry. An address with a scope such as "%eth0" is turned
    // down, as it means something on one machine only.
    QHostAddress address;
    if (!address.setAddress(text.trimmed()) || !address.scopeId().isEmpty())
        return {};
    return address.toString();
}

QString checkedCountry(const QString& text)
{
    const QString code = text.trimmed();
    if (code.size() != 2)
        return {};
    // The ASCII bound is needed because `isLetter` also accepts letters such as "é". " us" becomes
    // "US", while "u1" and "usa" become empty.
    for (const QChar letter : code)
        if (letter.unicode() > 0x7f || !letter.isLetter())
            return {};
    return code.toUpper();
}

std::shared_ptr<Completion> Completion::completed()
{
    auto done = std::make_shared<Completion>();
    done->complete_ = true;
    return done;
}

void Completion::complete()
{
    // A second call does nothing. The flag is set and the waiter list emptied before the first
    // waiter is handed on, so no waiter is resumed twice.
    if (complete_)
        return;
    complete_ = true;
    for (const std::coroutine_handle<> waiter : std::exchange(waiters_, {}))
        resumeFromEventLoop(waiter);
}

PublicAddress::PublicAddress(PublicAddressContext context, PublicAddressServices services)
    : context_(std::move(context)), services_(std::move(services))
{
    if (services_.ipEchoService.isEmpty())
        services_.ipEchoService = QString::fromLatin1(config::ipEchoService);
    if (services_.ipCountryService.isEmpty())
        services_.ipCountryService = QString::fromLatin1(config::ipCountryService);
    if (services_.ipInfoService.isEmpty())
        services_.ipInfoService = QString::fromLatin1(config::ipInfoService);
    // The settings may not exist yet at this point; `loadIpMetaCacheOnce` then repeats the attempt
    // before the cache is needed.
    loadIpMetaCache();
}

std::optional<Json> PublicAddress::configValue(const QString& key) const
{
    return context_.configValue ? context_.configValue(key) : std::nullopt;
}

// Forgets the current address but leaves the `last...` values alone. Dropping `ispLookup_` does
// not stop a running look-up: that coroutine holds its own reference and still completes it for
// those who wait.
void PublicAddress::resetIpInfo()
{
    publicIp_.clear();
    ispName_.clear();
    ispKeyword_.clear();
    ispLookup_.reset();
}

void PublicAddress::setIsp(const QString& name, const QString& keyword)
{
    ispName_ = name;
    ispKeyword_ = keyword;
    // An empty name clears the current provider but keeps the last known one.
    if (!name.isEmpty())
        lastIsp_ = name;
    if (!keyword.isEmpty())
        lastIspKeyword_ = keyword;
}

// --- Country detection ----------------------------------------------------

QCoro::Task<> PublicAddress::detectCountryOnce(std::optional<std::chrono::milliseconds> timeout)
{
    co_await detectCountryShared(false, timeout);
}

QCoro::Task<> PublicAddress::detectCountryShared(bool retry, std::optional<std::chrono::milliseconds> timeout)
{
    // From the tunnel's side the public address would be the tunnel server's.
    if (tunneled())
        co_return;
    std::shared_ptr<Completion> detection = detection_;
    // A caller that joins a running detection gets its result under the first caller's `retry` and
    // `timeout`; its own are ignored. The completion is stored before the run starts because the
    // task runs at once up to its first suspension, and the local copy keeps it alive after
    // `runSharedDetection` clears the member.
    if (!detection) {
        detection = detection_ = std::make_shared<Completion>();
        runSharedDetection(retry, timeout, detection);
    }
    co_await detection->done();
}

QCoro::Task<> PublicAddress::runSharedDetection(bool retry, std::optional<std::chrono::milliseconds> timeout,
                                                std::shared_ptr<Completion> detection)
{
    try {
        co_await detectCountry(retry, timeout);
    } catch (const std::exception&) {
        // The detection never raises; nothing more is learnt this time.
    }
    // Cleared before the waiters are released, so one that asks again starts a new detection
    // instead of joining the finished one.
    if (detection_ == detection)
        detection_.reset();
    detection->complete();
    Q_EMIT detectionFinished();
}

QCoro::Task<> PublicAddress::detectCountry(bool retry, std::optional<std::chrono::milliseconds> timeout)
{
    loadIpMetaCacheOnce();
    std::pair<QString, QString> found = co_await lookupPublicIpAndCountry(timeout);
    // Repeats while the address is missing, not the country. The pauses are 2, 4 and 6 seconds, so
    // with `retry` there are up to four look-ups and 12 seconds of waiting between them.
    for (int attempt = 1; retry && attempt <= 3 && found.second.isEmpty(); ++attempt) {
        co_await context_.timer->sleep(std::chrono::seconds(2 * attempt));
        // The tunnel may have come up during the pause, and a look-up through it would find the
        // server's address.
        if (tunneled())
            co_return;
        found = co_await lookupPublicIpAndCountry(timeout);
    }
    // Not awaited on purpose of order: the detection ends without the provider, and whoever needs
    // that waits on `ispLookup_`.
    if (!found.second.isEmpty())
        setCurrentIp(found.second);
    // The tunnel state is read again because the look-ups above suspend.
    if (!found.first.isEmpty() && !tunneled() && services_.setCountry)
        services_.setCountry(found.first);
}

QCoro::Task<std::pair<QString, QString>>
PublicAddress::lookupPublicIpAndCountry(std::optional<std::chrono::milliseconds> timeout)
{
    QString ip = co_await stunPublicIp();
    if (ip.isEmpty())
        ip = co_await fetchPublicIp(timeout);
    if (!ip.isEmpty()) {
        const QString country = co_await fetchCountryOfIp(ip, timeout);
        if (!country.isEmpty())
            co_return std::pair(country, ip);
    }
    // Reached when no address was found or its country stayed unknown. An address found earlier is
    // kept, so only the country is then taken from this answer.
    const Json info = co_await fetchIpInfo(timeout);
    if (ip.isEmpty())
        ip = textField(info, "ip");
    co_return std::pair(textField(info, "country"), ip);
}

QCoro::Task<QString> PublicAddress::stunPublicIp()
{
    StunEnvironment environment;
    environment.timer = context_.timer;
    environment.lookUpHost = context_.lookUpHost;
    environment.random = context_.random;
    // The `app::` prefix is required: the bare name would find this member function instead of the
    // free one.
    const QString address =
        co_await app::stunPublicIp(stunServers(configValue(QStringLiteral("stun_servers"))), std::move(environment));
    co_return checkedIp(address);
}

QCoro::Task<std::optional<Json>> PublicAddress::publicData(QString url,
                                                           std::optional<std::chrono::milliseconds> timeout)
{
    if (!services_.getPublic)
        co_return std::nullopt;
    ApiResult answer;
    try {
        answer = co_await services_.getPublic(url, timeout);
    } catch (const std::exception& failure) {
        // Gives an exception the same shape as an error answer, so both are reported and turned
        // into "nothing" by the branch below.
        answer = ApiResult::fromMap(Json{{"error", {{"reason", failure.what()}}}});
    }
    if (!answer.ok()) {
        reportIpServiceError(url, *answer.error());
        co_return std::nullopt;
    }
    co_return answer.data();
}

QCoro::Task<QString> PublicAddress::fetchPublicIp(std::optional<std::chrono::milliseconds> timeout)
{
    const std::optional<Json> data = co_await publicData(joined(services_.ipEchoService, QStringLiteral("/")), timeout);
    co_return data ? checkedIp(textOf(*data)) : QString();
}

QCoro::Task<QString> PublicAddress::fetchCountryOfIp(QString ip, std::optional<std::chrono::milliseconds> timeout)
{
    // A fresh cached country saves the request. Failed look-ups are not cached, so the next call
    // asks again.
    if (const std::optional<QString> cached = cachedCountry(ip))
        co_return *cached;
    // Only a checked address goes into the path.
    const QString address = checkedIp(ip);
    if (address.isEmpty())
        co_return QString();
    const std::optional<Json> data =
        co_await publicData(joined(services_.ipCountryService, QStringLiteral("/v1/ip/country/") + address), timeout);
    const QString country = data ? checkedCountry(textOf(*data)) : QString();
    if (!country.isEmpty())
        cacheCountry(address, country);
    co_return country;
}

QCoro::Task<Json> PublicAddress::fetchIpInfo(std::optional<std::chrono::milliseconds> timeout)
{
    const std::optional<Json> data =
        co_await publicData(joined(services_.ipInfoService, QStringLiteral("/json")), timeout);
    if (!data)
        co_return Json::object();
    // The body may arrive as text or as parsed JSON. With exceptions turned off, bad text parses
    // to a discarded value, which the object check below rejects.
    const Json info = data->is_string() ? Json::parse(data->get<std::string>(), nullptr, false) : *data;
    if (!info.is_object())
        co_return Json::object();
    const QString ip = checkedIp(textField(info, "ip"));
    const QString country = checkedCountry(textField(info, "country"));
    Json metadata = Json::object();
    // These fields are passed on as the service sent them, even when the address or country fails
    // its check; the checked values serve the cache and the result.
    for (const char* key : {"ip", "hostname", "city", "region", "org"})
        if (info.contains(key))
            metadata[key] = info[key];
    context_.mergeReportedAttributes(Json{{"ip_metadata", std::move(metadata)}});
    if (!ip.isEmpty() && !country.isEmpty())
        cacheCountry(ip, country);
    co_return Json{{"ip", ip.toStdString()}, {"country", country.toStdString()}};
}

void PublicAddress::reportIpServiceError(const QString& address, const ApiError& error) const
{
    const Json switches = decodeJsonIfObject(configValue(QStringLiteral("new_relic_log_events")).value_or(Json()));
    // A switch that is missing counts as on. Without any switches `api_error` is therefore on and
    // nothing is sent here; the event goes out when `api_error` is off and `get_ip_geo_error` is
    // on or missing.
    const auto switchOn = [&switches](const char* key) {
        return !switches.is_object() || !switches.contains(key) || parseFlag(switches[key]);
    };
    if (switchOn("api_error") || !switchOn("get_ip_geo_error") || !services_.remoteLogEvent)
        return;
    // The report carries the reason as the error map holds it.
    const QString reason = textField(error.map, "reason");
    services_.remoteLogEvent(Json{{"message", ("Error fetching IP geo: " + address).toStdString()},
                                  {"reason", reason.isEmpty() ? std::string("Unknown reason") : reason.toStdString()}});
}

// --- Provider ---------------------------------------------------------------

QCoro::Task<> PublicAddress::refreshIpInfo()
{
    loadIpMetaCacheOnce();
    if (const std::shared_ptr<Completion> detection = detection_)
        co_await detection->done();
    // Runs the known address through again, which renews the provider when its entry is too old or
    // the last look-up failed.
    if (!publicIp_.isEmpty())
        setCurrentIp(publicIp_);
    if (const std::shared_ptr<Completion> lookup = ispLookup_) {
        co_await lookup->done();
    } else if (ispName_.isEmpty() && publicIp_.isEmpty()) {
        co_await detectCountryOnce();
        // The detection does not wait for the provider, so the look-up it may have started is
        // awaited separately.
        if (const std::shared_ptr<Completion> started = ispLookup_)
            co_await started->done();
    }
}

QCoro::Task<> PublicAddress::setCurrentIp(QString ip)
{
    if (tunneled())
        co_return;
    loadIpMetaCacheOnce();
    if (ip != publicIp_) {
        resetIpInfo();
        // The address is passed explicitly because the reset has just emptied `publicIp_`. This
        // also stores a country that was cached before the address became the current one.
        saveIpMetaCache(ip);
    }
    publicIp_ = ip;
    if (!ip.isEmpty())
        lastIp_ = ip;
    // For an unchanged address this waits for the look-up already under way, whose answer is then
    // normally found fresh below instead of being requested twice.
    if (const std::shared_ptr<Completion> running = ispLookup_) {
        co_await running->done();
        // A newer address took over while this one waited.
        if (ip != publicIp_)
            co_return;
    }
    const Json entry = ipMetaCache_.value(ip.toStdString(), Json::object());
    if (isFresh(ip, "isp_at") && entry.contains("isp")) {
        setIsp(textField(entry, "isp"), textField(entry, "isp_keyword"));
        // An already completed look-up lets `refreshIpInfo` return without starting a detection.
        ispLookup_ = Completion::completed();
        co_return;
    }
    auto lookup = std::make_shared<Completion>();
    // Stored before the start, so that callers arriving during the request can wait on it.
    ispLookup_ = lookup;
    runIspLookup(ip, lookup);
    context_.mergeReportedAttributes(Json{{"ip_metadata", {{"ip", publicIp_.toStdString()}}}});
}

QCoro::Task<> PublicAddress::runIspLookup(QString ip, std::shared_ptr<Completion> lookup)
{
    co_await lookupIsp(ip);
    // Reached after a failed request as well, since `lookupIsp` catches its exceptions; otherwise
    // the waiters would hang.
    lookup->complete();
}

QCoro::Task<> PublicAddress::lookupIsp(QString ip)
{
    try {
        const Json data = co_await requestIspLookup(services_, ip);
        // Read after the request, so a country cached in the meantime survives the update.
        Json entry = ipMetaCache_.value(ip.toStdString(), Json::object());
        entry["isp"] = textField(data, "isp").toStdString();
        entry["isp_keyword"] = textField(data, "isp_keyword").toStdString();
        entry["isp_at"] = nowMs();
        ipMetaCache_[ip.toStdString()] = entry;
        // An answer for an address that is no longer the current one only
        // fills the metadata.
        if (ip == publicIp_) {
            setIsp(textField(entry, "isp"), textField(entry, "isp_keyword"));
            saveIpMetaCache();
        }
    } catch (const std::exception&) {
        // The provider stays unknown; the probe then sends none.
    }
}

// --- IP metadata ------------------------------------------------------------

void PublicAddress::loadIpMetaCache()
{
    const auto store = context_.settings ? context_.settings() : nullptr;
    if (!store)
        return;
    // Once the settings are there; the controller is made before them.
    metaCacheLoaded_ = true;
    const std::optional<QString> stored = store->getString(metaCacheKey);
    if (!stored)
        return;
    const Json entries = Json::parse(stored->toStdString(), nullptr, false);
    if (!entries.is_object())
        return;
    for (const auto& [ip, entry] : entries.items()) {
        const QString address = checkedIp(QString::fromStdString(ip));
        if (!entry.is_object() || address.isEmpty())
            continue;
        // What this run learnt already is newer than the stored entry.
        if (ipMetaCache_.contains(address.toStdString()))
            continue;
        ipMetaCache_[address.toStdString()] = entry;
        // Stored entries fill only the `last...` values; the current address stays unset until a
        // detection confirms one.
        lastIp_ = address;
        lastIsp_ = textField(entry, "isp");
        lastIspKeyword_ = textField(entry, "isp_keyword");
    }
}

void PublicAddress::saveIpMetaCache(const QString& ip) const
{
    const std::string address = (ip.isEmpty() ? publicIp_ : ip).toStdString();
    const auto store = context_.settings ? context_.settings() : nullptr;
    // The `contains` check also protects the read below: on a constant JSON object `[]` must not
    // be used with a missing key.
    if (address.empty() || !ipMetaCache_.contains(address) || !store)
        return;
    // Replaces the whole stored value with this one entry, so the next start knows a single
    // address although memory may hold several.
    store->setString(metaCacheKey, QString::fromStdString(Json{{address, ipMetaCache_[address]}}.dump()));
}

void PublicAddress::loadIpMetaCacheOnce()
{
    if (!metaCacheLoaded_)
        loadIpMetaCache();
}

qint64 PublicAddress::nowMs() const
{
    return context_.now().toMSecsSinceEpoch();
}

// Country and provider carry separate stamps, so one can expire while the other is still used. A
// missing entry or a stamp that is no integer counts as stale, and so does an age of exactly
// `freshness`.
bool PublicAddress::isFresh(const QString& ip, const char* stampKey) const
{
    const std::string address = ip.toStdString();
    if (!ipMetaCache_.contains(address))
        return false;
    const Json& stamp = ipMetaCache_[address].value(stampKey, Json());
    if (!stamp.is_number_integer())
        return false;
    return nowMs() - stamp.get<qint64>() < std::chrono::milliseconds(freshness).count();
}

void PublicAddress::cacheCountry(const QString& ip, const QString& country)
{
    Json entry = ipMetaCache_.value(ip.toStdString(), Json::object());
    entry["country"] = country.toStdString();
    entry["country_at"] = nowMs();
    ipMetaCache_[ip.toStdString()] = std::move(entry);
    // Writes the entry of `publicIp_`, not necessarily that of `ip`; during a first detection
    // nothing is written until `setCurrentIp` saves it.
    saveIpMetaCache();
}

std::optional<QString> PublicAddress::cachedCountry(const QString& ip) const
{
    if (!isFresh(ip, "country_at"))
        return std::nullopt;
    // `isFresh` has already shown that the entry exists, which this constant `[]` access relies
    // on.
    return textField(ipMetaCache_[ip.toStdString()], "country");
}

}  // namespace app
