#pragma once

#include "netext/extension_launcher.h"
#include "netext/vpn_connection.h"

#include <functional>
#include <memory>
#include <string>

namespace netext {

// The connection of a saved configuration on this system: the link to the
// packet-tunnel extension over its socket. The extension owns the tunnel;
// this object only mirrors its status, asks it to start and stop, and
// carries messages. Made, it attaches to an extension that already runs (a
// tunnel that outlived an earlier run of the program) and takes its status;
// without one the status is disconnected. A start without a running
// extension launches one first. When the link ends (the extension stopped
// or died) the status becomes disconnected and waiting messages get no
// data. Its I/O runs on a thread of its own, which also calls the message
// responses and `announce` for every status change.
class ExtensionSession final : public TunnelProviderSession, public std::enable_shared_from_this<ExtensionSession> {
 public:
  struct Options {
    ExtensionLaunch launch;
    // The uid that must own the extension's socket and process.
    uid_t extensionUid = 0;
    std::function<void(const std::string&)> log;
  };
  using Announce = std::function<void(const std::shared_ptr<VPNConnection>&)>;

  static std::shared_ptr<ExtensionSession> make(Options options, Announce announce);
  // Lets go of the link; the extension and its tunnel keep running.
  ~ExtensionSession() override;

  VPNStatus status() const override;
  std::optional<NEError> startVPNTunnel(const StartOptions& options) override;
  void stopVPNTunnel() override;
  std::shared_ptr<TunnelProviderManager> manager() const override;
  std::optional<NEError> sendProviderMessage(const std::string& data, ProviderResponse response) override;

  // The configuration as last loaded or saved.
  void setManager(std::shared_ptr<TunnelProviderManager> manager);

  struct State;

 private:
  explicit ExtensionSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace netext
