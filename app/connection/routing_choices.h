#pragma once

// The user's routing choices and what the remote configuration allows of
// them: global or split routing, the method (packet tunnel, local proxy,
// NetworkExtension), the split filter, the DNS mode and the split rule
// lists. Each stored choice is read from the settings once, when first
// needed, and saved when it changes. The rule text that "set_rules"
// carries is built here; sending it is the controller's. UI-free; UI
// thread only.

#include "connection/hive_arguments.h"
#include "connection/vpn_back_end.h"
#include "foundation/json.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class AnalyticsService;
class SettingsStore;

struct RoutingChoicesServices {
    // The settings store and the analytics service once they are ready.
    std::function<std::shared_ptr<SettingsStore>()> settings;
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    ConfigValue configValue;
    // Tells the controller's listeners that a choice changed.
    std::function<void()> changed;
    // Whether the tunnel is up: saved rules then apply at the next connect,
    // which `showRulesUpdateNotice` tells the user.
    std::function<bool()> tunneled;
    std::function<void()> showRulesUpdateNotice;
    // Whether the reported attributes hold a key, and the merge of new
    // values into them ("global_mode" goes there).
    std::function<bool(const char* key)> attributeReported;
    std::function<void(const Json& entries)> mergeReportedAttributes;
};

class RoutingChoices {
public:
    // `backEnd` outlives the choices (both belong to the controller).
    RoutingChoices(const VpnBackEnd& backEnd, RoutingChoicesServices services);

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
    // The DNS mode of "on" (setting "dnsMode", else "hide").
    QString dnsMode();

    void setGlobalMode(bool value);
    void setSplitModeFilter(const QString& value);
    void setProxyPreferred(bool value);

    // "routing_modes" as text or map; a value that is not a JSON map leaves
    // the previous one.
    void setRoutingModesConfig(const Json& value);
    void applySplitModeConfig();

    // The rule text of the current mode; nothing when dynamic split
    // routing is on but the mode filters no domains.
    std::optional<QString> ruleText();

    Json loadSplitRouteRules();
    void saveSplitRouteRules();
    const Json& splitRouteRules();
    void setSplitRouteRules(Json rules) { splitRouteRules_ = std::move(rules); }

private:
    std::shared_ptr<SettingsStore> settings() const;
    std::optional<Json> configValue(const QString& key) const;
    bool globalModeSetting();
    QString storedSplitFilter();

    const VpnBackEnd& backEnd_;
    RoutingChoicesServices services_;
    std::optional<bool> globalModeSetting_;
    std::optional<QString> dnsMode_;
    std::optional<bool> proxyPreferred_;
    std::optional<QString> splitFilterSetting_;
    Json splitModeFlags_;
    Json routingModesConfig_;
    std::optional<Json> splitRouteRules_;
};

}  // namespace app
