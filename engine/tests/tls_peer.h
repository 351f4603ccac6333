// Test peers written with plain OpenSSL and POSIX sockets, independent of the
// engine's own TLS code: a throw-away PKI and a one-connection TLS server on
// a thread of its own. Everything is bounded by socket timeouts, so a test
// that goes wrong fails instead of hanging.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace test_tls {

inline std::string read_file(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A CA and a server certificate for "hive.test" and 127.0.0.1 in a folder
// of its own, removed again with the object.
struct pki {
  explicit pki(const std::string& tag)
      : dir("/tmp/core-tls-" + std::to_string(getpid()) + "-" + tag)
  {
    const std::string command =
        std::string(MAKE_CERTS) + " " + dir + " hive.test 127.0.0.1 >/dev/null 2>&1";
    ok = std::system(command.c_str()) == 0;
  }
  ~pki() { std::system(("rm -rf " + dir).c_str()); }
  std::string ca() const { return dir + "/ca.crt"; }
  std::string cert() const { return dir + "/server.crt"; }
  std::string key() const { return dir + "/server.key"; }

  std::string dir;
  bool ok = false;
};

// A listening socket on 127.0.0.1 with a kernel-chosen port.
inline int listen_loopback(uint16_t& port, int backlog = 8)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, backlog);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// Accepts one connection within ten seconds; reads on it time out too.
inline int accept_bounded(int listener)
{
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1)
    return -1;
  const int fd = ::accept(listener, nullptr, nullptr);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

inline bool recv_all(int fd, char* out, size_t n)
{
  return ::recv(fd, out, n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

// A TLS server for one connection. It reads the client's first record raw
// (so a test sees the bytes as they were on the wire), undoes the tunnel
// server's marker bytes in it, and then runs the handshake and `talk`.
// Everything the session writes is collected and sent with `send_out`, so
// that a test decides which records travel together in one segment.
class server {
public:
  using talk_fn = std::function<void(server&)>;

  server(const pki& keys, talk_fn talk, int max_version = TLS1_3_VERSION)
  {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_max_proto_version(ctx_, max_version);
    SSL_CTX_set_num_tickets(ctx_, 0);
    SSL_CTX_use_certificate_chain_file(ctx_, keys.cert().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, keys.key().c_str(), SSL_FILETYPE_PEM);
    listener_ = listen_loopback(port);
    thread_ = std::thread([this, talk = std::move(talk)] { serve(talk); });
  }
  ~server()
  {
    join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  // Waits for the server thread; its results are readable afterwards.
  void join()
  {
    if (thread_.joinable())
      thread_.join();
  }

  // Sends everything the session has written so far, in one send.
  void send_out()
  {
    char chunk[16384];
    std::string all;
    int n;
    while ((n = BIO_read(out_, chunk, sizeof chunk)) > 0)
      all.append(chunk, static_cast<size_t>(n));
    // A blocking send may still take only part of the bytes (its time limit
    // ran out while the peer was slow to read, or a signal came); the rest
    // follows, so that no record is cut.
    // Six send time limits in a row without progress end the try.
    size_t sent = 0;
    for (int idle = 0; sent < all.size() && idle < 6;) {
      const ssize_t n = ::send(fd_, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        idle = 0;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ++idle;
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  }
  void write(const std::string& text)
  {
    SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
  }
  int read(char* buffer, int length) { return SSL_read(ssl_, buffer, length); }
  // Echoes until the client closes; returns the bytes echoed.
  size_t echo()
  {
    char buffer[16384];
    size_t total = 0;
    int n;
    while ((n = read(buffer, sizeof buffer)) > 0) {
      SSL_write(ssl_, buffer, n);
      send_out();
      total += static_cast<size_t>(n);
    }
    return total;
  }

  uint16_t port = 0;
  // Filled by the server thread; read them after `join`.
  std::atomic<bool> handshake_ok{false};
  std::string raw_first;  // the first six bytes as received
  std::string sni;        // the server name the client sent, "" for none
  bool sent_sni = false;
  int version = 0;

private:
  void serve(const talk_fn& talk)
  {
    fd_ = accept_bounded(listener_);
    if (fd_ < 0)
      return;
    std::string record(5, '\0');
    if (recv_all(fd_, record.data(), 5)) {
      const size_t body =
          (static_cast<unsigned char>(record[3]) << 8) | static_cast<unsigned char>(record[4]);
      record.resize(5 + body);
      if (recv_all(fd_, record.data() + 5, body))
        handshake(record, talk);
    }
    ::close(fd_);
  }

  void handshake(std::string& first, const talk_fn& talk)
  {
    raw_first = first.substr(0, 6);
    if (first[0] == 0x37)
      first[0] = 0x16;
    if (first[5] == 0x37)
      first[5] = 0x01;
    BIO* in = BIO_new(BIO_s_mem());
    BIO_write(in, first.data(), static_cast<int>(first.size()));
    out_ = BIO_new(BIO_s_mem());
    ssl_ = SSL_new(ctx_);
    SSL_set_bio(ssl_, in, out_);
    // The first step consumes the ClientHello from memory; then the socket
    // feeds the rest of the handshake.
    SSL_accept(ssl_);
    send_out();
    SSL_set0_rbio(ssl_, BIO_new_socket(fd_, BIO_NOCLOSE));
    const int r = SSL_accept(ssl_);
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    sent_sni = name != nullptr;
    sni = name ? name : "";
    version = SSL_version(ssl_);
    handshake_ok = r == 1;
    if (r == 1)
      talk(*this);
    send_out();
    SSL_free(ssl_);
    ERR_clear_error();
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* out_ = nullptr;
  int listener_ = -1;
  int fd_ = -1;
  std::thread thread_;
};

// A plain TCP target on loopback that echoes one connection until its end.
// Echoes what each of its connections sends, up to `connections` of them
// (one by default), each on a thread of its own, until that connection
// ends. Going, it stops waiting for connections that have not come.
class echo_target {
public:
  explicit echo_target(int connections = 1)
  {
    listener_ = listen_loopback(port, std::max(8, connections));
    thread_ = std::thread([this, connections] {
      std::vector<std::thread> echoes;
      for (int i = 0; i < connections; ++i) {
        const int fd = accept_bounded(listener_);
        if (fd < 0)
          break;
        echoes.emplace_back([fd] {
          char buffer[65536];
          ssize_t n;
          while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            if (::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
              break;
          ::close(fd);
        });
      }
      for (auto& echo : echoes)
        echo.join();
    });
  }
  ~echo_target()
  {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  uint16_t port = 0;

private:
  int listener_ = -1;
  std::thread thread_;
};

}  // namespace test_tls
