#pragma once

#include "netext/tunnel_provider_manager.h"

#include "dispatch/scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace netext {

using LoadCompletion =
    std::function<void(std::vector<std::shared_ptr<TunnelProviderManager>> managers, std::optional<NEError> error)>;
using StatusObserver = std::function<void(const std::shared_ptr<VPNConnection>& connection)>;
using ObserverToken = std::uint64_t;

// The system's side of the tunnel provider: the application's stored tunnel
// configurations and their connections, and the notifications of status
// changes. One per process (see LinuxTunnelProviderSystem, and
// FakeTunnelProviderSystem for tests).
class TunnelProviderSystem : public std::enable_shared_from_this<TunnelProviderSystem> {
 public:
  virtual ~TunnelProviderSystem() = default;

  // Every stored configuration of the application, in the order stored.
  // Each call makes new manager objects; `completion` runs on a thread of
  // the system's choosing.
  virtual void loadAllFromPreferences(LoadCompletion completion) = 0;
  // A new configuration, not stored yet.
  std::shared_ptr<TunnelProviderManager> makeManager() {
    return std::make_shared<TunnelProviderManager>(weak_from_this());
  }
  // Registers `observer` for the status changes of every connection; each
  // runs on `queue`, which must outlive the system. The returned token
  // stands for the registration, which lasts as long as the system.
  ObserverToken addStatusObserver(dispatch::Scheduler& queue, StatusObserver observer);

  // What TunnelProviderManager forwards to.
  virtual void save(const std::shared_ptr<TunnelProviderManager>& manager,
                    std::function<void(std::optional<NEError>)> completion) = 0;
  virtual std::shared_ptr<VPNConnection> connectionFor(const std::shared_ptr<TunnelProviderManager>& manager) = 0;

 protected:
  // Hands a status change of `connection` to every observer's queue; called
  // by the connections, from any thread.
  void announce(const std::shared_ptr<VPNConnection>& connection);

 private:
  std::mutex observersMutex_;
  std::vector<std::pair<dispatch::Scheduler*, StatusObserver>> observers_;
};

}  // namespace netext
