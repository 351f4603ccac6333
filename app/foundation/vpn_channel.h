#pragma once

#include "foundation/host_channel.h"

#include <memory>
#include <optional>

namespace app {

inline constexpr auto vpnChannelName = "com.kivrun.app/vpn";

// Calls one method of the VPN channel `channel` and gives its answer. An
// error triple is reported back to the host through "print" and, like every
// other failure, gives nothing; only "get_status" passes its failures on to
// the caller. A null channel fails as one never installed. The entry makes
// the channel "com.kivrun.app/vpn" and hands it to those that call it (the
// VPN controller, the start-up's "init", the home screen's host-call
// handler); tests hand their fake.
QCoro::Task<std::optional<Json>> invokeVpnMethodOn(std::shared_ptr<HostChannel> channel, QString method,
                                                   Json arguments = Json::object());

}  // namespace app
