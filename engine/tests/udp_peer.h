// A UDP peer on loopback for the relay tests and the benchmarks: a server on
// a thread of its own that answers each datagram through a function, and the
// answer of a minimal resolver. Independent of the engine's sockets, so that
// a fault in them cannot hide in the peer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace test_peers {

// Serves until destroyed; each datagram's answer (when not empty) goes back
// to its sender.
class udp_peer {
public:
  using answer_fn = std::function<std::string(const std::string& datagram)>;
  // Port 0: one the kernel chooses.
  udp_peer(const std::string& ip, uint16_t port, answer_fn answer);
  ~udp_peer();
  udp_peer(const udp_peer&) = delete;
  udp_peer& operator=(const udp_peer&) = delete;

  // Empty once bound, otherwise what failed ("udp_peer bind 127.0.0.1:53: ...").
  const std::string& failure() const { return failure_; }
  uint16_t port() const { return port_; }
  int received() const { return received_; }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string failure_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// The resolver's answer to a query: one A record 127.0.0.7 for its question,
// keeping the query's id; nothing for a datagram shorter than a DNS header.
std::string answer_of(const std::string& query);

}  // namespace test_peers
