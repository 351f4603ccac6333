/*
 * Lets a routing mode be picked by its key from the map the controller offers. The chosen entry is
 * taken apart into global flag, method and filter, which are set on the controller in turn, and
 * the result is then applied once.
 */
#include "connection/routing_mode_choice.h"

#include "connection/hive_arguments.h"
#include "connection/vpn_controller.h"
#include "foundation/startup.h"

namespace app {

QString routingModeStem(const Json& modes, const QString& key)
{
    const std::string name = key.toStdString();
    if (modes.is_object() && modes.contains(name) && modes[name].is_object()) {
        const QString stem = fieldText(modes[name], "default_translation_key");
        if (!stem.isEmpty())
            return stem;
    }
    return key;
}

QStringList offeredRoutingModes(const Json& modes)
{
    QStringList keys;
    if (!modes.is_object())
        return keys;
    for (const auto& [key, entry] : modes.items()) {
        // Only an explicit false refuses a mode; an entry without `available`, as `RoutingChoices`
        // builds the global ones, counts as offered.
        const bool refused = entry.is_object() && entry.contains("available") && entry["available"].is_boolean()
            && !entry["available"].get<bool>();
        if (!refused)
            keys.append(QString::fromStdString(key));
    }
    return keys;
}

bool chooseRoutingMode(VpnController& vpn, const QString& key, const RoutingEventLog& log)
{
    if (key == vpn.routingModeKey())
        return false;
    const Json modes = vpn.routingModes();
    if (!offeredRoutingModes(modes).contains(key))
        return false;
    // The check above ensures that the key exists, which indexing a constant JSON object requires.
    const Json& entry = modes[key.toStdString()];
    const auto logged = [&log](const char* name, Json value) {
        if (log)
            log(QString::fromLatin1(name), Json{{"value", std::move(value)}});
    };
    if (entry.contains("global") && entry["global"].is_boolean()) {
        const bool global = entry["global"].get<bool>();
        if (global != vpn.isGlobalMode()) {
            vpn.setGlobalMode(global);
            // Read back from the controller, so the event tells the mode in force after the
            // change.
            logged("global_mode_change", vpn.isGlobalMode());
        }
    }
    if (entry.contains("method")) {
        const bool proxy = fieldText(entry, "method") == QLatin1String("proxy");
        if (proxy != vpn.proxyPreferred()) {
            vpn.setProxyPreferred(proxy);
            logged("proxy_mode_change", vpn.proxyPreferred());
        }
    }
    vpn.setSplitModeFilter(fieldText(entry, "filter"));
    logged("routing_mode_change", vpn.routingModeKey().toStdString());
    // Comes after the setters so that the whole choice is applied together. The true returned
    // below means the choice was accepted, not that applying it succeeded.
    runGuarded(vpn.applyGlobalModeLocked(true));
    return true;
}

}  // namespace app
