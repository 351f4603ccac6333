// The routing half of the VPN controller: global or split routing, the
// method (packet tunnel, local proxy, NetworkExtension), the split filter,
// the switches the remote configuration sets, and the rule text that
// "set_rules" carries to the engine.
#include "connection/vpn_controller.h"

#include "connection/split_rules.h"
#include "foundation/analytics_service.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/settings_store.h"
#include "foundation/value_helpers.h"
#include "foundation/vpn_channel.h"

namespace app {

namespace {

// A missing key reads as false, while a key that is present must hold a boolean, since `get<bool>`
// throws on another type. The `contains` check has to come first because `[]` on a const object
// requires the key to exist.
bool flag(const Json& flags, const char* name) { return flags.contains(name) && flags[name].get<bool>(); }

// Windows 7 hosts cannot run the packet tunnel; this client never runs on one.
constexpr bool isWindows7Host = false;

Json routingModeEntry(bool global, const char* method, const char* filter = nullptr)
{
    Json entry = Json{{"global", global}, {"method", method}};
    if (filter)
        entry["filter"] = filter;
    return entry;
}

}  // namespace

// Without `split_mode_available` the mode is global whatever the setting says.
bool VpnController::isGlobalMode()
{
    return !flag(splitModeFlags_, "split_mode_available") || globalModeSetting();
}

bool VpnController::usesProxyMode()
{
    // With the helper back end, split routing goes through the proxy even when the proxy is not
    // preferred, which leaves `tun` for global mode.
    return helperBackEnd_ && (proxyPreferred() || isWindows7Host || !isGlobalMode());
}

QString VpnController::routingKind()
{
    // A filter that is not empty is enough for "split", even while `isGlobalMode()` is true.
    return !isGlobalMode() || !splitFilter().isEmpty() ? QStringLiteral("split") : QStringLiteral("global");
}

QString VpnController::routingMethod()
{
    if (usesProxyMode())
        return QStringLiteral("proxy");
    return helperBackEnd_ ? QStringLiteral("tun") : QStringLiteral("net_ext");
}

QString VpnController::splitFilter()
{
    // The stored filter counts only while `split_mode_configurable` is set. Otherwise the filter
    // follows from the mode, and global mode yields an empty one.
    if (flag(splitModeFlags_, "split_mode_configurable"))
        return storedSplitFilter();
    return isGlobalMode() ? QString() : QStringLiteral("domain_included");
}

QString VpnController::routingModeKey()
{
    // The key must match the spelling used in `routingModes()` and in the rule lists. Split
    // routing over the helper with the fixed filter gives "split" + "_proxy" + "_domain_included",
    // while global mode without a filter ends after the method, as in "global_tun".
    const QString filter = splitFilter();
    const QString key = routingKind() + QLatin1Char('_') + routingMethod();
    return filter.isEmpty() ? key : key + QLatin1Char('_') + filter;
}

Json VpnController::routingModes()
{
    const bool splitDefault = flag(splitModeFlags_, "split_mode_default");
    const bool included = flag(splitModeFlags_, "split_domain_mode_enabled");
    const bool excluded = flag(splitModeFlags_, "split_domain_mode_dynamic");
    Json modes = Json::object();
    // Split entries are listed even when they cannot be used, so a reader has to check
    // "available". With `split_domain` "dynamic" both filters are available and no default key is
    // added; with "off" both are present but unavailable.
    auto addSplit = [&](const char* key, const char* method, const char* filter, bool available, const char* defaultKey) {
        Json entry = routingModeEntry(false, method, filter);
        entry["available"] = available;
        if (defaultKey && splitDefault)
            entry["default_translation_key"] = defaultKey;
        modes[key] = std::move(entry);
    };
    if (helperBackEnd_) {
        if (!isWindows7Host)
            modes["global_tun"] = routingModeEntry(true, "tun");
        modes["global_proxy"] = routingModeEntry(true, "proxy");
        addSplit("split_proxy_domain_included", "proxy", "domain_included", included, "split_proxy");
        addSplit("split_proxy_domain_excluded", "proxy", "domain_excluded", excluded, nullptr);
    } else {
        modes["global_net_ext"] = routingModeEntry(true, "net_ext");
        addSplit("split_net_ext_domain_included", "net_ext", "domain_included", included, "split_net_ext");
        addSplit("split_net_ext_domain_excluded", "net_ext", "domain_excluded", excluded, nullptr);
    }
    return modes;
}

void VpnController::setGlobalMode(bool value)
{
    const auto service = analytics();
    // An unchanged value is skipped only once the analytics defaults and the reported attributes
    // both carry `global_mode`, so a first call with the current value still publishes it.
    if (value == globalModeSetting() && service && service->defaultParameters().contains("global_mode")
        && reportedAttributes().contains("global_mode"))
        return;
    globalModeSetting_ = value;
    // The mode in effect is stored and reported, not `value`: while split mode is unavailable, a
    // call with false still writes true.
    const bool global = isGlobalMode();
    if (const auto store = settings())
        store->setBool(QStringLiteral("globalMode"), global);
    if (service)
        service->setDefaultParameters(Json{{"global_mode", global}});
    mergeConfigDefaults(Json{{"global_mode", global}});
    notifyListeners();
}

void VpnController::setSplitModeFilter(const QString& value)
{
    // The comparison is with the filter in effect, which differs from the stored choice while the
    // filter is not configurable.
    if (value == splitFilter())
        return;
    splitFilterSetting_ = value;
    if (const auto store = settings())
        store->setString(QStringLiteral("splitModeFilter"), splitFilter());
    notifyListeners();
}

void VpnController::setRoutingModesConfig(const Json& value)
{
    try {
        // The value may be an object or its JSON text. Anything else that decodes, such as an
        // array, is ignored. The flags do not change until `applySplitModeConfig()` runs.
        const Json parsed = value.is_string() ? Json::parse(value.get<std::string>()) : value;
        if (parsed.is_object())
            routingModesConfig_ = parsed;
    } catch (const std::exception&) {
        // A value that does not decode leaves the previous one.
    }
}

void VpnController::applySplitModeConfig()
{
    const QString splitDomain =
        routingModesConfig_.contains("split_domain") ? textOf(routingModesConfig_["split_domain"]).toLower() : QString();
    const bool splitApp = parseFlag(routingModesConfig_.contains("split_app")
                                        ? std::optional<Json>(routingModesConfig_["split_app"])
                                        : std::nullopt);
    // Any text other than "off" and "dynamic", a missing one included, selects the fixed split
    // mode: available, on by default, not configurable, with `domain_included` as its filter.
    const bool off = splitDomain == QLatin1String("off");
    const bool dynamic = splitDomain == QLatin1String("dynamic");
    splitModeFlags_ = Json{{"split_mode_available", !off},
                           {"split_app_mode_enabled", splitApp},
                           {"split_mode_default", !dynamic},
                           {"split_domain_mode_enabled", !off},
                           {"split_domain_mode_dynamic", dynamic},
                           {"split_mode_configurable", dynamic}};
    // The saved filter and mode need no reset here, because `isGlobalMode()` already answers true
    // once `split_mode_available` is false.
    if (off)
        return;
    // This must follow the new flags, since `splitFilter()` reads them. An empty or unknown filter
    // passes as allowed.
    const QString filter = splitFilter();
    bool allowed = true;
    if (filter == QLatin1String("apps_included") || filter == QLatin1String("apps_excluded"))
        allowed = splitApp;
    else if (filter == QLatin1String("domain_included") || filter == QLatin1String("domain_excluded"))
        allowed = flag(splitModeFlags_, "split_domain_mode_enabled");
    // For example, a stored "apps_included" with `split_app` false is cleared and the mode falls
    // back to global.
    if (!allowed) {
        setSplitModeFilter(QString());
        setGlobalMode(true);
    }
}

QCoro::Task<> VpnController::applyGlobalModeLocked(bool reconnect)
{
    // Held to the end of the coroutine, so a second mode change waits until this one has sent its
    // state, its rules and any reconnect.
    auto guard = co_await routingLock_.lock();
    const bool global = isGlobalMode();
    const bool wasUp = reconnect && tunneled_;
    // Queued on the channel lock now, ahead of the force-routing send.
    if (wasUp)
        turnOff(false);
    const QString wanted = global ? QStringLiteral("on") : QStringLiteral("off");
    // The arguments keep the last state handed to the channel, so an unchanged state is not sent
    // again.
    if (fieldText(forceRoutingArgs_, "state") != wanted)
        co_await sendForceRouting(wanted);
    // Rules matter only in split mode, and they go out before `turnOn` so that the tunnel comes up
    // with them in place.
    if (!global)
        co_await pushRoutingRules();
    if (wasUp || reapplyPending_) {
        // The mode can change during the awaits above. If a run for split finds global chosen by
        // now, it leaves the tunnel down and sets the flag; the next run then turns it on even
        // though its own `wasUp` may be false.
        if (isGlobalMode() == global) {
            co_await turnOn(true);
            reapplyPending_ = false;
        } else {
            reapplyPending_ = true;
        }
    }
}

QCoro::Task<> VpnController::sendForceRouting(QString state)
{
    // The lock covers both the change of the shared arguments and the call that sends them.
    // `state` is taken by value so that the coroutine owns it while suspended.
    auto guard = co_await channelLock_.lock();
    forceRoutingArgs_["state"] = state.toStdString();
    co_await callChannel(QStringLiteral("set_force_routing"), forceRoutingArgs_);
}

QCoro::Task<> VpnController::pushRoutingRules()
{
    const Json previous = rulesArgs_;
    QString text;
    if (flag(splitModeFlags_, "split_domain_mode_dynamic")) {
        const QString key = routingModeKey();
        const Json modes = routingModes();
        const std::string name = key.toStdString();
        // A mode that is unknown or has no domain filter returns here with `rulesArgs_` untouched,
        // so the rules sent last still count as current.
        if (!modes.contains(name) || !modes[name].contains("filter")
            || !textOf(modes[name]["filter"]).contains(QLatin1String("domain")))
            co_return;
        const Json& lists = splitRouteRules();
        const std::optional<Json> builtIn = configValue(builtInRulesKey(key));
        text = buildRuleText(lists.contains(name) ? lists[name] : Json(), key,
                             builtIn && !builtIn->is_null() ? textOf(*builtIn) : QString());
    } else {
        // `split_tunnel_rules` wins over the second key, and a null counts as absent. With neither
        // set the text is empty, which still replaces earlier rules.
        std::optional<Json> configured = configValue(QStringLiteral("split_tunnel_rules"));
        if (!configured || configured->is_null())
            configured = configValue(QStringLiteral("split_routing_domain_included_rules"));
        text = configured && !configured->is_null() ? textOf(*configured) : QString();
    }
    rulesArgs_["rules"] = text.toStdString();
    // The first call finds no previous "rules" and therefore sends even an empty text; later ones
    // send only a changed text.
    if (!previous.contains("rules") || previous["rules"] != rulesArgs_["rules"])
        co_await callChannel(QStringLiteral("set_rules"), rulesArgs_);
}

const Json& VpnController::splitRouteRules()
{
    // Loading fills the member on its failure path too, so the dereference below is valid.
    if (!splitRouteRules_)
        loadSplitRouteRules();
    return *splitRouteRules_;
}

Json VpnController::loadSplitRouteRules()
{
    try {
        const auto store = settings();
        const std::optional<QString> stored = store ? store->getString(QStringLiteral("splitRouteRules")) : std::nullopt;
        // Nothing stored means a first run: the defaults are used and, if there is a store,
        // written to it.
        if (!stored) {
            splitRouteRules_ = defaultSplitRouteRules();
            if (store)
                store->setString(QStringLiteral("splitRouteRules"), QString::fromStdString(splitRouteRules_->dump()));
        } else {
            splitRouteRules_ = convertSplitRouteRules(Json::parse(stored->toStdString()));
        }
    } catch (const std::exception& failure) {
        // The stored text is left as it is, but the empty object is now cached, so
        // `splitRouteRules()` does not try the load again.
        appLog(QStringLiteral("Failed to load splitRouteRules: ") + QString::fromUtf8(failure.what()));
        splitRouteRules_ = Json::object();
    }
    return *splitRouteRules_;
}

void VpnController::saveSplitRouteRules()
{
    try {
        const auto store = settings();
        if (!store)
            throw std::runtime_error("settings store not ready");
        if (!store->setString(QStringLiteral("splitRouteRules"), QString::fromStdString(splitRouteRules().dump())))
            throw std::runtime_error("settings store refused the write");
        // The notice follows a successful write while the tunnel is up. Saving does not send the
        // rules to the engine; that is left to `pushRoutingRules()`.
        if (tunneled_ && services_.showRulesUpdateNotice)
            services_.showRulesUpdateNotice();
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("Failed to save splitRouteRules: ") + QString::fromUtf8(failure.what()));
    }
}

}  // namespace app
