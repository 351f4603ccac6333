// hive's server: the TLS listener for tunnel streams and the node status
// request, the UDP socket of the scrambled DNS path, and the control socket
// for the fault switches. The program `hive` wraps it; tests may run it in
// their own process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "event_log.h"
#include "faults.h"
#include "stream_pool.h"

namespace hive {

struct server_config {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 0;  // 0: any free port
  int dns_port = -1;              // -1: the TLS port's number; 0: any free port
  std::string server_name;        // the certificate must be valid for it
  std::string cert_file;          // PEM chain, server certificate first
  std::string key_file;
  std::string state_file;  // JSON object answered to GET /system/state
  std::string log_file;    // JSON lines; empty: memory only
  // Whether the events are kept in memory too, for log(); a process that
  // reads none there (a benchmark, hive's own program) keeps none.
  bool keep_events = true;
  std::string resolver;      // "ip:port" the DNS queries go to; empty: none
  std::string control_path;  // Unix socket for fault commands; empty: none
  // More streams than this at once are turned away rather than given threads.
  std::size_t max_streams = 512;
  // Threads kept waiting for the next stream once theirs has ended.
  std::size_t waiting_threads = 64;
};

class dns_path;
struct stream_context;

class server {
 public:
  explicit server(server_config config);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Binds everything and starts serving on a thread of its own; throws
  // std::runtime_error with what failed and where.
  void start();
  // Stops serving, ends every stream and joins every thread; safe to call
  // more than once and from any thread but the server's own.
  void stop();

  std::uint16_t tls_port() const { return tls_port_; }
  std::uint16_t dns_port() const { return dns_port_; }
  fault_switches& faults() { return faults_; }
  event_log& log() { return *log_; }

 private:
  void open_sockets();
  void open_listener();
  void open_dns_socket();
  void open_control_socket();
  void serve();
  // Takes one new connection; false when none was waiting.
  bool accept_stream();
  void handle_control();

  server_config config_;
  fault_switches faults_;
  std::unique_ptr<event_log> log_;
  std::unique_ptr<json> state_;
  SSL_CTX* tls_ = nullptr;
  std::unique_ptr<stream_context> context_;
  std::unique_ptr<dns_path> dns_;
  int listener_ = -1;
  int dns_socket_ = -1;
  int control_ = -1;
  int stop_fd_ = -1;
  std::uint16_t tls_port_ = 0;
  std::uint16_t dns_port_ = 0;
  std::thread thread_;
  std::unique_ptr<stream_pool> streams_;
};

}  // namespace hive
