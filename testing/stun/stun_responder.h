// A tiny STUN server for tests and the demo: answers each Binding Request
// on a UDP socket with the sender's address, or misbehaves in one of a few
// ways a client must survive. Serves on a thread of its own (or on the
// caller's, in the program form) until it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace stun_test {

class StunResponder {
 public:
  enum class Mode {
    // The sender's address in an XOR-MAPPED-ADDRESS.
    answer,
    // First a datagram that is no STUN message and an answer for another
    // transaction (naming port 9), then the right answer.
    noiseFirst,
    // Nothing at all.
    silent,
    // Only an answer for another transaction.
    wrongTransaction,
    // The right transaction, but the address in a MAPPED-ADDRESS only.
    mappedOnly,
    // The sender's address as IPv6 (an IPv4 sender as ::ffff:a.b.c.d) in an
    // XOR-MAPPED-ADDRESS, masked with the transaction.
    ipv6Mapped,
  };

  // The mode of a program argument ("answer", "noise-first", "silent",
  // "wrong-transaction", "mapped-only", "ipv6-mapped").
  static std::optional<Mode> modeNamed(std::string_view name);

  // Binds `address` (IPv4 or IPv6 literal) on `port` (0: any free port).
  StunResponder(const std::string& address, std::uint16_t port = 0, Mode mode = Mode::answer);
  ~StunResponder();
  StunResponder(const StunResponder&) = delete;
  StunResponder& operator=(const StunResponder&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  // Binding Requests received, whatever the mode did with them.
  int requests() const { return requests_; }
  // Requests given the right answer.
  int answered() const { return answered_; }
  // Datagrams sent, noise included. Over loopback a datagram counted here is
  // already waiting at the client's socket.
  int sent() const { return sent_; }

  // Serves on the calling thread until the process ends (the program form).
  void serveForever() { serve(); }
  void startThread() {
    thread_ = std::thread([this] { serve(); });
  }

 private:
  void serve();

  Mode mode_;
  int fd_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

}  // namespace stun_test
