#include "server.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "address.h"
#include "dns_path.h"
#include "request_head.h"
#include "stream.h"
#include "tls_stream.h"

namespace hive {

namespace {

constexpr int tick_ms = 50;
constexpr int accepts_per_wake = 64;
constexpr std::size_t max_control_command = 4096;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

json load_state(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("hive state " + path + ": cannot open");
  std::stringstream text;
  text << file.rdbuf();
  json state = json::parse(text.str(), nullptr, false);
  if (!state.is_object()) throw std::runtime_error("hive state " + path + ": not a JSON object");
  return state;
}

socket_address parse_address(const std::string& text, const std::string& what) {
  std::optional<host_port> parts = parse_host_port(text);
  std::optional<socket_address> address = parts ? numeric_address(parts->host, parts->port) : std::nullopt;
  if (!address) throw std::runtime_error("hive " + what + " " + text + ": expected ip:port");
  return *address;
}

// Binds a new socket of `type` to `address`; returns it with its real port.
int bind_socket(socket_address address, int type, std::uint16_t& port, const std::string& what) {
  int fd = ::socket(address.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("hive " + what + " socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, address.get(), address.length) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    fail("hive " + what + " bind " + address_text(address));
  }
  socket_address bound;
  bound.length = sizeof bound.storage;
  ::getsockname(fd, bound.get(), &bound.length);
  port = address_port(bound);
  return fd;
}

}  // namespace

server::server(server_config config) : config_(std::move(config)) {}

server::~server() {
  stop();
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

void server::start() {
  log_ = std::make_unique<event_log>(config_.log_file, config_.keep_events);
  if (!config_.state_file.empty()) state_ = std::make_unique<json>(load_state(config_.state_file));
  tls_ = make_server_context(config_.cert_file, config_.key_file, config_.server_name);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) fail("hive eventfd");
  open_sockets();
  open_control_socket();
  std::optional<socket_address> resolver;
  if (!config_.resolver.empty()) resolver = parse_address(config_.resolver, "resolver");
  dns_ = std::make_unique<dns_path>(dns_socket_, resolver, *log_, faults_);
  context_ = std::make_unique<stream_context>(
      stream_context{tls_, log_.get(), &faults_, stop_fd_, config_.server_name, state_.get()});
  streams_ = std::make_unique<stream_pool>(config_.waiting_threads);
  thread_ = std::thread([this] { serve(); });
}

void server::open_sockets() {
  constexpr int attempts = 10;
  for (int attempt = 1;; ++attempt) {
    open_listener();
    try {
      open_dns_socket();
      return;
    } catch (const std::runtime_error&) {
      // A TLS port the system picked may be taken on UDP; pick another pair.
      bool picked = config_.listen_port == 0 && config_.dns_port < 0;
      if (!picked || attempt == attempts) throw;
      ::close(listener_);
      listener_ = -1;
    }
  }
}

void server::open_listener() {
  std::optional<socket_address> address = numeric_address(config_.listen_host, config_.listen_port);
  if (!address) throw std::runtime_error("hive listen " + config_.listen_host + ": not an ip address");
  listener_ = bind_socket(*address, SOCK_STREAM, tls_port_, "listen");
  if (::listen(listener_, SOMAXCONN) != 0) fail("hive listen " + address_text(*address));
}

void server::open_dns_socket() {
  std::uint16_t wanted = config_.dns_port < 0 ? tls_port_ : static_cast<std::uint16_t>(config_.dns_port);
  std::optional<socket_address> address = numeric_address(config_.listen_host, wanted);
  dns_socket_ = bind_socket(*address, SOCK_DGRAM, dns_port_, "dns");
}

void server::open_control_socket() {
  if (config_.control_path.empty()) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (config_.control_path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("hive control " + config_.control_path + ": path too long");
  }
  std::strcpy(address.sun_path, config_.control_path.c_str());
  // A socket file left by an earlier run that did not stop cleanly.
  ::unlink(config_.control_path.c_str());
  control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (control_ < 0 || ::bind(control_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(control_, 8) != 0) {
    fail("hive control " + config_.control_path);
  }
}

void server::stop() {
  if (stop_fd_ < 0) return;
  std::uint64_t one = 1;
  if (::write(stop_fd_, &one, sizeof one) < 0) {
    // The counter cannot overflow from single increments; nothing to recover.
  }
  if (thread_.joinable()) thread_.join();
  dns_.reset();
  for (int* fd : {&listener_, &dns_socket_, &control_, &stop_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!config_.control_path.empty()) ::unlink(config_.control_path.c_str());
}

void server::serve() {
  for (;;) {
    bool stalled = faults_.stall.load();
    short dns_events = stalled ? 0 : POLLIN;
    pollfd fds[5] = {{stop_fd_, POLLIN, 0},
                     {listener_, POLLIN, 0},
                     {dns_socket_, dns_events, 0},
                     {dns_->upstream(), dns_events, 0},
                     {control_, POLLIN, 0}};
    ::poll(fds, 5, tick_ms);
    if (fds[0].revents != 0) break;
    streams_->reap();
    // A burst of new connections is taken in one turn.
    for (int i = 0; i < accepts_per_wake && (fds[1].revents & POLLIN) != 0; ++i) {
      if (!accept_stream()) break;
    }
    // One batch from each socket per wake-up, so that one side cannot starve
    // the other; what is left wakes the next poll at once.
    if ((fds[2].revents & POLLIN) != 0) dns_->on_client_datagrams();
    if ((fds[3].revents & POLLIN) != 0) dns_->on_upstream_datagrams();
    if ((fds[4].revents & POLLIN) != 0) handle_control();
  }
  // The stop event stays readable, so every stream sees it and ends.
  streams_->stop();
}

bool server::accept_stream() {
  socket_address peer;
  peer.length = sizeof peer.storage;
  int fd = ::accept4(listener_, peer.get(), &peer.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  if (faults_.refuse.load() || streams_->busy() >= config_.max_streams) {
    // A zero linger time makes close send a reset, the closest a listening
    // socket can come to refusing one connection.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    log_->write({{"event", "refused"},
                 {"peer", address_text(peer)},
                 {"reason", faults_.refuse.load() ? "refuse switch" : "too many streams"}});
    return true;
  }
  // Each TLS flight and record goes out as it is written: with Nagle's
  // wait, a short answer behind the session tickets waited for the client's
  // delayed acknowledgement (tens of milliseconds per new stream).
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const stream_context* context = context_.get();
  streams_->run([fd, peer, context] { run_stream(fd, peer, *context); });
  return true;
}

void server::handle_control() {
  int fd = ::accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Commands are short; a client that sends nothing within a second is dropped
  // so that it cannot hold up the server thread.
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string text;
  char buffer[512];
  ssize_t n;
  while (text.size() < max_control_command && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.back() == '\n') break;
  }
  std::istringstream lines(text);
  std::string line;
  std::string replies;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::string error = apply_fault_command(faults_, line);
    log_->write({{"event", "control"}, {"command", line}, {"error", error}});
    replies += error.empty() ? "ok\n" : "error: " + error + "\n";
  }
  ::send(fd, replies.data(), replies.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace hive
