#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace xpc {

// Who is on the other end of an accepted connection, from the kernel
// (SO_PEERCRED) and from /proc: not from anything the peer says.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // The peer's executable, resolved; empty when it cannot be read.
  std::string executable;
};

// Decides whether a peer may use the socket: nothing to accept it, else why
// it is refused.
using PeerPolicy = std::function<std::optional<std::string>(const PeerCredentials& peer)>;

using PeerObserver = std::function<void(const PeerCredentials&, const std::optional<std::string>&)>;

// One accepted connection, carrying length-prefixed JSON frames. Any thread
// may write; once the link is closed a write does nothing, so that a late
// answer to a peer that has gone is harmless. Only the link's own thread
// reads.
class SocketLink {
 public:
  explicit SocketLink(int fd, PeerCredentials peer = {}) : fd_(fd), peer_(std::move(peer)) {}
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  int fd() const { return fd_; }
  // Who is on the other end, as the listener checked it.
  const PeerCredentials& peer() const { return peer_; }
  // Sends one whole frame, unless the link is closed or the peer is gone.
  void write(const nlohmann::json& frame);
  // Calls `onFrame` with every frame that arrives (a text that is not JSON
  // arrives as a discarded value) until the peer closes, a read fails or a
  // frame is too long.
  void readFrames(const std::function<void(const nlohmann::json& frame)>& onFrame);
  // Ends both directions, so that the link's reader returns; keeps the
  // descriptor until close.
  void shut();
  void close();

 private:
  const int fd_;
  const PeerCredentials peer_;
  std::mutex writeMutex_;
  bool closed_ = false;
};

// The listening half that the helper's socket and the packet-tunnel
// extension's socket share: binds the socket file, accepts connections and
// checks each peer on the accepting thread, before a single frame is read
// from it and before anything is spent on it (the kernel's credentials are
// there at once). A refused peer gets one frame {"refused": why} and is
// closed. An accepted one is handed to `serve` on a thread of its own, which
// closes the link when `serve` returns; at most `maxConnections` such
// threads run at once, and a peer beyond them is refused as one too many.
class SocketListener {
 public:
  using Serve = std::function<void(const std::shared_ptr<SocketLink>& link)>;

  static constexpr std::size_t kDefaultMaxConnections = 16;

  // `name` begins every error text; `backlog` is the listen queue's length.
  SocketListener(std::string name, std::string socketPath, int backlog, PeerPolicy policy, Serve serve,
                 std::size_t maxConnections = kDefaultMaxConnections);
  ~SocketListener();

  // Binds the socket (replacing a stale socket file, never any other kind of
  // file) with mode 0666, since the peer checks decide who may use it, and
  // starts accepting. Returns why it could not, or nothing.
  std::optional<std::string> start();
  // Stops accepting, shuts every connection and waits for their threads.
  void stop();

  // Called with each peer's credentials and the policy's verdict. Set it
  // before start.
  void setPeerObserver(PeerObserver observer) { observer_ = std::move(observer); }

  static PeerCredentials credentialsOf(int fd);

  // Connections being served now (each with its own thread).
  std::size_t connectionCount();

 private:
  struct Connection {
    std::shared_ptr<SocketLink> link;
    std::thread thread;
    // Set by the connection's thread as its last step.
    std::atomic<bool> finished{false};
  };
  void acceptLoop();
  void admit(int fd);
  void run(Connection& connection);
  void reapFinished();

  std::string name_;
  std::string socketPath_;
  int backlog_;
  std::size_t maxConnections_;
  PeerPolicy policy_;
  Serve serve_;
  PeerObserver observer_;
  int listenFd_ = -1;
  std::thread acceptThread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::list<Connection> connections_;
};

}  // namespace xpc
