/*
 * Plays the tunnel system in memory, with each load, save, start, stop and message completing as
 * the test has scripted. Saved configurations live as plain records, and loading builds new
 * managers from them, so changing a loaded manager alters nothing stored until it is saved.
 * Sessions are kept by identifier and made on first use; loading and saving hand them the newest
 * manager. A status set on a session travels through its announce callback to the system, which
 * looks up that configuration's connection and announces it.
 */
#include "netext/fake_tunnel_provider_system.h"

namespace netext {
namespace {

// The connection of a configuration that the test made plain: the session's
// state without its message channel.
class PlainConnection final : public VPNConnection {
 public:
  // Shares the session rather than copying its state, so status changes and recorded starts are
  // the same seen through either object.
  explicit PlainConnection(std::shared_ptr<FakeTunnelProviderSession> session) : session_(std::move(session)) {}
  VPNStatus status() const override { return session_->status(); }
  std::optional<NEError> startVPNTunnel(const StartOptions& options) override {
    return session_->startVPNTunnel(options);
  }
  void stopVPNTunnel() override { session_->stopVPNTunnel(); }
  std::shared_ptr<TunnelProviderManager> manager() const override { return session_->manager(); }

 private:
  std::shared_ptr<FakeTunnelProviderSession> session_;
};

}  // namespace

VPNStatus FakeTunnelProviderSession::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<NEError> FakeTunnelProviderSession::startVPNTunnel(const StartOptions& options) {
  std::lock_guard lock(mutex_);
  // Recorded before the outcome is given, so a start that fails with startError still shows in
  // starts(). The status does not move by itself; that takes a setStatus call.
  starts_.push_back(options);
  return startError;
}

void FakeTunnelProviderSession::stopVPNTunnel() {
  std::lock_guard lock(mutex_);
  ++stops_;
}

std::shared_ptr<TunnelProviderManager> FakeTunnelProviderSession::manager() const { return loadedManager; }

std::optional<NEError> FakeTunnelProviderSession::sendProviderMessage(const std::string& data,
                                                                      ProviderResponse response) {
  {
    std::lock_guard lock(mutex_);
    // A refused message is neither recorded nor queued, and its response is not called: the
    // returned error is the whole outcome.
    if (sendError) return sendError;
    messages_.push_back(data);
    if (!autoAnswer) {
      waiting_.push_back(std::move(response));
      return std::nullopt;
    }
  }
  // Runs after the lock is released, so the response may send another message on this session.
  response(autoAnswer(data));
  return std::nullopt;
}

void FakeTunnelProviderSession::setStatus(VPNStatus status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Outside the lock, since whoever hears the announcement may ask for status(), which takes the
  // same mutex.
  announce_(*this);
}

bool FakeTunnelProviderSession::answerNext(std::optional<std::string> data) {
  ProviderResponse response;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    // Taken from the front, while sendProviderMessage adds at the back, so answers go out in
    // sending order. It leaves the queue before it is called, so a response that sends again
    // cannot disturb it.
    response = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
  }
  response(std::move(data));
  return true;
}

std::vector<StartOptions> FakeTunnelProviderSession::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<std::string> FakeTunnelProviderSession::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

int FakeTunnelProviderSession::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

std::shared_ptr<TunnelProviderManager> FakeTunnelProviderSystem::managerOf(const Record& record) {
  auto manager = makeManager();
  manager->identifier = record.identifier;
  manager->enabled = record.enabled;
  manager->protocolConfiguration = record.protocolConfiguration;
  manager->localizedDescription = record.localizedDescription;
  return manager;
}

void FakeTunnelProviderSystem::loadAllFromPreferences(LoadCompletion completion) {
  std::vector<Record> records;
  {
    std::lock_guard lock(mutex_);
    ++loads_;
    if (loadError) {
      auto error = *loadError;
      return completion({}, error);
    }
    records = records_;
  }
  std::vector<std::shared_ptr<TunnelProviderManager>> managers;
  for (const Record& record : records) {
    managers.push_back(managerOf(record));
    // session() locks mutex_ itself, which is why the loop works on a copy of the records after
    // the lock has gone.
    session(record.identifier)->loadedManager = managers.back();
  }
  completion(std::move(managers), std::nullopt);
}

void FakeTunnelProviderSystem::save(const std::shared_ptr<TunnelProviderManager>& manager,
                                    std::function<void(std::optional<NEError>)> completion) {
  {
    std::lock_guard lock(mutex_);
    ++saves_;
    if (saveError) {
      auto error = *saveError;
      return completion(error);
    }
    // Numbered from the incremented counter, so the first new configuration is "configuration-1".
    // A save that fails above leaves the manager without an identifier.
    if (manager->identifier.empty()) manager->identifier = "configuration-" + std::to_string(++made_);
    Record record{manager->identifier, manager->enabled, manager->protocolConfiguration, manager->localizedDescription};
    bool replaced = false;
    for (Record& known : records_) {
      if (known.identifier != record.identifier) continue;
      // Overwritten in place, so a configuration saved again keeps its position in the list.
      known = record;
      replaced = true;
    }
    if (!replaced) records_.push_back(record);
  }
  session(manager->identifier)->loadedManager = manager;
  completion(std::nullopt);
}

std::shared_ptr<VPNConnection> FakeTunnelProviderSystem::connectionFor(
    const std::shared_ptr<TunnelProviderManager>& manager) {
  if (manager->identifier.empty()) return makeInvalidConnection(manager, "the configuration is not saved");
  // Fetched before locking, because session() takes the same mutex.
  auto found = session(manager->identifier);
  std::lock_guard lock(mutex_);
  if (plain_[manager->identifier]) return std::make_shared<PlainConnection>(found);
  return found;
}

void FakeTunnelProviderSystem::store(Record record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

std::vector<FakeTunnelProviderSystem::Record> FakeTunnelProviderSystem::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::shared_ptr<FakeTunnelProviderSession> FakeTunnelProviderSystem::session(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto& found = sessions_[identifier];
  if (!found) {
    // The system owns its sessions and each session owns this callback; a strong pointer here
    // would make a cycle that keeps them all alive.
    std::weak_ptr<TunnelProviderSystem> weak = weak_from_this();
    found = std::make_shared<FakeTunnelProviderSession>([weak, identifier](FakeTunnelProviderSession& session) {
      auto self = std::static_pointer_cast<FakeTunnelProviderSystem>(weak.lock());
      if (!self) return;
      // Announced as the connection the configuration gives, so that a
      // plain connection stays plain in notifications too.
      auto manager = session.loadedManager;
      // Until a load or save has set loadedManager there is no configuration to look up, and a
      // null connection is announced.
      self->announce(manager ? self->connectionFor(manager) : std::shared_ptr<VPNConnection>());
    });
  }
  return found;
}

}  // namespace netext
