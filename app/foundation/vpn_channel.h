#pragma once

#include "foundation/host_channel.h"

#include <memory>
#include <optional>

namespace app {

inline constexpr auto vpnChannelName = "com.kivrun.app/vpn";

// The process-wide channel "com.kivrun.app/vpn"; the entry installs it before
// start-up runs and tests install their fake.
void setVpnChannel(std::shared_ptr<HostChannel> channel);
std::shared_ptr<HostChannel> vpnChannel();

// Calls one method of the VPN channel and gives its answer. An error triple is
// reported back to the host through "print" and, like every other failure,
// gives nothing; only "get_status" passes its failures on to the caller.
QCoro::Task<std::optional<Json>> invokeVpnMethod(QString method, Json arguments = Json::object());
// The same over a given channel; a null one fails as one never installed.
QCoro::Task<std::optional<Json>> invokeVpnMethodOn(std::shared_ptr<HostChannel> channel, QString method,
                                                   Json arguments = Json::object());

}  // namespace app
