#pragma once

#include "netext/vpn_connection.h"

#include <memory>
#include <optional>
#include <string>

namespace netext {

class TunnelProviderSystem;

// The protocol part of a tunnel configuration.
struct TunnelProviderProtocol {
  std::string serverAddress;
  bool disconnectOnSleep = false;
};

// One tunnel configuration of the application, as loaded from the system's
// preferences or newly made. Its fields are plain values: changing one
// changes nothing in the system until saveToPreferences. Made by a
// TunnelProviderSystem, which it needs for saving and for its connection.
class TunnelProviderManager : public std::enable_shared_from_this<TunnelProviderManager> {
 public:
  explicit TunnelProviderManager(std::weak_ptr<TunnelProviderSystem> system) : system_(std::move(system)) {}

  bool enabled = false;
  std::optional<TunnelProviderProtocol> protocolConfiguration;
  std::string localizedDescription;
  // The system's name for the saved configuration; empty until first saved.
  std::string identifier;

  // Stores this configuration (adding it when new); `completion` gets the
  // error, or nothing, on a thread of the system's choosing.
  void saveToPreferences(std::function<void(std::optional<NEError>)> completion);
  // The configuration's connection. A configuration that was never saved
  // has one whose status is invalid.
  std::shared_ptr<VPNConnection> connection();

 private:
  std::weak_ptr<TunnelProviderSystem> system_;
};

}  // namespace netext
