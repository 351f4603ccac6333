#pragma once

// The user's choice of a routing mode and what the settings pages show of
// it: the text-key stem of a mode, choosing a mode (the controller's setters,
// their analytics events and the routing apply, reconnecting while the
// tunnel is up) and the counter of the routing-mode pop-up. UI-free; UI
// thread only.

#include "foundation/json.h"

#include <QString>

#include <functional>

namespace app {

class VpnController;

// The stem of a mode's text keys: its "default_translation_key" when the
// entry has one, else its key.
QString routingModeStem(const Json& modes, const QString& key);

// The offered modes in order: the entries whose "available" is not false.
QStringList offeredRoutingModes(const Json& modes);

using RoutingEventLog = std::function<void(const QString& name, const Json& parameters)>;

// Switches `vpn` to the mode `key`: its global flag and proxy preference
// where they differ ("global_mode_change", "proxy_mode_change"), its filter
// ("routing_mode_change" in any case), then starts the routing apply with a
// reconnect without waiting for it. False, with nothing changed or logged,
// when `key` is the current mode or no offered one.
bool chooseRoutingMode(VpnController& vpn, const QString& key, const RoutingEventLog& log);

// Whether the routing-mode pop-up is shown after a choice.
inline bool routingPopupDue(qint64 shown, qint64 limit)
{
    return shown < limit;
}
// The pop-up's counter after it closed: the limit when "not_show_again" was
// ticked, else one more.
inline qint64 routingPopupCountAfter(qint64 shown, qint64 limit, bool notShowAgain)
{
    return notShowAgain ? limit : shown + 1;
}

}  // namespace app
