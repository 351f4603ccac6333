#include "netext/provider_listener.h"

#include "xpc/frame.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netext {

// One accepted peer. Answers may come from other threads after the link has
// closed; they then write nothing.
struct ProviderListener::Link {
  int fd = -1;
  std::mutex writeMutex;
  bool closed = false;

  void write(const Json& frame) {
    std::lock_guard lock(writeMutex);
    if (!closed) writeFrame(fd, frame);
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

namespace {

Json statusFrame(VPNStatus status) { return Json{{"op", "status"}, {"status", statusName(status)}}; }

}  // namespace

ProviderListener::ProviderListener(std::string socketPath, xpc::PeerPolicy policy, Handlers handlers)
    : socketPath_(std::move(socketPath)), policy_(std::move(policy)), handlers_(std::move(handlers)) {}

ProviderListener::~ProviderListener() { stop(); }

std::optional<std::string> ProviderListener::start() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof address.sun_path) return "provider listener: socket path too long: " + socketPath_;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  struct stat info {};
  if (::lstat(socketPath_.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return "provider listener: " + socketPath_ + " exists and is not a socket";
    ::unlink(socketPath_.c_str());
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return std::string("provider listener: socket: ") + std::strerror(errno);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath_.c_str(), 0666) != 0 || ::listen(listenFd_, 8) != 0) {
    std::string why = "provider listener: bind " + socketPath_ + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return why;
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return std::nullopt;
}

void ProviderListener::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || listenFd_ < 0) return;
    stopping_ = true;
    for (auto& link : links_) link->shut();
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  ::unlink(socketPath_.c_str());
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
}

void ProviderListener::publishStatus(VPNStatus status) {
  std::list<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    status_ = status;
    links = links_;
  }
  for (auto& link : links) link->write(statusFrame(status));
}

VPNStatus ProviderListener::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::size_t ProviderListener::linkCount() const {
  std::lock_guard lock(mutex_);
  return links_.size();
}

void ProviderListener::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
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
    threads_.emplace_back([this, link] { serve(link); });
  }
}

void ProviderListener::serve(const std::shared_ptr<Link>& link) {
  const xpc::PeerCredentials peer = xpc::XPCListener::credentialsOf(link->fd);
  const std::optional<std::string> refusal = policy_(peer);
  if (observer_) observer_(peer, refusal);
  if (refusal) {
    link->write(Json{{"refused", *refusal}});
    link->close();
    return;
  }
  {
    // Joined under the lock, so that the peer's first frame is the status
    // that holds when it joins and no change slips in between.
    std::lock_guard lock(mutex_);
    links_.push_back(link);
    link->write(statusFrame(status_));
  }
  xpc::FrameReader reader;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(link->fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.append(buffer, static_cast<std::size_t>(n));
    bool tooLong = false;
    while (auto text = reader.next(tooLong)) handle(link, Json::parse(*text, nullptr, false));
    if (tooLong) break;
  }
  {
    std::lock_guard lock(mutex_);
    links_.remove(link);
  }
  link->close();
  if (handlers_.linkClosed) handlers_.linkClosed();
}

void ProviderListener::handle(const std::shared_ptr<Link>& link, const Json& frame) {
  if (!frame.is_object()) return;
  const std::string op = frame.value("op", "");
  if (op == "start") {
    StartOptions options;
    const Json given = frame.value("options", Json::object());
    for (const auto& [key, value] : given.items())
      if (value.is_string()) options[key] = value.get<std::string>();
    if (handlers_.start) handlers_.start(options);
  } else if (op == "stop") {
    if (handlers_.stop) handlers_.stop();
  } else if (op == "message") {
    auto id = frame.find("id");
    if (id == frame.end() || !id->is_number_unsigned()) return;
    auto answer = [link, id = id->get<std::uint64_t>()](std::optional<std::string> data) {
      link->write(Json{{"op", "answer"}, {"id", id}, {"data", data ? Json(toHex(*data)) : Json()}});
    };
    auto data = frame.contains("data") && frame["data"].is_string() ? fromHex(frame["data"].get<std::string>())
                                                                     : std::nullopt;
    if (!data || !handlers_.message) return answer(std::nullopt);
    handlers_.message(*data, std::move(answer));
  }
}

}  // namespace netext
