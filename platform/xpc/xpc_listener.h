#pragma once

#include "xpc/helper_protocol.h"

#include <sys/types.h>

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

// Decides whether a peer may use the helper: nothing to accept it, else why
// it is refused.
using PeerPolicy = std::function<std::optional<std::string>(const PeerCredentials& peer)>;

// The helper's side of the socket: accepts connections, checks each peer
// before it reads a single call from it, and hands every call of an
// accepted peer to the exported object. A refused peer gets one refusal
// frame and is closed. Each connection is read by a thread of its own, which
// also runs the exported operation; its completion may come on any thread.
class XPCListener {
 public:
  XPCListener(std::string socketPath, PeerPolicy policy, std::shared_ptr<KIVHelperProtocol> exported);
  ~XPCListener();

  // Binds the socket (replacing a stale socket file, never any other kind of
  // file) with mode 0666, since the peer checks decide who may use it, and
  // starts accepting. Returns why it could not, or nothing.
  std::optional<std::string> start();
  // Stops accepting, closes every connection and waits for their threads.
  void stop();

  // Called with each peer's credentials and the policy's verdict, for the
  // helper's log.
  void setPeerObserver(std::function<void(const PeerCredentials&, const std::optional<std::string>&)> observer) {
    observer_ = std::move(observer);
  }

  static PeerCredentials credentialsOf(int fd);

 private:
  struct Link;
  void acceptLoop();
  void serve(std::shared_ptr<Link> link);
  void reapFinished();

  std::string socketPath_;
  PeerPolicy policy_;
  std::shared_ptr<KIVHelperProtocol> exported_;
  std::function<void(const PeerCredentials&, const std::optional<std::string>&)> observer_;
  int listenFd_ = -1;
  std::thread acceptThread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::list<std::pair<std::shared_ptr<Link>, std::thread>> links_;
};

}  // namespace xpc
