/*
 * Fetches the remote configuration for the current language, keeps it and puts it into force. A
 * refresh asks the API client whether a fetch is due, then saves, stamps and caches the response
 * before applying it. Applying loads the key map first, because the later steps read from it:
 * derived values, hooks of other subsystems, server stamps, host lists and the refresh interval.
 * The first application starts a timer, unless the process runs in the background, and its ticks
 * lead back into the same refresh. The getters towards the end read the loaded map on demand and
 * fall back when a value is unusable.
 */
#include "backend/config_service.h"

#include "foundation/headless_start.h"

#include "backend/api_exception.h"
#include "backend/feature_switches.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/clock.h"
#include "foundation/config_values.h"
#include "foundation/headless_start.h"
#include "foundation/logging.h"
#include "foundation/secure_settings.h"
#include "foundation/settings_store.h"
#include "foundation/targeting.h"
#include "foundation/value_helpers.h"

#include <QPointer>

namespace app {

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

const QString configKey = QStringLiteral("config");
const QString savedCopyKey = QStringLiteral("serverConfig");
// How often the timer asks whether a refresh is due, not how often one is fetched; that interval
// is passed along as minInterval.
constexpr int refreshTickMilliseconds = 60'000;
constexpr int defaultIntervalMinutes = 15;
// "nextConfig" lies this many minutes before the interval ends, so that the
// background task fetches a little ahead of the foreground timer.
constexpr int nextConfigLeadMinutes = 3;

// The JSON a configuration text decodes to; nothing when it does not decode.
std::optional<Json> decoded(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // With exceptions switched off, a syntax error yields a discarded value instead of a throw,
    // which the next check turns into nothing.
    Json value = Json::parse(text->toStdString(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<int> integerOf(const std::optional<QString>& text)
{
    bool ok = false;
    // Surrounding blanks are accepted, so " 15 " gives 15, while "15.5", an empty text or a number
    // too large for int gives nothing.
    const int value = text ? text->trimmed().toInt(&ok) : 0;
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The value of the first entry, in the object's order, whose key covers the
// channel as a wildcard pattern.
std::optional<Json> firstChannelMatch(const std::optional<Json>& patterns, const QString& channel)
{
    if (!patterns || !patterns->is_object())
        return std::nullopt;
    for (const auto& [pattern, value] : patterns->items())
        if (matchesWildcard(toQString(pattern), channel))
            return value;
    return std::nullopt;
}

// Splits at "|" and keeps the first occurrence of each entry in order: "a||b|a" gives a, b.
QStringList configuredEntries(const QString& text)
{
    QStringList entries;
    for (const QString& entry : text.split(QLatin1Char('|')))
        if (!entry.isEmpty() && !entries.contains(entry))
            entries.append(entry);
    return entries;
}

}  // namespace

Json builtInPopularSites()
{
    const auto site = [](const char* name, std::initializer_list<const char*> domains) {
        Json aliases = Json::array();
        for (const char* domain : domains)
            aliases.push_back(domain);
        return Json{{"name", name}, {"aliasURL", std::move(aliases)}, {"matchType", "contains"}, {"logo", ""}};
    };
    return Json::array({site("Google", {"google.com", "googleapis.com", "gstatic.com"}),
                        site("YouTube", {"youtube.com", "googlevideo.com"}),
                        site("Facebook", {"facebook.com", "fbcdn.net"})});
}

ConfigService::ConfigService(std::shared_ptr<ApiClient> client, std::shared_ptr<HostLists> hostLists, ConfigHooks hooks,
                             QObject* parent)
    : QObject(parent), client_(std::move(client)), hostLists_(std::move(hostLists)), hooks_(std::move(hooks))
{
    // The timer is only prepared here; applyUpdateInterval starts it once a configuration has been
    // applied.
    refreshTimer_.setInterval(refreshTickMilliseconds);
    connect(&refreshTimer_, &QTimer::timeout, this, &ConfigService::onRefreshTick);
}

QCoro::Task<RefreshOutcome> ConfigService::refreshConfig(RefreshConfigOptions options)
{
    // Taken once, before anything is awaited: the response is stamped, cached and applied under
    // this language even if the user switches meanwhile, and the comparison after the fetch
    // detects the switch.
    const QString language = hooks_.appContext->languageCode();
    RefreshQuery query;
    query.useServerStamp = options.useServerStamp;
    query.minInterval = options.minInterval;
    query.group = language;
    if (!client_->needsRefresh(configKey, query)) {
        // Nothing is due, so a caller that asked for it gets the cached response applied in full
        // again, hooks included. Without a cached one for this language nothing happens, and the
        // outcome is still a success.
        if (options.reapplyCached && configByLanguage_.contains(language)) {
            if (auto scheduling = applyConfig(configByLanguage_.value(language), language, options.waitForNotifications,
                                              options.timeout))
                co_await std::move(*scheduling);
        }
        co_return RefreshOutcome{};
    }

    FetchRegistry& registry = client_->registry();
    // Marks the fetch as running. Both the success path and the catch block must clear it, or the
    // configuration would stay marked as loading.
    registry.loading.insert(configKey, true);
    try {
        const QString token = hooks_.userToken ? hooks_.userToken() : QString();
        Json response = co_await fetchConfig(options.host.value_or(QString()), options.useSavedCopyOnError,
                                             options.state, options.timeout, token);
        // Saved before it is applied, so that fetchConfig can return it when a later request
        // fails. A response that itself came from the saved copy takes the same path and is
        // written back.
        if (hooks_.secure)
            hooks_.secure->write(savedCopyKey, toQString(response.dump()));
        // Stamped before applyConfig, because applyUpdateInterval looks up the fetch time of this
        // language there to work out "nextConfig".
        client_->markFetched(configKey, false, QString(), language);
        configByLanguage_.insert(language, response);
        // A task comes back only when waitForNotifications is set and the scheduling hook exists;
        // otherwise there is nothing to await.
        if (auto scheduling = applyConfig(response, language, options.waitForNotifications, options.timeout))
            co_await std::move(*scheduling);
        registry.loading.insert(configKey, false);

        // The language changed while this one was fetched: the new one's
        // configuration is fetched at once, whatever its stamps say.
        if (hooks_.appContext->languageCode() != language) {
            // useServerStamp and minInterval are left at their defaults on purpose of a forced
            // fetch. The nested call reads the language afresh, so a further switch is caught too,
            // and its outcome becomes the outcome of this call.
            RefreshConfigOptions again;
            again.host = options.host;
            again.state = options.state;
            again.useSavedCopyOnError = options.useSavedCopyOnError;
            again.waitForNotifications = options.waitForNotifications;
            again.timeout = options.timeout;
            co_return co_await refreshConfig(std::move(again));
        }
    } catch (...) {
        // Errors from applying end here as well as errors from fetching; in the first case the
        // response has already been saved, stamped and cached.
        registry.loading.insert(configKey, false);
        co_return RefreshOutcome{std::current_exception()};
    }
    co_return RefreshOutcome{};
}

// Ends in one of three ways: a response whose status is "ok" is returned, one with another status
// throws MessageException without trying the saved copy, and a failed request gives the saved copy
// or throws ApiException.
QCoro::Task<Json> ConfigService::fetchConfig(QString host, std::optional<bool> useSavedCopy, QString state,
                                             std::optional<milliseconds> timeout, QString token)
{
    Json params{{"active", hooks_.isActive ? hooks_.isActive() : true}, {"token", token.toStdString()}};
    if (!state.isEmpty())
        params["state"] = state.toStdString();
    RequestOptions request;
    request.params = std::move(params);
    request.timeout = timeout.value_or(defaultRequestTimeout);

    const QString older = QStringLiteral("/light/dispatch/v2?cmd=const");
    const QString current = QStringLiteral("/api/v3/configurations");
    ApiHosts& hosts = client_->hosts();
    QString path;
    if (!host.isEmpty()) {
        // A given host decides its own transport, which picks the path and the request method; the
        // host in current use plays no part.
        const QString mode = hosts.transportFor(host);
        path = host + *selectApiPath(older, current, mode);
        request.absoluteUrl = true;
        request.hostUrl = host;
        request.method = mode;
    } else {
        path = *selectApiPath(older, current, hosts.currentTransport());
    }

    const ApiResult result = co_await client_->request(path, std::move(request));
    if (result.ok()) {
        Json data = result.data();
        // The type is checked first because value() throws on anything but an object. A missing
        // status reads as null and so counts as a refusal.
        if (data.is_object() && data.value("status", Json()) == "ok")
            co_return data;
        throw MessageException(data.is_object() && data.contains("reason") ? textOf(data["reason"]) : QString());
    }
    // An explicit choice by the caller wins. Left unset, the saved copy is used only while no host
    // is healthy; with a healthy host the failure is thrown.
    if (useSavedCopy.value_or(!hosts.hostHealthy())) {
        const std::optional<Json> saved = hooks_.secure ? hooks_.secure->readJson(savedCopyKey) : std::nullopt;
        if (saved && saved->is_object())
            co_return *saved;
    }
    // Neither a response nor a saved copy: the host lists get version "3", the same default
    // applyDerivedValues uses for a blank "api_version".
    hostLists_->setApiVersion(QStringLiteral("3"));
    throw ApiException(result.error()->map, client_->requestLocale());
}

// The response must be a JSON object, since value() throws on other types. A returned task is the
// caller's to await; all other steps have run or been started by then.
std::optional<QCoro::Task<>> ConfigService::applyConfig(const Json& response, const QString& language,
                                                        bool waitForNotifications, std::optional<milliseconds> timeout)
{
    // 1 and 2: the map itself and the update description.
    config_.load(response, language);
    const Json previousUpdating = appUpdateSettings_.value("isUpdating", Json(false));
    // Rebuilt from nothing, so keys the new response no longer names disappear, while a running
    // update keeps its flag. With the flag true and an update of {"a": 1}, the result holds both,
    // unless the response sets "isUpdating" itself.
    appUpdateSettings_ = Json{{"isUpdating", previousUpdating}};
    Json update = response.value("app_update", Json());
    // The description may also sit under "const" as "update". The contains() check is needed
    // because operator[] on a const object must not be given a missing key.
    if (!update.is_object() && response.contains("const") && response["const"].is_object())
        update = response["const"].value("update", Json());
    if (update.is_object())
        for (const auto& [key, value] : update.items())
            appUpdateSettings_[key] = value;

    // 3 to 5: the values this service reads itself, and the split modes.
    applyDerivedValues();

    // 6: the internet test, the remote log and the menus.
    if (hooks_.applyInternetTestConfig)
        hooks_.applyInternetTestConfig(config_);
    applyRemoteLogConfig();
    if (hooks_.applyRemoteMenus)
        hooks_.applyRemoteMenus(config_);

    // 7: the server's stamps replace every earlier one.
    try {
        // A malformed "last_modified" is logged and passed over, so that it cannot keep the
        // interval, the host lists and the notifications from being applied.
        client_->updateServerStamps(response.value("last_modified", Json()), true);
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("[config] last_modified not taken: ") + QString::fromUtf8(failure.what()));
    }

    // 8: the loads of the language, only while a usable host is confirmed.
    if (hooks_.hasNavigatorContext && hooks_.hasNavigatorContext() && client_->hosts().hostHealthy())
        startLanguageLoads(language, timeout);

    // 9 to 11.
    applyHubLists();
    applySessionTimeout();
    applyUpdateInterval();
    std::optional<QCoro::Task<>> scheduling;
    // The hook is called whether or not the caller waits; waitForNotifications only decides who
    // awaits the task.
    if (hooks_.scheduleNotifications)
        scheduling = hooks_.scheduleNotifications(config_.value(QStringLiteral("notification_list")));
    if (hooks_.clearShownAdUnits)
        hooks_.clearShownAdUnits();
    // Emitted after the map, the derived values and the interval are in force, so a slot reads the
    // new state.
    Q_EMIT applied();
    if (hooks_.notifyConfigChanged)
        hooks_.notifyConfigChanged();

    // 12.
    if (waitForNotifications)
        return scheduling;
    // Nobody will await this task, so it is handed to startDetached, and the caller is told that
    // nothing is left to wait for.
    if (scheduling)
        startDetached(std::move(*scheduling), QStringLiteral("[config] notification scheduling"));
    return std::nullopt;
}

void ConfigService::applyDerivedValues()
{
    const QString apiVersion = config_.text(QStringLiteral("api_version")).trimmed();
    derived_.apiVersion = apiVersion.isEmpty() ? QStringLiteral("3") : apiVersion;
    hostLists_->setApiVersion(derived_.apiVersion);
    derived_.storeReviewMode =
        isFeatureEnabled(config_, QStringLiteral("app_review_switch"), BuildIdentity::of(*hooks_.appContext));
    applyRoutingModes();
    if (hooks_.applySplitModeConfig)
        hooks_.applySplitModeConfig(config_);
    applyChannelPatterns();
    derived_.couponsEnabled = parseFlag(configValue(QStringLiteral("enable_coupon")));
    derived_.officialWebDomain = config_.text(QStringLiteral("official_web_domain"));
    // A missing or unusable number resets the limit to 3 rather than keeping the earlier one:
    // after "5", the text "abc" gives 3.
    derived_.popupDisplayLimit = integerOf(config_.value(QStringLiteral("popup_display_limit"))).value_or(3);
    applyPopularSites();
}

void ConfigService::applyRoutingModes()
{
    // Text that is missing, does not decode or is not an object leaves the earlier routing modes
    // in place.
    if (const auto modes = decoded(config_.value(QStringLiteral("routing_modes"))); modes && modes->is_object())
        derived_.routingModesConfig = *modes;
}

void ConfigService::applyChannelPatterns()
{
    const auto patterns = [this](const char* key) {
        // A missing key reads as an empty object, which matches no channel, so the earlier derived
        // value stays.
        return decoded(config_.text(QString::fromLatin1(key), QStringLiteral("{}")));
    };
    if (const auto masking = firstChannelMatch(patterns("node_region_masking"), hooks_.appContext->channel()))
        derived_.nodeRegionMasking = parseFlag(*masking);
    // An entry that matches but holds null selects "login"; no matching entry keeps the earlier
    // page.
    if (const auto page = firstChannelMatch(patterns("anonymous_start_page"), hooks_.appContext->channel()))
        derived_.anonymousStartPage = page->is_null() ? QStringLiteral("login") : textOf(*page);
}

void ConfigService::applyPopularSites()
{
    const auto text = config_.value(QStringLiteral("split_routing_popular_sites"));
    // A missing key keeps the earlier sites, whereas a configured empty list "[]" replaces them
    // with none.
    if (!text)
        return;
    const std::optional<Json> sites = decoded(text);
    if (!sites || !sites->is_array()) {
        appLog(QStringLiteral("[config] split_routing_popular_sites is not a JSON list; the earlier sites stay"));
        return;
    }
    Json updated = Json::array();
    for (Json site : *sites) {
        // Entries that are not objects are dropped. The loop below relies on this when it calls
        // value() on the earlier sites.
        if (!site.is_object())
            continue;
        std::string logo;
        for (const Json& earlier : derived_.popularSites)
            if (earlier.value("name", Json()) == site.value("name", Json()) && earlier.contains("logo"))
                logo = textOf(earlier["logo"]).toStdString();
        // The logo comes from the earlier site of the same name, or is empty; a logo in the
        // configuration is overwritten. So one kept through setPopularSiteLogo survives a refresh
        // as long as the site keeps its name.
        site["logo"] = logo;
        updated.push_back(std::move(site));
    }
    // Replaced only after the loop, which still reads the earlier list for its logos.
    derived_.popularSites = std::move(updated);
}

void ConfigService::applyRemoteLogConfig()
{
    try {
        if (const auto events = decoded(config_.text(QStringLiteral("new_relic_log_events"), QStringLiteral("{}")));
            events && events->is_object())
            derived_.remoteLogEventMap = *events;
        const QString token = config_.text(QStringLiteral("new_relic_token"), QStringLiteral("{}"));
        const QString tokenKey = QStringLiteral("newRelicToken");
        // The whole configured text is compared with the stored one, so with a secure store the
        // token hook runs only when that text changes.
        if (token.isEmpty() || (hooks_.secure && hooks_.secure->read(tokenKey) == token))
            return;
        // Stored before it is decoded: a text that turns out unusable is remembered too and not
        // tried again until it changes.
        if (hooks_.secure)
            hooks_.secure->write(tokenKey, token);
        const auto parsed = decoded(token);
        if (hooks_.setRemoteLogToken && parsed && parsed->is_object() && parsed->contains("macosToken"))
            hooks_.setRemoteLogToken(textOf((*parsed)["macosToken"]));
    } catch (const std::exception&) {
        // The remote log is a hook without effect; nothing of it may stop the application.
    }
}

void ConfigService::applyHubLists()
{
    applyHubList(QStringLiteral("hub_domains"), QStringLiteral("hostList"), &HostLists::storedHubHosts,
                 &HostLists::setStoredHubHosts, true);
    applyHubList(QStringLiteral("hub_needles"), QStringLiteral("needleList"), &HostLists::storedNeedleUrls,
                 &HostLists::setStoredNeedleUrls, false);
}

void ConfigService::applyHubList(const QString& key, const QString& secureKey, QStringList (HostLists::*read)() const,
                                 void (HostLists::*write)(const QStringList&), bool sortByProbe)
{
    const QString text = config_.text(key);
    if (text.isEmpty())
        return;
    // The member pointers let one routine serve both lists. get() is needed because shared_ptr has
    // no ->* operator.
    const QStringList earlier = (hostLists_.get()->*read)();
    QStringList merged = configuredEntries(text);
    // Configured entries come first and earlier ones follow, so an entry the configuration drops
    // is still kept. "a|b" with the earlier list c, a gives a, b, c.
    for (const QString& entry : earlier)
        if (!merged.contains(entry))
            merged.append(entry);
    // Compared as sets: a mere difference in order writes nothing and leaves the stored order
    // alone.
    if (QSet<QString>(merged.begin(), merged.end()) == QSet<QString>(earlier.begin(), earlier.end()))
        return;
    if (sortByProbe)
        hostLists_->sortHostsByProbe(merged);
    (hostLists_.get()->*write)(merged);
    if (hooks_.secure)
        hooks_.secure->write(secureKey, toQString(toJson(merged).dump()));
}

void ConfigService::applySessionTimeout()
{
    const auto minutesValue = integerOf(config_.value(QStringLiteral("session_timeout_duration")));
    // Unlike most derived values, a missing or non-integer duration clears the earlier one.
    derived_.sessionTimeoutMinutes = minutesValue ? std::optional<qint64>(*minutesValue) : std::nullopt;
}

void ConfigService::applyUpdateInterval()
{
    const std::optional<int> configured = integerOf(config_.value(QStringLiteral("config_update_interval")));
    // Values below 1 count as missing: "10" gives 10, but "0", "-5" and "abc" give 15.
    const int interval = configured && *configured >= 1 ? *configured : defaultIntervalMinutes;
    // The interval headless runs use and a running UI reports to them.
    if (hooks_.setUpdateInterval)
        hooks_.setUpdateInterval(interval);
    // The stored interval is empty at first, so the first application always gets here. Later ones
    // with the same interval leave the running timer undisturbed.
    if (interval != updateIntervalMinutes_) {
        updateIntervalMinutes_ = interval;
        startConfigRefreshTimer();
    }
    const QDateTime last = client_->registry().fetchedByGroup.value(hooks_.appContext->languageCode()).value(configKey);
    // No fetch time may exist for this language, as when a configuration is applied without
    // refreshConfig; the present time then stands in.
    const QDateTime from = last.isValid() ? last : client_->clock().now();
    // A fetch at 12:00 with an interval of 15 gives 12:12. An interval below 3 gives a time before
    // the fetch, so it is already past.
    const QDateTime next = from.addSecs(qint64(interval - nextConfigLeadMinutes) * 60);
    // Qt writes a local time in ISO form without its offset; converting to a fixed offset first
    // makes the saved text name an exact instant.
    if (const auto settings = hooks_.settings ? hooks_.settings() : nullptr)
        settings->setString(QStringLiteral("nextConfig"),
                            next.toOffsetFromUtc(next.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

void ConfigService::startConfigRefreshTimer()
{
    if (hooks_.runningInBackground && hooks_.runningInBackground())
        return;
    refreshTimer_.start();
}

void ConfigService::startRefresh(RefreshConfigOptions options)
{
    // The service and the options are parameters, not captures: parameters are kept in the
    // coroutine's frame, while the captures would vanish with the temporary lambda at its first
    // suspension.
    startDetached(
        [](QPointer<ConfigService> service, RefreshConfigOptions running) -> QCoro::Task<> {
            const RefreshOutcome outcome = co_await service->refreshConfig(std::move(running));
            if (!outcome.succeeded())
                appLog(QStringLiteral("[config] refresh failed"));
        }(this, std::move(options)),
        QStringLiteral("[config] refresh"));
}

void ConfigService::onRefreshTick()
{
    RefreshConfigOptions options;
    // The client compares this interval with the last fetch, so a tick may end without a request.
    // The default covers a timer started before any configuration was applied.
    options.minInterval = minutes(updateIntervalMinutes_.value_or(defaultIntervalMinutes));
    startRefresh(std::move(options));
}

bool ConfigService::applyCachedLanguage(const QString& language)
{
    if (!configByLanguage_.contains(language))
        return false;
    // Only the key map is switched: derived values, hooks and applied() are left alone. A full
    // application needs refreshConfig with reapplyCached.
    config_.load(configByLanguage_.value(language), language);
    return true;
}

std::optional<Json> ConfigService::configValue(const QString& key) const
{
    const std::optional<QString> text = config_.value(key);
    return text ? std::optional<Json>(toJson(*text)) : std::nullopt;
}

void ConfigService::setUpdating(bool updating)
{
    // The flag outlives the next configuration, because applyConfig carries it over.
    appUpdateSettings_["isUpdating"] = updating;
}

QRegularExpression ConfigService::configRegex(const QString& key, const QString& fallback) const
{
    const std::optional<QString> pattern = config_.value(key);
    // When the key is gone, the last expression that compiled for it still applies; the fallback
    // serves only if there never was one.
    if (!pattern)
        return usableRegexes_.value(key, QRegularExpression(fallback));
    QRegularExpression compiled(*pattern);
    if (compiled.isValid()) {
        usableRegexes_.insert(key, compiled);
        return compiled;
    }
    // Key and pattern together identify a logged failure, so a new bad pattern for the same key is
    // reported again, while repeated calls with the same one stay quiet.
    const QString logged = key + QLatin1Char('\n') + *pattern;
    if (!loggedBadPatterns_.contains(logged)) {
        loggedBadPatterns_.insert(logged);
        appLog(QStringLiteral("[config] ") + key + QStringLiteral(" does not compile (") + compiled.errorString()
               + QStringLiteral(" at offset ") + QString::number(compiled.patternErrorOffset())
               + QStringLiteral("); the earlier expression stays in force"));
    }
    return usableRegexes_.value(key, QRegularExpression(fallback));
}

bool ConfigService::containsInvalidInput(const QString& text) const
{
    // The search is not anchored: one forbidden character anywhere is enough, so "a#b" matches the
    // default.
    return configRegex(QStringLiteral("invalid_input_regex"), QStringLiteral("[#&;]")).match(text).hasMatch();
}

int ConfigService::adsCacheAttempts() const
{
    return integerOf(config_.value(QStringLiteral("ads_cache_attempts"))).value_or(4);
}

void ConfigService::setPopularSiteLogo(const QString& name, const QString& logo)
{
    if (!derived_.popularSites.is_array())
        return;
    const std::string wanted = name.toStdString();
    // Only the first site of that name gets the logo. The type check comes before get(), which
    // throws on a name that is not a string.
    for (Json& site : derived_.popularSites)
        if (site.is_object() && site.contains("name") && site["name"].is_string()
            && site["name"].get<std::string>() == wanted) {
            site["logo"] = logo.toStdString();
            return;
        }
}

Json ConfigService::bookmarkDefault() const
{
    const std::optional<Json> list = decoded(config_.value(QStringLiteral("bookmark_default")));
    return list && list->is_array() ? *list : Json::array();
}

void ConfigService::startLanguageLoads(const QString& language, std::optional<milliseconds> timeout)
{
    if (hooks_.fetchInAppMessages)
        hooks_.fetchInAppMessages();
    if (hooks_.loadTranslations)
        hooks_.loadTranslations(language, timeout);
    if (hooks_.loadAds) {
        // The listeners' hook is passed in as a copy, so the waiting task needs nothing from the
        // service. It is called only if the load reports new items.
        startDetached(
            [](QCoro::Task<bool> ads, std::function<void()> notify) -> QCoro::Task<> {
                if (co_await std::move(ads) && notify)
                    notify();
            }(hooks_.loadAds(language, timeout), hooks_.notifyLocaleListeners),
            QStringLiteral("[config] advertisement load"));
    }
    if (hooks_.loadRegions)
        hooks_.loadRegions(language);
    if (hooks_.loadTours)
        hooks_.loadTours(language);
    // Does not wait for the loads started above; new advertisement items cause a second call
    // later.
    if (hooks_.notifyLocaleListeners)
        hooks_.notifyLocaleListeners();
}

}  // namespace app
