#pragma once

#include "stun_client.h"

#include "loader/core_library.h"

#include "netext/packet_flow.h"
#include "netext/vpn_connection.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace packet_tunnel {

// The packet-tunnel extension's provider: it runs the tunnel with `core` in
// direct mode over the system's packet flow, in the order the engine's
// interface asks: TunnelInit with the device texts, TunnelOption for each
// start option, the engine loop (TunnelDirectLoop) on a thread of its own,
// TunnelOn; then the packets of the flow go in with TunnelInputAsync, one
// TunnelInputAsyncComplete per batch, and the engine's packets go out to the
// flow. Setting messages become TunnelOption calls while it runs; TunnelOff
// ends it.
//
// One provider per process (the engine is one per process). Its methods are
// called from the extension's link threads; they serialise on one lock,
// except the STUN look-up, which runs on a thread of its own.
class PacketTunnelProvider {
 public:
  struct Options {
    // The engine; as root it is loaded only from a chain that root alone
    // can change (loader::checkRootChain).
    std::string corePath;
    std::function<std::unique_ptr<netext::PacketFlow>()> makeFlow;
    std::function<void(const std::string&)> log;
    StunClient::Options stun;
  };
  explicit PacketTunnelProvider(Options options);

  // Brings the tunnel up; returns why it could not, having changed nothing
  // on the host then.
  std::optional<std::string> startTunnel(const netext::StartOptions& options);
  // Takes the tunnel down (TunnelOff) and closes the flow; nothing when it
  // is not up.
  void stopTunnel();
  bool running() const;

  // Answers one message of the program: a setting message with {"cmd":
  // ..., "result": "0"} once the engine has its values, a STUN request
  // with {"id", "ip", "port", "family"} of the address the server saw, and
  // anything wrong with {"error": "..."} (and the request's "id" when it
  // has one). `answer` may run on another thread.
  void handleAppMessage(const std::string& data, std::function<void(std::string)> answer);

 private:
  void setOption(const std::string& key, const std::string& value);

  Options options_;
  loader::CoreLibrary engine_;
  mutable std::mutex mutex_;
  std::unique_ptr<netext::PacketFlow> flow_;
  bool running_ = false;
  bool loopStarted_ = false;
};

}  // namespace packet_tunnel
