#pragma once

#include "netext/tunnel_provider_system.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace netext {

// A connection whose every outcome the test decides: it records the starts,
// stops and messages, and its status changes only when the test says so.
class FakeTunnelProviderSession : public TunnelProviderSession {
 public:
  explicit FakeTunnelProviderSession(std::function<void(FakeTunnelProviderSession&)> announce)
      : announce_(std::move(announce)) {}

  VPNStatus status() const override;
  std::optional<NEError> startVPNTunnel(const StartOptions& options) override;
  void stopVPNTunnel() override;
  std::shared_ptr<TunnelProviderManager> manager() const override;
  std::optional<NEError> sendProviderMessage(const std::string& data, ProviderResponse response) override;

  // Sets the status and announces the change to the system's observers.
  void setStatus(VPNStatus status);
  // Answers the oldest message not answered yet; false when none waits.
  bool answerNext(std::optional<std::string> data);

  // What the test scripts.
  std::optional<NEError> startError;
  std::optional<NEError> sendError;
  // Answers each message at once when set; otherwise the test answers.
  std::function<std::optional<std::string>(const std::string& data)> autoAnswer;

  // What was asked of it.
  std::vector<StartOptions> starts() const;
  std::vector<std::string> messages() const;
  int stops() const;

  // What manager() gives: the configuration as last loaded.
  std::shared_ptr<TunnelProviderManager> loadedManager;

 private:
  std::function<void(FakeTunnelProviderSession&)> announce_;
  mutable std::mutex mutex_;
  VPNStatus status_ = VPNStatus::disconnected;
  std::vector<StartOptions> starts_;
  std::vector<std::string> messages_;
  std::vector<ProviderResponse> waiting_;
  int stops_ = 0;
};

// The system for tests: configurations in memory, completions called at
// once on the caller's thread, one scripted session per saved configuration.
class FakeTunnelProviderSystem final : public TunnelProviderSystem {
 public:
  static std::shared_ptr<FakeTunnelProviderSystem> make() {
    return std::shared_ptr<FakeTunnelProviderSystem>(new FakeTunnelProviderSystem());
  }

  void loadAllFromPreferences(LoadCompletion completion) override;
  void save(const std::shared_ptr<TunnelProviderManager>& manager,
            std::function<void(std::optional<NEError>)> completion) override;
  std::shared_ptr<VPNConnection> connectionFor(const std::shared_ptr<TunnelProviderManager>& manager) override;

  // A stored configuration as a plain record (what loading returns copies of).
  struct Record {
    std::string identifier;
    bool enabled = false;
    std::optional<TunnelProviderProtocol> protocolConfiguration;
    std::string localizedDescription;
  };
  // Stores a configuration as if an earlier run had saved it.
  void store(Record record);
  std::vector<Record> records() const;

  // The session of a stored configuration, made on first use.
  std::shared_ptr<FakeTunnelProviderSession> session(const std::string& identifier);
  // Makes the configuration's connection a plain VPN connection, which
  // cannot carry provider messages.
  void usePlainConnection(const std::string& identifier) { plain_[identifier] = true; }

  std::optional<NEError> loadError;
  std::optional<NEError> saveError;
  int loads() const { return loads_; }
  int saves() const { return saves_; }

 private:
  FakeTunnelProviderSystem() = default;
  std::shared_ptr<TunnelProviderManager> managerOf(const Record& record);

  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::map<std::string, std::shared_ptr<FakeTunnelProviderSession>> sessions_;
  std::map<std::string, bool> plain_;
  int loads_ = 0;
  int saves_ = 0;
  int made_ = 0;
};

}  // namespace netext
