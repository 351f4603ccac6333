#pragma once

// Whether the machine has a network, for the VPN controller's network wait
// and repair: the system's reachability backend (Qt's network information)
// where one loads, the interface list otherwise. Runs on the UI thread.

#include <functional>
#include <memory>

namespace app {

enum class Reachability { Unknown, Disconnected, Local, Site, Online };

class NetworkReachability {
public:
    virtual ~NetworkReachability() = default;
    virtual Reachability reachability() const = 0;
};

// Qt's network information with its reachability backend, loaded on the
// first ask; `Unknown` when no backend loads or it cannot tell.
class QtNetworkReachability final : public NetworkReachability {
public:
    Reachability reachability() const override;
};

// True when an interface other than loopback is up, running and addressed.
bool anyInterfaceUp();

// The controller's `networkAvailable` over `reachability`: reachable on the
// internet or within the site is a network, disconnected or local only is
// none, and what the backend cannot tell is asked of `fallback`.
std::function<bool()> networkAvailableFrom(std::shared_ptr<NetworkReachability> reachability,
                                           std::function<bool()> fallback = anyInterfaceUp);

}  // namespace app
