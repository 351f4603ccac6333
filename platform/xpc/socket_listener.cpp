/*
 * Accepts stream connections on a socket file, puts each peer through a policy and serves the
 * accepted ones on threads of their own. start binds the file and launches the accept thread;
 * admit applies the policy and the connection bound; run calls the serve callback and then closes
 * the link. mutex_ guards the connection list and the stopping flag, while each link's own mutex
 * guards its writes and its closed flag. Ended threads are joined later, by the next admission, by
 * a count or by stop.
 */
#include "xpc/socket_listener.h"

#include "xpc/frame.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace xpc {

void SocketLink::write(const nlohmann::json& frame) {
  std::lock_guard lock(writeMutex_);
  // The mutex keeps the frames of two writers from mixing, and keeps close from releasing the
  // descriptor while a send still uses it.
  if (!closed_) sendFrame(fd_, frame.dump());
}

void SocketLink::readFrames(const std::function<void(const nlohmann::json& frame)>& onFrame) {
  FrameReader reader;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    reader.append(buffer, static_cast<std::size_t>(n));
    bool tooLong = false;
    while (auto text = reader.next(tooLong)) onFrame(nlohmann::json::parse(*text, nullptr, false));
    // next returns nothing both when bytes are still missing and when a frame is too long; only
    // the flag tells the two apart.
    if (tooLong) return;
  }
}

void SocketLink::shut() {
  std::lock_guard lock(writeMutex_);
  if (!closed_) ::shutdown(fd_, SHUT_RDWR);
}

void SocketLink::close() {
  std::lock_guard lock(writeMutex_);
  // A second ::close could hit a descriptor number that the process has since reused.
  if (closed_) return;
  closed_ = true;
  ::close(fd_);
}

SocketListener::SocketListener(std::string name, std::string socketPath, int backlog, PeerPolicy policy, Serve serve,
                               std::size_t maxConnections)
    : name_(std::move(name)),
      socketPath_(std::move(socketPath)),
      backlog_(backlog),
      maxConnections_(maxConnections),
      policy_(std::move(policy)),
      serve_(std::move(serve)) {}

SocketListener::~SocketListener() { stop(); }

PeerCredentials SocketListener::credentialsOf(int fd) {
  PeerCredentials peer;
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    // The default uid of 0 would read as root, so a failed lookup reports the largest uid instead.
    peer.uid = static_cast<uid_t>(-1);
    return peer;
  }
  peer.pid = cred.pid;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  std::error_code error;
  peer.executable = std::filesystem::read_symlink("/proc/" + std::to_string(cred.pid) + "/exe", error).string();
  return peer;
}

std::optional<std::string> SocketListener::start() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison keeps a byte for the terminating null: with Linux's 108-byte sun_path, 107
  // characters fit and 108 do not.
  if (socketPath_.size() >= sizeof address.sun_path) return name_ + ": socket path too long: " + socketPath_;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link is rejected even when it points to a
  // socket.
  if (::lstat(socketPath_.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return name_ + ": " + socketPath_ + " exists and is not a socket";
    ::unlink(socketPath_.c_str());
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return name_ + ": socket: " + std::strerror(errno);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath_.c_str(), 0666) != 0 || ::listen(listenFd_, backlog_) != 0) {
    // The text is built before ::close, which may overwrite errno.
    std::string why = name_ + ": bind " + socketPath_ + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return why;
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return std::nullopt;
}

void SocketListener::stop() {
  {
    std::lock_guard lock(mutex_);
    // Covers a listener that never started, a failed start and a repeated call, such as the
    // destructor after an explicit stop.
    if (stopping_ || listenFd_ < 0) return;
    stopping_ = true;
    for (auto& connection : connections_) connection.link->shut();
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  // The shutdown above wakes accept4. The descriptor is closed only after the join, so the loop
  // cannot accept on a reused number.
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  ::unlink(socketPath_.c_str());
  std::list<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    // Joining happens without the lock, so a serve callback that calls connectionCount can still
    // finish. Swapping lists moves no nodes, so the references held by running threads stay valid.
    connections.swap(connections_);
  }
  for (auto& connection : connections)
    if (connection.thread.joinable()) connection.thread.join();
}

void SocketListener::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory for a moment: the waiting peers stay
      // queued until the next try.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    admit(fd);
  }
}

// On the accepting thread: the peer check, then a thread only for a peer
// that passed it and fits under the bound.
void SocketListener::admit(int fd) {
  const PeerCredentials peer = credentialsOf(fd);
  std::optional<std::string> refusal = policy_(peer);
  std::lock_guard lock(mutex_);
  // stop may have shut the listed links while the policy ran; a peer added now would miss that and
  // could block the joins.
  if (stopping_) {
    ::close(fd);
    return;
  }
  // Ended connections must leave the list before the size is compared with the bound.
  reapFinished();
  if (!refusal && connections_.size() >= maxConnections_)
    refusal = "too many connections (" + std::to_string(maxConnections_) + ")";
  // Runs with mutex_ held, so an observer must not call connectionCount, which takes the same
  // mutex.
  if (observer_) observer_(peer, refusal);
  if (refusal) {
    // The frame is small and the link new, so it fits the socket's buffer;
    // a peer that does not read never holds up this thread.
    const std::string frame = encodeFrame(nlohmann::json{{"refused", *refusal}}.dump());
    [[maybe_unused]] ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
    return;
  }
  // The list's nodes stay where they are while others come and go, so the
  // thread may keep a reference to its own entry until it has finished.
  Connection& connection = connections_.emplace_back();
  connection.link = std::make_shared<SocketLink>(fd, peer);
  // mutex_ is still held, so reapFinished cannot see this entry before its thread is assigned,
  // even if run ends at once.
  connection.thread = std::thread([this, &connection] { run(connection); });
}

std::size_t SocketListener::connectionCount() {
  std::lock_guard lock(mutex_);
  reapFinished();
  return connections_.size();
}

// Joins the threads of connections that have ended; called under mutex_.
void SocketListener::reapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = connections_.erase(it);
  }
}

void SocketListener::run(Connection& connection) {
  const std::shared_ptr<SocketLink> link = connection.link;
  serve_(link);
  link->close();
  // Set after the close, so a place that becomes free has already given back its descriptor.
  connection.finished = true;
}

}  // namespace xpc
