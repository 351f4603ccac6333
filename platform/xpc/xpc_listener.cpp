#include "xpc/xpc_listener.h"

#include "xpc/frame.h"
#include "xpc/helper_wire.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace xpc {

// One accepted connection. Completions of the exported object hold it, so a
// late reply writes into a closed link harmlessly.
struct XPCListener::Link {
  int fd = -1;
  std::mutex writeMutex;
  bool closed = false;
  // Set by the serving thread as its last step.
  std::atomic<bool> finished{false};

  void write(const Json& frame) {
    const std::string bytes = encodeFrame(frame.dump());
    std::lock_guard lock(writeMutex);
    if (closed) return;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  void shut() {
    std::lock_guard lock(writeMutex);
    if (!closed) ::shutdown(fd, SHUT_RDWR);
  }
  void close() {
    std::lock_guard lock(writeMutex);
    if (closed) return;
    closed = true;
    ::close(fd);
  }
};

XPCListener::XPCListener(std::string socketPath, PeerPolicy policy, std::shared_ptr<KIVHelperProtocol> exported)
    : socketPath_(std::move(socketPath)), policy_(std::move(policy)), exported_(std::move(exported)) {}

XPCListener::~XPCListener() { stop(); }

PeerCredentials XPCListener::credentialsOf(int fd) {
  PeerCredentials peer;
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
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

std::optional<std::string> XPCListener::start() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof address.sun_path) return "listener: socket path too long: " + socketPath_;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  struct stat info {};
  if (::lstat(socketPath_.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return "listener: " + socketPath_ + " exists and is not a socket";
    ::unlink(socketPath_.c_str());
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return std::string("listener: socket: ") + std::strerror(errno);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath_.c_str(), 0666) != 0 || ::listen(listenFd_, 16) != 0) {
    std::string why = "listener: bind " + socketPath_ + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return why;
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return std::nullopt;
}

void XPCListener::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || listenFd_ < 0) return;
    stopping_ = true;
    for (auto& [link, thread] : links_) link->shut();
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  ::unlink(socketPath_.c_str());
  std::list<std::pair<std::shared_ptr<Link>, std::thread>> links;
  {
    std::lock_guard lock(mutex_);
    links.swap(links_);
  }
  for (auto& [link, thread] : links)
    if (thread.joinable()) thread.join();
}

void XPCListener::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto link = std::make_shared<Link>();
    link->fd = fd;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      link->close();
      return;
    }
    reapFinished();
    links_.emplace_back(link, std::thread([this, link] { serve(link); }));
  }
}

// Joins the threads of connections that have ended; called under mutex_.
void XPCListener::reapFinished() {
  for (auto it = links_.begin(); it != links_.end();) {
    if (!it->first->finished) {
      ++it;
      continue;
    }
    if (it->second.joinable()) it->second.join();
    it = links_.erase(it);
  }
}

void XPCListener::serve(std::shared_ptr<Link> link) {
  const PeerCredentials peer = credentialsOf(link->fd);
  const std::optional<std::string> refusal = policy_(peer);
  if (observer_) observer_(peer, refusal);
  if (refusal) {
    link->write(Json{{"refused", *refusal}});
    link->close();
    link->finished = true;
    return;
  }
  FrameReader reader;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::recv(link->fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.append(buffer, static_cast<std::size_t>(n));
    bool tooLong = false;
    while (auto text = reader.next(tooLong)) {
      Json frame = Json::parse(*text, nullptr, false);
      auto id = frame.is_object() ? frame.find("id") : frame.end();
      auto op = frame.is_object() ? frame.find("op") : frame.end();
      if (id == frame.end() || !id->is_number_unsigned() || op == frame.end() || !op->is_string()) continue;
      const std::uint64_t callId = id->get<std::uint64_t>();
      Answer answer = [link, callId](std::optional<Json> reply, std::optional<std::string> failure) {
        if (callId == 0) return;
        if (failure) link->write(Json{{"id", callId}, {"error", *failure}});
        else link->write(Json{{"id", callId}, {"reply", *reply}});
      };
      Json args = frame.value("args", Json::array());
      if (auto wrong = dispatchCall(*exported_, op->get<std::string>(), args, answer))
        answer(std::nullopt, "helper: " + *wrong);
    }
    if (tooLong) break;
  }
  link->close();
  link->finished = true;
}

}  // namespace xpc
