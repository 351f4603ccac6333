#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace netext {

class TunnelProviderManager;

// An error as the tunnel provider system reports it: a domain, a code and a
// readable description.
struct NEError {
  std::string domain;
  int code = 0;
  std::string description;
};

// The system's VPN error domain and the codes this stand-in reports.
inline constexpr const char* kVPNErrorDomain = "NEVPNErrorDomain";
enum VPNErrorCode {
  kVPNErrorConfigurationInvalid = 1,
  kVPNErrorConfigurationDisabled = 2,
  kVPNErrorConnectionFailed = 3,
  kVPNErrorConfigurationReadWriteFailed = 5,
};

// The six states of a tunnel connection.
enum class VPNStatus { invalid, disconnected, connecting, connected, reasserting, disconnecting };

// The lower-case name of a state ("connected"), and back; an unknown name
// reads as invalid.
const char* statusName(VPNStatus status);
VPNStatus statusFromName(const std::string& name);

// The start options: texts by key.
using StartOptions = std::map<std::string, std::string>;

// The connection of one tunnel configuration. Its state is the system's:
// it changes when the packet-tunnel extension comes up or goes down, and
// every change is announced to the status observers of the system
// (TunnelProviderSystem::addStatusObserver). Methods may be called from any
// thread.
class VPNConnection {
 public:
  virtual ~VPNConnection() = default;

  virtual VPNStatus status() const = 0;
  // Asks the system to start the tunnel. Only an error found at once is
  // returned; the outcome shows in the status later.
  virtual std::optional<NEError> startVPNTunnel(const StartOptions& options) = 0;
  // Asks the system to stop the tunnel; returns at once.
  virtual void stopVPNTunnel() = 0;
  // The configuration this connection belongs to (as last loaded or saved).
  virtual std::shared_ptr<TunnelProviderManager> manager() const = 0;
};

// The answer of the extension to a provider message: its bytes, or nothing
// when it sent no data (or could not answer: it went away).
using ProviderResponse = std::function<void(std::optional<std::string> data)>;

// The connection of a packet-tunnel configuration, which can also carry
// messages to the running extension.
class TunnelProviderSession : public VPNConnection {
 public:
  // Sends `data` to the extension; `response` runs once, on a thread of the
  // system's choosing. A message that cannot be sent at all (no extension
  // runs) is refused at once with the error returned, and `response` is not
  // called.
  virtual std::optional<NEError> sendProviderMessage(const std::string& data, ProviderResponse response) = 0;
};

// A connection that can do nothing: the connection of a configuration that
// was never saved, or whose system is gone. Its status is invalid and a
// start fails with `why`.
std::shared_ptr<VPNConnection> makeInvalidConnection(std::shared_ptr<TunnelProviderManager> manager, std::string why);

}  // namespace netext
