// A DNS resolver stand-in: answers each query on a UDP socket with its ID
// and the QR bit set after a configurable delay, or misbehaves in a way the
// speed test must survive. The answer copies the query otherwise; the test
// never reads it. Serves on a thread of its own (or the caller's, in the
// program form) until it is destroyed. The mode and delay can change while
// it serves: in-process through the setters, from outside through a plain
// TCP control port on 127.0.0.1 that takes one line per connection
// ("mode silent", "mode answer", "mode noise-first", "delay 250") and
// answers "ok" or "error".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace dns_test {

class DnsResponder {
 public:
  enum class Mode {
    // The answer after the delay.
    answer,
    // Nothing at all.
    silent,
    // First a datagram from another local port, then the answer.
    noiseFirst,
  };

  // The mode of a name ("answer", "silent", "noise-first").
  static std::optional<Mode> modeNamed(std::string_view name);

  // Binds `address` (IPv4 literal) on `port` (0: any free port), and the
  // control port on 127.0.0.1 (`controlPort` 0: any free one; nothing: none).
  DnsResponder(const std::string& address, std::uint16_t port = 0, Mode mode = Mode::answer,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0),
               std::optional<std::uint16_t> controlPort = std::nullopt);
  ~DnsResponder();
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  bool ok() const { return fd_ >= 0 && noise_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::uint16_t noisePort() const { return noisePort_; }
  std::uint16_t controlPort() const { return controlPort_; }
  // Queries received, whatever the mode did with them.
  int queries() const { return queries_; }
  // Answers sent.
  int answered() const { return answered_; }

  void setMode(Mode mode) { mode_ = mode; }
  void setDelay(std::chrono::milliseconds delay) { delayMs_ = static_cast<int>(delay.count()); }

  void serveForever() { serve(); }
  void startThread() {
    thread_ = std::thread([this] { serve(); });
  }

 private:
  void serve();
  void serveControl();

  std::atomic<Mode> mode_;
  std::atomic<int> delayMs_;
  int fd_ = -1;
  int noise_ = -1;
  int control_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t noisePort_ = 0;
  std::uint16_t controlPort_ = 0;
  std::atomic<int> queries_{0};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace dns_test
