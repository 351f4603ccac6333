// Helpers for hive's tests: a throw-away certificate set, a TLS client built on
// plain OpenSSL, and small loopback targets (TCP echo, UDP echo, a resolver).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <openssl/ssl.h>

namespace hive::test {

using namespace std::chrono_literals;

// A fresh folder under the temporary directory, removed again by the destructor.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Test CA and server certificate for "hive.test" and 127.0.0.1, made by
// testing/pki/make-certs in a folder of this test run.
struct test_certs {
  std::string ca;
  std::string cert;
  std::string key;
};
const test_certs& certs();

inline constexpr const char* server_name = "hive.test";

// The bytes 0 and 5 of the first flight that a client with this TLS mode
// rewrites (bit 4: record type, bit 2: handshake type; bit 1 does nothing).
void rewrite_first_flight(int tls_mode, std::string& flight);

class tls_client {
 public:
  // Connects to 127.0.0.1:port; the handshake verifies hive's certificate
  // against the test CA and the name.
  tls_client(std::uint16_t port, int tls_mode = 0);
  ~tls_client();
  tls_client(const tls_client&) = delete;
  tls_client& operator=(const tls_client&) = delete;

  bool handshake(std::string* error = nullptr);
  // One SSL_write: one TLS record for anything up to 16 KiB.
  void write(std::string_view data);
  // The data of the next record; nullopt when the stream closed or nothing
  // came within the limit.
  std::optional<std::string> read_record(std::chrono::milliseconds limit = 5s);
  // Everything until hive closes the stream (bounded by the limit).
  std::string read_all(std::chrono::milliseconds limit = 5s);
  // Reads exactly `size` bytes (fewer when the stream ends first).
  std::string read_exactly(std::size_t size, std::chrono::milliseconds limit = 5s);
  bool peer_closed() const { return closed_; }
  void shutdown_write();

  // The first flight as it went on the wire.
  const std::string& first_flight() const { return first_flight_; }

 private:
  bool pump(std::chrono::steady_clock::time_point deadline);
  void close_socket();
  void send_pending();

  int fd_ = -1;
  int tls_mode_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* read_bio_ = nullptr;
  BIO* write_bio_ = nullptr;
  bool sent_first_ = false;
  bool closed_ = false;
  std::string first_flight_;
};

// A loopback server on its own thread that stops in its destructor.
class loopback_target {
 public:
  virtual ~loopback_target();
  std::uint16_t port() const { return port_; }

 protected:
  void start(int type, std::function<void(int fd, const std::atomic<bool>& stop)> body);
  // A UDP target: each datagram's answer (if any) goes back to its sender.
  void answer_datagrams(std::function<std::optional<std::string>(std::string)> answer);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Echoes every TCP connection back, one connection at a time; or, when `sink`
// is set, sends `sink` bytes of a counting pattern to the first connection.
class tcp_echo : public loopback_target {
 public:
  explicit tcp_echo(std::size_t sink = 0);
  std::size_t sent() const { return sent_; }

 private:
  std::atomic<std::size_t> sent_{0};
};

// Sends every datagram back to its sender.
class udp_echo : public loopback_target {
 public:
  udp_echo();
};

// Answers every query with one A record 127.0.0.7 for the asked name.
class fake_resolver : public loopback_target {
 public:
  fake_resolver();
  int queries() const { return queries_; }

 private:
  std::atomic<int> queries_{0};
};

// The pattern byte at `offset` of a tcp_echo sink.
inline char pattern_byte(std::size_t offset) { return static_cast<char>(offset * 7 % 251); }

}  // namespace hive::test
