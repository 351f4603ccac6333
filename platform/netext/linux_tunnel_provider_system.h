#pragma once

#include "netext/extension_session.h"
#include "netext/tunnel_provider_system.h"

#include <map>
#include <mutex>
#include <string>

namespace netext {

// The tunnel provider system of this machine: the application's tunnel
// configurations in a JSON file of its own (written whole, 0600), and for
// each saved configuration an ExtensionSession over the packet-tunnel
// extension's socket. Loading and saving run on the caller's thread and
// call their completions before they return.
//
// The store holds {"configurations": [{"identifier": "...", "enabled": true,
// "localizedDescription": "...", "protocol": {"serverAddress": "...",
// "disconnectOnSleep": false}}, ...]}.
class LinuxTunnelProviderSystem final : public TunnelProviderSystem {
 public:
  struct Options {
    std::string storePath;
    // How the extension is started and reached (socket, peer, log).
    ExtensionSession::Options session;
  };

  static std::shared_ptr<LinuxTunnelProviderSystem> make(Options options);
  // The store under the user's configuration folder, the extension of the
  // bundle at `bundleRoot` (PlugIns/PacketTunnel.appex/PacketTunnel)
  // installed into /usr/local/libexec/<bundle identifier> and run from there,
  // serving this user running this program, and the log on standard error.
  static Options defaultOptions(const std::string& bundleRoot, const std::string& bundleIdentifier);

  void loadAllFromPreferences(LoadCompletion completion) override;
  void save(const std::shared_ptr<TunnelProviderManager>& manager,
            std::function<void(std::optional<NEError>)> completion) override;
  std::shared_ptr<VPNConnection> connectionFor(const std::shared_ptr<TunnelProviderManager>& manager) override;

 private:
  explicit LinuxTunnelProviderSystem(Options options) : options_(std::move(options)) {}
  std::shared_ptr<ExtensionSession> sessionFor(const std::string& identifier);

  Options options_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ExtensionSession>> sessions_;
};

}  // namespace netext
