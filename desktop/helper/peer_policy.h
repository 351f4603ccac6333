#pragma once

#include "helper_settings.h"

#include "xpc/xpc_listener.h"

namespace helper {

// Accepts a peer only when its uid is one of the settings' allowed users and
// its executable is the installed program; anything else is refused before
// it can send a single call.
xpc::PeerPolicy makePeerPolicy(const HelperSettings& settings);

}  // namespace helper
