/*
 * Forwards a configuration's saving and connection requests to its system, and passes status
 * changes to the observers' queues. The manager refers to the system weakly, so once it is gone a
 * save completes at once with an error.
 */
#include "netext/tunnel_provider_manager.h"

#include "netext/tunnel_provider_system.h"

namespace netext {

void TunnelProviderManager::saveToPreferences(std::function<void(std::optional<NEError>)> completion) {
  if (auto system = system_.lock()) return system->save(shared_from_this(), std::move(completion));
  completion(NEError{kVPNErrorDomain, kVPNErrorConfigurationReadWriteFailed, "the tunnel provider system is gone"});
}

std::shared_ptr<VPNConnection> TunnelProviderManager::connection() {
  if (auto system = system_.lock()) return system->connectionFor(shared_from_this());
  return makeInvalidConnection(shared_from_this(), "the tunnel provider system is gone");
}

ObserverToken TunnelProviderSystem::addStatusObserver(dispatch::Scheduler& queue, StatusObserver observer) {
  std::lock_guard lock(observersMutex_);
  observers_.emplace_back(&queue, std::move(observer));
  // The count after adding, so the first token is 1.
  return observers_.size();
}

// Each task gets its own copy of the observer, since observers_ may reallocate before the task
// runs.
void TunnelProviderSystem::announce(const std::shared_ptr<VPNConnection>& connection) {
  std::lock_guard lock(observersMutex_);
  for (const auto& [queue, observer] : observers_)
    queue->post([observer = observer, connection] { observer(connection); });
}

}  // namespace netext
