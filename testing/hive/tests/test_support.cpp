/*
 * Gives the tests their surroundings: temporary folders, a set of certificates, a TLS client and
 * small servers on loopback. The client runs OpenSSL over two memory buffers and moves the bytes
 * to and from the socket itself, which lets it alter its first flight before sending. The targets
 * share loopback_target, which binds a socket, runs a body on one thread and stops it through a
 * flag. Waits in the client count down to a deadline, and target loops poll briefly so that they
 * notice the flag.
 */
#include "test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hive::test {

namespace {

using clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative timeout as waiting forever.
int remaining_ms(clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Port 0 leaves the choice to the system when the address is bound.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

temp_dir::temp_dir() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test runs apart, and the counter keeps folders within one
  // process apart.
  path_ = std::filesystem::temp_directory_path() /
          ("hive-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // A folder may remain from an earlier process that had the same id.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

temp_dir::~temp_dir() {
  // The overload with an error code does not throw, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

const test_certs& certs() {
  // One set per test process, in a folder of its own, made on first use.
  static temp_dir dir;
  // Initialised once, even if several threads call at the same time. If the lambda throws, the
  // next call tries again. The paths go to the shell in single quotes, so they must not contain
  // one.
  static test_certs made = [] {
    std::string command = std::string("MAKE_CERTS_KEY=ec '") + HIVE_MAKE_CERTS + "' '" + dir.file("pki") + "' " +
                          server_name + " 127.0.0.1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-certs failed: " + command);
    return test_certs{dir.file("pki/ca.crt"), dir.file("pki/server.crt"), dir.file("pki/server.key")};
  }();
  return made;
}

// A byte changes only if it holds the expected value, and the length stays the same. Mode 7 turns
// a flight with 0x16 at 0 and 0x01 at 5 into one with 0x37 at both places; a flight of five bytes
// or fewer has no second place to change.
void rewrite_first_flight(int tls_mode, std::string& flight) {
  if ((tls_mode & 4) != 0 && flight.size() > 0 && flight[0] == 0x16) flight[0] = 0x37;
  if ((tls_mode & 2) != 0 && flight.size() > 5 && flight[5] == 0x01) flight[5] = 0x37;
}

tls_client::tls_client(std::uint16_t port, int tls_mode) : tls_mode_(tls_mode) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  // A failed connect does not throw. It sets closed_, so handshake() later reports a closed
  // connection.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) closed_ = true;
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  context_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context_, certs().ca.c_str(), nullptr);
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(context_);
  SSL_set_tlsext_host_name(ssl_, server_name);
  // Has the certificate checked against this name as well as against the test authority.
  SSL_set1_host(ssl_, server_name);
  read_bio_ = BIO_new(BIO_s_mem());
  write_bio_ = BIO_new(BIO_s_mem());
  // An empty buffer must mean "try again later". Reported as an end of file, it would make OpenSSL
  // give up instead of asking for more data.
  BIO_set_mem_eof_return(read_bio_, -1);
  // ssl_ now owns both buffers, so the destructor frees ssl_ and not them.
  SSL_set_bio(ssl_, read_bio_, write_bio_);
  SSL_set_connect_state(ssl_);
}

tls_client::~tls_client() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
}

void tls_client::send_pending() {
  if (fd_ < 0) return;
  std::string out;
  char buffer[16384];
  int n;
  while ((n = BIO_read(write_bio_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  // Returns before sent_first_ is touched, so a call with nothing to send does not use up the
  // first flight.
  if (out.empty()) return;
  if (!sent_first_) {
    // OpenSSL keeps the unaltered bytes for its handshake hash, so the peer has to undo the change
    // for the handshake to succeed.
    rewrite_first_flight(tls_mode_, out);
    first_flight_ = out;
    sent_first_ = true;
  }
  // The test socket blocks, so send takes everything or fails.
  for (std::size_t at = 0; at < out.size();) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would end the test process
    // with SIGPIPE.
    ssize_t sent = ::send(fd_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

// Sends what is waiting, then feeds one read from the socket to OpenSSL. False means a timeout, a
// failure or a closed connection; closed_ tells the last from a timeout.
bool tls_client::pump(clock::time_point deadline) {
  send_pending();
  if (closed_) return false;
  pollfd fd{fd_, POLLIN, 0};
  if (::poll(&fd, 1, remaining_ms(deadline)) <= 0) return false;
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    close_socket();
    return false;
  }
  BIO_write(read_bio_, buffer, static_cast<int>(n));
  return true;
}

bool tls_client::handshake(std::string* error) {
  auto deadline = clock::now() + 5s;
  for (;;) {
    int rc = SSL_do_handshake(ssl_);
    // Comes before the check of rc, because the step that completes the handshake may still leave
    // a final message to send.
    send_pending();
    if (rc == 1) return true;
    if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ || !pump(deadline)) {
      if (error != nullptr) *error = closed_ ? "connection closed" : "handshake failed or timed out";
      return false;
    }
  }
}

// Up to 16384 bytes go out as one TLS record, which is what tests rely on to send one packet or
// datagram per write. Longer data is split.
void tls_client::write(std::string_view data) {
  SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  send_pending();
}

std::optional<std::string> tls_client::read_record(std::chrono::milliseconds limit) {
  auto deadline = clock::now() + limit;
  // The largest plaintext a TLS record may hold, so one SSL_read can return a whole record.
  char buffer[16384];
  for (;;) {
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    send_pending();
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    int reason = SSL_get_error(ssl_, n);
    // The server announced the end of its stream. A timeout also returns nullopt but leaves
    // closed_ unset.
    if (reason == SSL_ERROR_ZERO_RETURN) close_socket();
    if (reason != SSL_ERROR_WANT_READ || !pump(deadline)) return std::nullopt;
  }
}

// Ends at a close or when the limit for all records together runs out, so callers check
// peer_closed() if it matters.
std::string tls_client::read_all(std::chrono::milliseconds limit) {
  auto deadline = clock::now() + limit;
  std::string all;
  while (auto record = read_record(std::chrono::milliseconds(remaining_ms(deadline)))) all += *record;
  return all;
}

// Adds whole records, so the result can be longer than asked: for 13 bytes, a single record of 20
// returns 20. It is shorter after a timeout or a close.
std::string tls_client::read_exactly(std::size_t size, std::chrono::milliseconds limit) {
  auto deadline = clock::now() + limit;
  std::string all;
  while (all.size() < size) {
    auto record = read_record(std::chrono::milliseconds(remaining_ms(deadline)));
    if (!record) break;
    all += *record;
  }
  return all;
}

void tls_client::close_socket() {
  // As the engine does at the end of the server's stream: close at once, so
  // the server need not wait for this side.
  closed_ = true;
  if (fd_ >= 0) ::close(fd_);
  // Keeps the destructor from closing the number a second time, when it may already belong to
  // another descriptor.
  fd_ = -1;
}

void tls_client::shutdown_write() {
  SSL_shutdown(ssl_);
  // The TLS end message has to leave before the write side is shut; reading stays possible after
  // that.
  send_pending();
  ::shutdown(fd_, SHUT_WR);
}

loopback_target::~loopback_target() {
  stop_ = true;
  // The thread uses fd_, so it must be joined before the socket is closed.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void loopback_target::start(int type, std::function<void(int fd, const std::atomic<bool>& stop)> body) {
  fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0) throw std::runtime_error("target bind");
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  // The port is known, and a TCP socket is listening, before the thread starts, so a client may
  // connect as soon as start() returns.
  port_ = ntohs(address.sin_port);
  if (type == SOCK_STREAM) ::listen(fd_, 16);
  thread_ = std::thread([this, body = std::move(body)] { body(fd_, stop_); });
}

namespace {

// Waits up to 50 ms for `fd` so that loops see their stop flag often.
bool readable(int fd) {
  pollfd wanted{fd, POLLIN, 0};
  return ::poll(&wanted, 1, 50) > 0;
}

void echo_connection(int connection, const std::atomic<bool>& stop) {
  char buffer[65536];
  while (!stop) {
    if (!readable(connection)) continue;
    ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    // The socket blocks, so a short count means that the send failed or was broken off.
    if (::send(connection, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
  }
}

}  // namespace

// Serves one connection at a time; others wait in the backlog. With sink 0 it echoes, otherwise it
// sends that many pattern bytes and closes. sent_ is not reset, so after a full run a later
// connection gets no data.
tcp_echo::tcp_echo(std::size_t sink) {
  start(SOCK_STREAM, [this, sink](int fd, const std::atomic<bool>& stop) {
    while (!stop) {
      if (!readable(fd)) continue;
      int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      if (sink == 0) {
        echo_connection(connection, stop);
      } else {
        // Short send timeouts keep the loop responsive to the stop flag while
        // the receiver applies back-pressure.
        timeval limit{0, 50000};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::vector<char> chunk(65536);
        while (!stop && sent_ < sink) {
          std::size_t size = std::min(chunk.size(), sink - sent_);
          // The pattern follows the position in the whole stream, so after a partial send the next
          // chunk starts with the right byte.
          for (std::size_t i = 0; i < size; ++i) chunk[i] = pattern_byte(sent_ + i);
          ssize_t n = ::send(connection, chunk.data(), size, MSG_NOSIGNAL);
          if (n > 0) sent_ += static_cast<std::size_t>(n);
          // A send timeout shows up as EAGAIN and leads to another try after stop is checked;
          // other errors end the connection.
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        }
      }
      ::close(connection);
    }
  });
}

// The callback runs on the target's thread. When it returns nullopt, the sender gets no reply.
void loopback_target::answer_datagrams(std::function<std::optional<std::string>(std::string)> answer) {
  start(SOCK_DGRAM, [answer = std::move(answer)](int fd, const std::atomic<bool>& stop) {
    char buffer[65536];
    while (!stop) {
      if (!readable(fd)) continue;
      sockaddr_storage from{};
      // recvfrom overwrites the size, so it is set anew for each datagram.
      socklen_t size = sizeof from;
      ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) continue;
      std::optional<std::string> reply = answer(std::string(buffer, static_cast<std::size_t>(n)));
      if (reply) ::sendto(fd, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  });
}

udp_echo::udp_echo() {
  answer_datagrams([](std::string datagram) { return datagram; });
}

fake_resolver::fake_resolver() {
  answer_datagrams([this](std::string answer) -> std::optional<std::string> {
    // Shorter than a DNS header: neither counted nor answered.
    if (answer.size() < 12) return std::nullopt;
    ++queries_;
    answer[2] = static_cast<char>(0x81);  // a response, recursion desired
    answer[3] = static_cast<char>(0x80);  // recursion available, no error
    // The low byte of the answer count, which takes up bytes 6 and 7 of the header.
    answer[7] = 1;                        // one answer record
    // Name pointer to the question, type A, class IN, TTL 60, 127.0.0.7.
    return answer + std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x07", 16);
  });
}

}  // namespace hive::test
