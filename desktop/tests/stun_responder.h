#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace packet_tunnel_test {

// A tiny STUN server for tests: answers each Binding Request on a UDP
// socket with the sender's address. It may first send noise (a datagram
// that is no STUN message, and an answer for another transaction), or stay
// silent. Runs until it is destroyed.
class StunResponder {
 public:
  enum class Mode { answer, noiseFirst, silent };
  // Binds `address` (IPv4 or IPv6 literal) on `port` (0: any free port).
  StunResponder(const std::string& address, std::uint16_t port = 0, Mode mode = Mode::answer);
  ~StunResponder();

  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  int answered() const { return answered_; }
  // Serves on the calling thread until the process ends (the program form).
  void serveForever() { serve(); }
  void startThread() { thread_ = std::thread([this] { serve(); }); }

 private:
  void serve();

  Mode mode_;
  int fd_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace packet_tunnel_test
