#pragma once

#include "xpc/helper_protocol.h"
#include "xpc/socket_listener.h"

#include <memory>
#include <optional>
#include <string>

namespace xpc {

// The helper's side of the socket: accepts connections, checks each peer
// before it reads a single call from it, and hands every call of an
// accepted peer to the exported object. A refused peer gets one refusal
// frame and is closed. Each connection is read by a thread of its own, which
// also runs the exported operation; its completion may come on any thread.
class XPCListener {
 public:
  XPCListener(std::string socketPath, PeerPolicy policy, std::shared_ptr<KIVHelperProtocol> exported);

  // Binds the socket (replacing a stale socket file, never any other kind of
  // file) with mode 0666, since the peer checks decide who may use it, and
  // starts accepting. Returns why it could not, or nothing.
  std::optional<std::string> start() { return socket_.start(); }
  // Stops accepting, closes every connection and waits for their threads.
  void stop() { socket_.stop(); }

  // Called with each peer's credentials and the policy's verdict, for the
  // helper's log.
  void setPeerObserver(PeerObserver observer) { socket_.setPeerObserver(std::move(observer)); }

  // Inside an operation of the exported object: the peer whose call it is
  // (its operations run on that peer's connection thread). Absent outside a
  // call.
  static std::optional<PeerCredentials> currentPeer();

 private:
  void serve(const std::shared_ptr<SocketLink>& link);

  std::shared_ptr<KIVHelperProtocol> exported_;
  // Last, so that its threads, which call serve, are gone before exported_.
  SocketListener socket_;
};

}  // namespace xpc
