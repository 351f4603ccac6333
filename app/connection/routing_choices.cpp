/*
 * Works out the routing mode in force from three inputs: the user's stored choices, a set of flags
 * and what the back end can do. The getters derive the mode from these at each call, so a changed
 * flag shows at once. New configuration takes two steps: `setRoutingModesConfig` keeps the map,
 * then `applySplitModeConfig` turns it into flags and drops a choice that is no longer allowed.
 * `ruleText` builds on the resulting mode key and, for dynamic split routing, on the lazily loaded
 * rule lists.
 */
#include "connection/routing_choices.h"

#include "connection/split_rules.h"
#include "foundation/analytics_service.h"
#include "foundation/logging.h"
#include "foundation/settings_store.h"
#include "foundation/value_helpers.h"

namespace app {

namespace {

// An absent flag reads as false; a present one must be a boolean, since `get<bool>` throws on
// other types.
bool flag(const Json& flags, const char* name)
{
    return flags.contains(name) && flags[name].get<bool>();
}

Json routingModeEntry(bool global, const QString& method, const char* filter = nullptr)
{
    Json entry = Json{{"global", global}, {"method", method.toStdString()}};
    if (filter)
        entry["filter"] = filter;
    return entry;
}

}  // namespace

RoutingChoices::RoutingChoices(const VpnBackEnd& backEnd, RoutingChoicesServices services)
    : backEnd_(backEnd), services_(std::move(services))
{
    // Until a configuration is applied, split routing is available and its filter configurable.
    // Applying the initial modes below would give other flags: "fixed" turns
    // `split_domain_mode_dynamic` and `split_mode_configurable` off and `split_mode_default` on.
    splitModeFlags_ = Json{{"split_mode_available", true},      {"split_app_mode_enabled", true},
                           {"split_mode_default", false},       {"split_domain_mode_enabled", true},
                           {"split_domain_mode_dynamic", true}, {"split_mode_configurable", true}};
    routingModesConfig_ = Json{{"split_app", false}, {"split_domain", "fixed"}};
}

std::shared_ptr<SettingsStore> RoutingChoices::settings() const
{
    return services_.settings ? services_.settings() : nullptr;
}

std::optional<Json> RoutingChoices::configValue(const QString& key) const
{
    return services_.configValue ? services_.configValue(key) : std::nullopt;
}

// --- Stored choices -------------------------------------------------------

bool RoutingChoices::globalModeSetting()
{
    // The first answer, stored or default, is kept until `setGlobalMode` replaces it; the store is
    // not read again.
    if (!globalModeSetting_) {
        const auto store = settings();
        globalModeSetting_ = (store ? store->getBool(QStringLiteral("globalMode")) : std::nullopt).value_or(true);
    }
    return *globalModeSetting_;
}

bool RoutingChoices::proxyPreferred()
{
    if (!proxyPreferred_) {
        const auto store = settings();
        proxyPreferred_ = (store ? store->getBool(QStringLiteral("proxyPreferred")) : std::nullopt).value_or(false);
    }
    return *proxyPreferred_;
}

QString RoutingChoices::dnsMode()
{
    if (!dnsMode_) {
        const auto store = settings();
        dnsMode_ =
            (store ? store->getString(QStringLiteral("dnsMode")) : std::nullopt).value_or(QStringLiteral("hide"));
    }
    return *dnsMode_;
}

QString RoutingChoices::storedSplitFilter()
{
    // Only a stored value is kept. With none, the fallback follows the mode at each call: empty
    // when global, "domain_included" when split. A stored empty text counts as a value.
    if (!splitFilterSetting_) {
        const auto store = settings();
        splitFilterSetting_ = store ? store->getString(QStringLiteral("splitModeFilter")) : std::nullopt;
    }
    return splitFilterSetting_.value_or(isGlobalMode() ? QString() : QStringLiteral("domain_included"));
}

void RoutingChoices::setProxyPreferred(bool value)
{
    if (value == proxyPreferred())
        return;
    proxyPreferred_ = value;
    if (const auto store = settings())
        store->setBool(QStringLiteral("proxyPreferred"), value);
    services_.changed();
}

// --- Modes ----------------------------------------------------------------

bool RoutingChoices::isGlobalMode()
{
    // With split routing unavailable the answer is global whatever the user chose; the remembered
    // choice stays and counts again once the flag returns.
    return !flag(splitModeFlags_, "split_mode_available") || globalModeSetting();
}

bool RoutingChoices::usesProxyMode()
{
    // A back end without its own tunnel method carries everything through the proxy.
    const bool proxyOnly = !backEnd_.globalMethods().contains(backEnd_.tunnelMethod());
    // Split routing goes through the proxy wherever the back end offers one, whatever the user
    // prefers; without a proxy the other conditions do not matter.
    return backEnd_.offersProxy() && (proxyPreferred() || proxyOnly || !isGlobalMode());
}

QString RoutingChoices::routingKind()
{
    // A filter alone makes the kind split: the global setting with a configurable
    // "domain_excluded" still gives "split".
    return !isGlobalMode() || !splitFilter().isEmpty() ? QStringLiteral("split") : QStringLiteral("global");
}

QString RoutingChoices::routingMethod()
{
    return usesProxyMode() ? QStringLiteral("proxy") : backEnd_.tunnelMethod();
}

QString RoutingChoices::splitFilter()
{
    if (flag(splitModeFlags_, "split_mode_configurable"))
        return storedSplitFilter();
    return isGlobalMode() ? QString() : QStringLiteral("domain_included");
}

QString RoutingChoices::routingModeKey()
{
    // Global routing by proxy without a filter gives "global_proxy"; split by proxy with
    // "domain_included" gives "split_proxy_domain_included". `routingModes` builds its keys in the
    // same shape, and `ruleText` finds the mode's entry only when the two agree.
    const QString filter = splitFilter();
    const QString key = routingKind() + QLatin1Char('_') + routingMethod();
    return filter.isEmpty() ? key : key + QLatin1Char('_') + filter;
}

Json RoutingChoices::routingModes()
{
    const bool splitDefault = flag(splitModeFlags_, "split_mode_default");
    Json modes = Json::object();
    for (const QString& method : backEnd_.globalMethods())
        modes[(QStringLiteral("global_") + method).toStdString()] = routingModeEntry(true, method);
    const QString split = QStringLiteral("split_") + backEnd_.splitMethod();
    auto addSplit = [&](const char* filter, bool available, bool withDefaultKey) {
        Json entry = routingModeEntry(false, backEnd_.splitMethod(), filter);
        entry["available"] = available;
        // With the split method "proxy", the entry "split_proxy_domain_included" then carries the
        // shorter "split_proxy", which `routingModeStem` prefers to the full key.
        if (withDefaultKey && splitDefault)
            entry["default_translation_key"] = split.toStdString();
        modes[(split + QLatin1Char('_') + QLatin1String(filter)).toStdString()] = std::move(entry);
    };
    addSplit("domain_included", flag(splitModeFlags_, "split_domain_mode_enabled"), true);
    addSplit("domain_excluded", flag(splitModeFlags_, "split_domain_mode_dynamic"), false);
    return modes;
}

void RoutingChoices::setGlobalMode(bool value)
{
    const auto service = services_.analytics ? services_.analytics() : nullptr;
    // An unchanged value is skipped only when analytics and the reported attributes both hold
    // "global_mode" already; otherwise the call goes on so that they receive it.
    if (value == globalModeSetting() && service && service->defaultParameters().contains("global_mode")
        && services_.attributeReported("global_mode"))
        return;
    globalModeSetting_ = value;
    // From here on the mode in force is used, not `value`: with split routing unavailable, false
    // stays in memory while true is stored and reported.
    const bool global = isGlobalMode();
    if (const auto store = settings())
        store->setBool(QStringLiteral("globalMode"), global);
    if (service)
        service->setDefaultParameters(Json{{"global_mode", global}});
    services_.mergeReportedAttributes(Json{{"global_mode", global}});
    services_.changed();
}

void RoutingChoices::setSplitModeFilter(const QString& value)
{
    if (value == splitFilter())
        return;
    splitFilterSetting_ = value;
    // Read back through `splitFilter`, so while the filter is not configurable the store receives
    // the one the mode dictates.
    if (const auto store = settings())
        store->setString(QStringLiteral("splitModeFilter"), splitFilter());
    services_.changed();
}

// --- Remote configuration -------------------------------------------------

void RoutingChoices::setRoutingModesConfig(const Json& value)
{
    try {
        // Parsing into a local keeps the old configuration whole when the text is malformed or
        // decodes to something other than an object.
        const Json parsed = value.is_string() ? Json::parse(value.get<std::string>()) : value;
        if (parsed.is_object())
            routingModesConfig_ = parsed;
    } catch (const std::exception&) {
        // A value that does not decode leaves the previous one.
    }
}

void RoutingChoices::applySplitModeConfig()
{
    const QString splitDomain = routingModesConfig_.contains("split_domain")
        ? textOf(routingModesConfig_["split_domain"]).toLower()
        : QString();
    const bool splitApp =
        parseFlag(routingModesConfig_.contains("split_app") ? std::optional<Json>(routingModesConfig_["split_app"])
                                                            : std::nullopt);
    // A missing word, or one other than "off" and "dynamic", acts as "fixed": split routing is
    // available but its filter is not configurable.
    const bool off = splitDomain == QLatin1String("off");
    const bool dynamic = splitDomain == QLatin1String("dynamic");
    splitModeFlags_ = Json{{"split_mode_available", !off},         {"split_app_mode_enabled", splitApp},
                           {"split_mode_default", !dynamic},       {"split_domain_mode_enabled", !off},
                           {"split_domain_mode_dynamic", dynamic}, {"split_mode_configurable", dynamic}};
    // Nothing to correct: with `split_mode_available` off, `isGlobalMode` and `splitFilter`
    // already answer global and empty.
    if (off)
        return;
    const QString filter = splitFilter();
    bool allowed = true;
    if (filter == QLatin1String("apps_included") || filter == QLatin1String("apps_excluded"))
        allowed = splitApp;
    else if (filter == QLatin1String("domain_included") || filter == QLatin1String("domain_excluded"))
        allowed = flag(splitModeFlags_, "split_domain_mode_enabled");
    if (!allowed) {
        // Both steps are needed, as `routingKind` answers "split" for a remaining filter as well
        // as for a mode that is not global.
        setSplitModeFilter(QString());
        setGlobalMode(true);
    }
}

// --- Rules ----------------------------------------------------------------

std::optional<QString> RoutingChoices::ruleText()
{
    if (flag(splitModeFlags_, "split_domain_mode_dynamic")) {
        const QString key = routingModeKey();
        const Json modes = routingModes();
        const std::string name = key.toStdString();
        // App filters stop here, since `routingModes` lists no entry for them. They give no value,
        // which differs from the empty text returned below when no rules are configured.
        if (!modes.contains(name) || !modes[name].contains("filter")
            || !textOf(modes[name]["filter"]).contains(QLatin1String("domain")))
            return std::nullopt;
        const Json& lists = splitRouteRules();
        const std::optional<Json> builtIn = configValue(builtInRulesKey(key));
        return buildRuleText(lists.contains(name) ? lists[name] : Json(), key,
                             builtIn && !builtIn->is_null() ? textOf(*builtIn) : QString());
    }
    // Fixed rules come whole from the configuration; the second key is asked only when the first
    // is missing or null.
    std::optional<Json> configured = configValue(QStringLiteral("split_tunnel_rules"));
    if (!configured || configured->is_null())
        configured = configValue(QStringLiteral("split_routing_domain_included_rules"));
    return configured && !configured->is_null() ? textOf(*configured) : QString();
}

const Json& RoutingChoices::splitRouteRules()
{
    if (!splitRouteRules_)
        loadSplitRouteRules();
    return *splitRouteRules_;
}

Json RoutingChoices::loadSplitRouteRules()
{
    try {
        const auto store = settings();
        const std::optional<QString> stored =
            store ? store->getString(QStringLiteral("splitRouteRules")) : std::nullopt;
        // The first use writes the defaults to the store; later loads convert the stored text
        // instead.
        if (!stored) {
            splitRouteRules_ = defaultSplitRouteRules();
            if (store)
                store->setString(QStringLiteral("splitRouteRules"), QString::fromStdString(splitRouteRules_->dump()));
        } else {
            splitRouteRules_ = convertSplitRouteRules(Json::parse(stored->toStdString()));
        }
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("Failed to load splitRouteRules: ") + QString::fromUtf8(failure.what()));
        // An empty map stands in after a failure, so `splitRouteRules` has something to return and
        // does not load again at each access.
        splitRouteRules_ = Json::object();
    }
    return *splitRouteRules_;
}

void RoutingChoices::saveSplitRouteRules()
{
    try {
        const auto store = settings();
        if (!store)
            throw std::runtime_error("settings store not ready");
        // A refused write is thrown like a missing store, so both end in the log and neither shows
        // the notice.
        if (!store->setString(QStringLiteral("splitRouteRules"), QString::fromStdString(splitRouteRules().dump())))
            throw std::runtime_error("settings store refused the write");
        if (services_.tunneled() && services_.showRulesUpdateNotice)
            services_.showRulesUpdateNotice();
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("Failed to save splitRouteRules: ") + QString::fromUtf8(failure.what()));
    }
}

}  // namespace app
