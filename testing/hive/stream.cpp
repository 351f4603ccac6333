#include "stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "reflector.h"
#include "request_head.h"
#include "tls_stream.h"

namespace hive {

namespace {

using clock = std::chrono::steady_clock;

// How often a stalled stream looks at the stall switch again.
constexpr int recheck_ms = 50;
constexpr auto setup_limit = std::chrono::seconds(10);
constexpr auto linger_limit = std::chrono::seconds(1);
// Datagrams from the client waiting for the remote UDP socket.
constexpr std::size_t max_queued_datagrams = 256;

enum class wait_result { ready, timeout, stopping };

// Whether a side that was asked for input has some (or has ended). A side
// asked only for output may still report a hang-up; reading it then would
// read past the high-water mark.
bool readable(const pollfd& fd) {
  return (fd.events & POLLIN) != 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Closes the socket towards a stream's remote on every way out of a relay.
struct unique_fd {
  explicit unique_fd(int f) : fd(f) {}
  ~unique_fd() {
    if (fd >= 0) ::close(fd);
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  int fd;
};

class stream {
 public:
  stream(int fd, const socket_address& peer, const stream_context& context)
      : fd_(fd), peer_(address_text(peer)), context_(context), tls_(context.tls, fd) {}

  void run();

 private:
  wait_result wait(pollfd* fds, std::size_t count, std::optional<clock::time_point> deadline = std::nullopt);
  bool handshake();
  std::optional<request_head> read_head(std::string& rest);
  io_result pull_records(const std::function<void(std::string&)>& take);
  io_result drain_records(const std::function<void(std::string&)>& take);
  bool send_down(std::string_view data, bool cut);
  bool relay_wait(pollfd (&fds)[2], int remote, bool client_room, bool remote_pending, bool& client_done,
                  const std::function<void(std::string&)>& take);
  void relay_tcp(const request_head& head, std::string early);
  void relay_udp(const request_head& head, std::string early);
  void reflect(std::string early);
  void answer(const std::string& status, const std::string& body);
  void finish();
  void end(std::string reason) { reason_ = std::move(reason); }
  int connect_remote(const request_head& head, int type);

  int fd_;
  std::string peer_;
  const stream_context& context_;
  tls_stream tls_;
  std::string path_;
  std::uint64_t up_ = 0;    // payload bytes from the client
  std::uint64_t down_ = 0;  // payload bytes to the client
  std::string reason_ = "done";
};

wait_result stream::wait(pollfd* fds, std::size_t count, std::optional<clock::time_point> deadline) {
  pollfd all[4];
  for (;;) {
    if (deadline && clock::now() >= *deadline) return wait_result::timeout;
    bool stalled = context_.faults->stall.load();
    std::size_t n = stalled ? 0 : count;
    for (std::size_t i = 0; i < n; ++i) all[i] = fds[i];
    all[n] = pollfd{context_.stop_fd, POLLIN, 0};
    // Only a stalled stream looks at the switch again on a timer: a running
    // one sees a stall switched on with its next event, so it sleeps until
    // then (or its deadline). Ten thousand idle streams then cost nothing.
    int timeout = stalled ? recheck_ms : -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now()).count();
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    int rc = ::poll(all, n + 1, timeout);
    if (rc < 0 && errno != EINTR) return wait_result::stopping;
    if (all[n].revents != 0) return wait_result::stopping;
    // A stall switched on while poll waited still wins: level-triggered
    // readiness comes back once the stall is over.
    if (rc <= 0 || stalled || context_.faults->stall.load()) continue;
    for (std::size_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
    return wait_result::ready;
  }
}

void stream::run() {
  std::string rest;
  std::optional<request_head> head;
  if (handshake()) head = read_head(rest);
  if (head) {
    path_ = head->path;
    json event{{"event", "stream"}, {"peer", peer_}, {"sni", tls_.server_name()}, {"resumed", tls_.resumed()}};
    event.update(head_to_json(*head));
    context_.log->write(std::move(event));
    if (path_ == "/api/net/tcp/v2") {
      relay_tcp(*head, std::move(rest));
    } else if (path_ == "/api/net/udp/v2") {
      relay_udp(*head, std::move(rest));
    } else if (path_ == "/api/tunnel/data") {
      reflect(std::move(rest));
    } else if (path_ == "/system/state" && context_.state != nullptr) {
      json state = *context_.state;
      if (!state.contains("t")) state["t"] = context_.server_name;
      answer("200 OK", state.dump());
    } else {
      answer("404 Not Found", "");
      end("unknown path");
    }
  }
  finish();
  context_.log->write({{"event", "stream_end"},
                       {"peer", peer_},
                       {"path", path_},
                       {"bytes_up", up_},
                       {"bytes_down", down_},
                       {"reason", reason_}});
}

bool stream::handshake() {
  auto deadline = clock::now() + setup_limit;
  for (;;) {
    std::string error;
    io_result state = tls_.handshake(error);
    if (tls_.push() == io_result::failed) {
      state = io_result::failed;
      error = "tls handshake: send failed";
    }
    if (state == io_result::ok) return true;
    if (state == io_result::failed) return end(error), false;
    pollfd fd{fd_, static_cast<short>(POLLIN | (tls_.queued() ? POLLOUT : 0)), 0};
    wait_result waited = wait(&fd, 1, deadline);
    if (waited != wait_result::ready)
      return end(waited == wait_result::timeout ? "tls handshake: timed out" : "stopping"), false;
    if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      io_result pulled = tls_.pull();
      if (pulled == io_result::closed || pulled == io_result::failed) return end("tls handshake: peer closed"), false;
    }
  }
}

io_result stream::drain_records(const std::function<void(std::string&)>& take) {
  std::string record;
  for (;;) {
    io_result got = tls_.read(record);
    if (got != io_result::ok) return got == io_result::again ? io_result::ok : got;
    take(record);
  }
}

io_result stream::pull_records(const std::function<void(std::string&)>& take) {
  io_result pulled = tls_.pull();
  if (pulled == io_result::again) return io_result::ok;
  if (pulled != io_result::ok) return pulled;
  return drain_records(take);
}

std::optional<request_head> stream::read_head(std::string& rest) {
  auto deadline = clock::now() + setup_limit;
  std::string bytes;
  for (;;) {
    // One record at a time: for record streams the records after the head are
    // datagrams or packets, and they stay in the TLS session for the relay.
    std::string record;
    io_result got = tls_.read(record);
    tls_.push();
    if (got == io_result::ok) {
      bytes += record;
      head_parse parsed = parse_head(bytes);
      if (parsed.status == head_status::bad) return end("bad head: " + parsed.error), std::nullopt;
      if (parsed.status == head_status::complete) {
        rest = bytes.substr(parsed.consumed);
        return std::move(parsed.head);
      }
      continue;
    }
    if (got != io_result::again) return end("closed before the head"), std::nullopt;
    pollfd fd{fd_, POLLIN, 0};
    wait_result waited = wait(&fd, 1, deadline);
    if (waited != wait_result::ready)
      return end(waited == wait_result::timeout ? "head: timed out" : "stopping"), std::nullopt;
    io_result pulled = tls_.pull();
    if (pulled == io_result::closed || pulled == io_result::failed) return end("closed before the head"), std::nullopt;
  }
}

bool stream::send_down(std::string_view data, bool cut) {
  std::uint64_t limit = context_.faults->close_after.load();
  if (limit != 0 && down_ >= limit) return end("close-after"), false;
  bool last = limit != 0 && down_ + data.size() >= limit;
  if (last && cut) data = data.substr(0, static_cast<std::size_t>(limit - down_));
  tls_.write(data);
  down_ += data.size();
  if (last) end("close-after");
  return !last;
}

int stream::connect_remote(const request_head& head, int type) {
  std::optional<std::string> remote = head.header("Qz-Remote");
  std::optional<host_port> target = remote ? parse_host_port(*remote) : std::nullopt;
  if (!target) return end("bad Qz-Remote"), -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(target->host.c_str(), std::to_string(target->port).c_str(), &hints, &found);
  if (rc != 0) return end("resolve " + target->host + ": " + gai_strerror(rc)), -1;
  int fd = -1;
  std::string error = "no address";
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (type == SOCK_STREAM) {
      // The client's bytes leave as they arrive, as the client sent them.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      pollfd wanted{fd, POLLOUT, 0};
      wait_result waited = wait(&wanted, 1, clock::now() + setup_limit);
      int status = waited == wait_result::ready ? 0 : ETIMEDOUT;
      socklen_t size = sizeof status;
      if (waited == wait_result::ready) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &size);
      if (status == 0) break;
      errno = status;
    }
    error = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) end("connect " + *remote + ": " + error);
  return fd;
}

bool stream::relay_wait(pollfd (&fds)[2], int remote, bool client_room, bool remote_pending, bool& client_done,
                        const std::function<void(std::string&)>& take) {
  fds[0] = {fd_, 0, 0};
  fds[1] = {remote, 0, 0};
  if (!client_done && client_room) fds[0].events |= POLLIN;
  if (tls_.queued() > 0) fds[0].events |= POLLOUT;
  if (tls_.queued() < high_water) fds[1].events |= POLLIN;
  if (remote_pending) fds[1].events |= POLLOUT;
  // A side that hung up reports POLLHUP on every round, asked or not; a side
  // with nothing to do is left out so that the wait does not spin.
  for (pollfd& fd : fds) {
    if (fd.events == 0) fd.fd = -1;
  }
  if (wait(fds, 2) == wait_result::stopping) return end("stopping"), false;
  if (readable(fds[0])) {
    io_result got = pull_records(take);
    if (got == io_result::failed) return end("client failed"), false;
    client_done = got == io_result::closed;
  }
  return true;
}

void stream::relay_tcp(const request_head& head, std::string early) {
  unique_fd remote(connect_remote(head, SOCK_STREAM));
  if (remote.fd < 0) return;
  std::string up = std::move(early);
  std::size_t up_sent = 0;
  up_ += up.size();
  auto take = [&](std::string& record) {
    up_ += record.size();
    up += record;
  };
  bool client_done = drain_records(take) != io_result::ok;
  bool remote_shut = false;
  char buffer[65536];
  for (;;) {
    // The client's end is passed on once its last bytes have gone out; the
    // stream ends when the remote ends, so its answer still comes back.
    if (client_done && up_sent == up.size() && !remote_shut) {
      ::shutdown(remote.fd, SHUT_WR);
      remote_shut = true;
    }
    pollfd fds[2];
    if (!relay_wait(fds, remote.fd, up.size() - up_sent < high_water, up_sent < up.size(), client_done, take)) return;
    if ((fds[1].revents & POLLOUT) != 0) {
      ssize_t n = ::send(remote.fd, up.data() + up_sent, up.size() - up_sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return end("remote write failed");
      if (n > 0) up_sent += static_cast<std::size_t>(n);
      if (up_sent == up.size()) up.clear(), up_sent = 0;
    }
    if (readable(fds[1])) {
      ssize_t n = ::recv(remote.fd, buffer, sizeof buffer, 0);
      if (n == 0) return end("remote closed");
      if (n < 0 && errno != EAGAIN && errno != EINTR) return end("remote read failed");
      if (n > 0 && !send_down(std::string_view(buffer, static_cast<std::size_t>(n)), true)) return;
    }
    if (tls_.push() == io_result::failed) return end("client write failed");
  }
}

void stream::relay_udp(const request_head& head, std::string early) {
  unique_fd remote(connect_remote(head, SOCK_DGRAM));
  if (remote.fd < 0) return;
  std::deque<std::string> up;
  auto take = [&](std::string& record) {
    up_ += record.size();
    up.push_back(std::move(record));
  };
  if (!early.empty()) take(early);
  bool client_done = drain_records(take) != io_result::ok;
  char buffer[65536];
  while (!client_done || !up.empty()) {
    pollfd fds[2];
    if (!relay_wait(fds, remote.fd, up.size() < max_queued_datagrams, !up.empty(), client_done, take)) return;
    while ((fds[1].revents & POLLOUT) != 0 && !up.empty()) {
      ssize_t n = ::send(remote.fd, up.front().data(), up.front().size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      // Anything else (a refused port, say) loses just this datagram, as UDP would.
      up.pop_front();
    }
    while (readable(fds[1]) && tls_.queued() < high_water) {
      ssize_t n = ::recv(remote.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      if (!send_down(std::string_view(buffer, static_cast<std::size_t>(n)), false)) return;
    }
    if (tls_.push() == io_result::failed) return end("client write failed");
  }
  end("client closed");
}

void stream::reflect(std::string early) {
  std::uint64_t ignored = 0;
  bool going = true;
  auto take = [&](std::string& record) {
    up_ += record.size();
    std::optional<std::string> reply = reflect_packet(record);
    if (!reply) ++ignored;
    if (reply && going) going = send_down(*reply, false);
  };
  if (!early.empty()) take(early);
  io_result got = drain_records(take);
  while (going && got == io_result::ok) {
    pollfd fd{fd_, 0, 0};
    if (tls_.queued() < high_water) fd.events |= POLLIN;
    if (tls_.queued() > 0) fd.events |= POLLOUT;
    if (tls_.push() == io_result::failed) return end("client write failed");
    if (wait(&fd, 1) == wait_result::stopping) return end("stopping");
    if (readable(fd)) got = pull_records(take);
  }
  if (got == io_result::closed) end("client closed");
  if (got == io_result::failed) end("client failed");
  context_.log->write({{"event", "reflector"}, {"peer", peer_}, {"ignored_packets", ignored}});
}

void stream::answer(const std::string& status, const std::string& body) {
  tls_.write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

void stream::finish() {
  // Everything queued goes out first; then hive closes its sending side and
  // reads until the client is done too, so that unread bytes from the client
  // do not turn the close into a reset that would throw away the last answer.
  tls_.shutdown();
  auto deadline = clock::now() + linger_limit;
  while (tls_.queued() > 0 && tls_.push() == io_result::again) {
    pollfd fd{fd_, POLLOUT, 0};
    if (wait(&fd, 1, deadline) != wait_result::ready) break;
  }
  ::shutdown(fd_, SHUT_WR);
  // A stopping server does not wait for its clients.
  pollfd stop{context_.stop_fd, POLLIN, 0};
  if (::poll(&stop, 1, 0) > 0) deadline = clock::now();
  char buffer[16384];
  for (;;) {
    pollfd fd{fd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) break;
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) break;
  }
  ::close(fd_);
}

}  // namespace

void run_stream(int fd, const socket_address& peer, const stream_context& context) {
  try {
    stream(fd, peer, context).run();
  } catch (const std::exception& error) {
    context.log->write({{"event", "stream_end"}, {"peer", address_text(peer)}, {"reason", error.what()}});
    ::close(fd);
  }
}

}  // namespace hive
