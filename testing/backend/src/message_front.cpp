#include "message_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "message_scramble.h"

namespace backend {

using nlohmann::ordered_json;

namespace {

// A request is read for at most this long and up to this size; the client
// sends a few kilobytes at most and half-closes at once.
constexpr int readTimeoutMs = 10'000;
constexpr size_t maxRequestBytes = 8 * 1024 * 1024;

std::string errnoText(const char* what) {
  return std::string("message transport ") + what + ": " + std::strerror(errno);
}

// Reads until the peer half-closes; false on error, time-out or overflow.
bool readToEnd(int fd, std::string& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs);
  char buffer[16384];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > maxRequestBytes) return false;
  }
}

// Holds the connection after the answer. The client's half-close already
// ended our reading side, and its final close sends nothing we could read,
// so the hold ends when the connection is cut (stop() shuts it down, or the
// peer resets it) or after a bounded time.
void holdOpen(int fd) {
  constexpr int holdLimitMs = 30'000;
  constexpr int stepMs = 100;
  for (int held = 0; held < holdLimitMs; held += stepMs) {
    pollfd pfd{fd, 0, 0};
    if (::poll(&pfd, 1, stepMs) < 0 && errno != EINTR) return;
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
  }
}

void writeAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

MessageFront::~MessageFront() { stop(); }

uint16_t MessageFront::bind(const std::string& address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("message transport: not an IPv4 address: " + address);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error(errnoText("socket"));
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error(errnoText(("bind " + address + ":" + std::to_string(port)).c_str()));
  socklen_t length = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  return port_;
}

void MessageFront::start() {
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("pipe"));
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void MessageFront::stop() {
  if (acceptThread_.joinable()) {
    const char byte = 0;
    (void)!::write(wakeFds_[1], &byte, 1);
    acceptThread_.join();
  }
  {
    std::lock_guard lock(mutex_);
    for (const int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& connection : connections_) connection->thread.join();
  connections_.clear();
  for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void MessageFront::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reapFinished();
    std::lock_guard lock(mutex_);
    openFds_.insert(fd);
    auto connection = std::make_unique<Connection>();
    Connection* raw = connection.get();
    connection->thread = std::thread([this, fd, raw] {
      serve(fd);
      raw->done = true;
    });
    connections_.push_back(std::move(connection));
  }
}

void MessageFront::reapFinished() {
  // Only the accept thread adds or removes entries, so walking the list
  // needs no lock; `done` is set as the last act of each thread.
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void MessageFront::serve(int fd) {
  std::string wire;
  if (readToEnd(fd, wire) && !wire.empty()) {
    const Answer reply = answer(wire, port_);
    if (!reply.reply.empty()) writeAll(fd, scrambleReply(reply.reply));
    // The client waits for a close that does not come, until its deadline.
    if (reply.keepOpen) holdOpen(fd);
  }
  {
    std::lock_guard lock(mutex_);
    openFds_.erase(fd);
  }
  ::close(fd);
}

MessageFront::Answer MessageFront::answer(const std::string& wire, uint16_t port) {
  ordered_json record;
  try {
    record = ordered_json::parse(descrambleRequest(wire));
  } catch (const ordered_json::exception& e) {
    return {ApiReply::failure(400, "invalid request", std::string("message is not JSON: ") + e.what()).messageBody()};
  }
  if (!record.is_object() || !record.contains("path") || !record["path"].is_string() || !record.contains("data") ||
      !record["data"].is_object())
    return {ApiReply::failure(400, "invalid request", "message lacks \"path\" or \"data\"").messageBody()};

  ApiRequest request;
  request.transport = "kiv";
  request.port = port;
  request.params = record["data"];
  request.signature = verifyMapSignature(request.params, config_);
  const std::string path = record["path"].get<std::string>();
  const size_t queryAt = path.find('?');
  ordered_json query = ordered_json::object();
  if (queryAt != std::string::npos && path.compare(queryAt + 1, 4, "cmd=") == 0)
    query["cmd"] = path.substr(queryAt + 5, path.find('&', queryAt) - queryAt - 5);
  request.path = routeKey(path.substr(0, queryAt), query);

  const ApiReply reply = dispatcher_.handle(request);
  if (reply.drop) return {};
  return {reply.messageBody(), reply.keepOpen};
}

}  // namespace backend
