#pragma once

#include "netext/provider_wire.h"

#include "xpc/socket_listener.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace netext {

// The packet-tunnel extension's end of the system link: it listens on the
// extension's socket, checks every peer (uid and executable, from the
// kernel) before it reads a single frame from it, tells each accepted peer
// the current status at once and every change after, and hands the peers'
// requests to the provider. A refused peer gets one refusal frame and is
// closed.
//
// Each link is read by a thread of its own, which calls the handlers; they
// must not block for long. `answer` of a message may be called later, from
// any thread, at most once.
class ProviderListener {
 public:
  struct Handlers {
    std::function<void(const StartOptions& options)> start;
    std::function<void()> stop;
    std::function<void(const std::string& data, std::function<void(std::optional<std::string>)> answer)> message;
    // A link was closed (the program quit or let go of its connection).
    std::function<void()> linkClosed;
  };

  ProviderListener(std::string socketPath, xpc::PeerPolicy policy, Handlers handlers);

  // Binds the socket (replacing a stale socket file, never another kind of
  // file) with mode 0666, since the peer checks decide who may use it, and
  // starts accepting. Returns why it could not, or nothing.
  std::optional<std::string> start() { return socket_.start(); }
  // Stops accepting and closes every link.
  void stop() { socket_.stop(); }

  // Sets the status and sends it to every link.
  void publishStatus(VPNStatus status);
  VPNStatus status() const;
  std::size_t linkCount() const;

  void setPeerObserver(xpc::PeerObserver observer) { socket_.setPeerObserver(std::move(observer)); }

 private:
  using Link = xpc::SocketLink;
  void serve(const std::shared_ptr<Link>& link);
  void handle(const std::shared_ptr<Link>& link, const Json& frame);

  Handlers handlers_;
  mutable std::mutex mutex_;
  VPNStatus status_ = VPNStatus::disconnected;
  // The accepted peers that have had their first status frame.
  std::list<std::shared_ptr<Link>> links_;
  // Last, so that its threads, which call serve, are gone before the rest.
  xpc::SocketListener socket_;
};

}  // namespace netext
