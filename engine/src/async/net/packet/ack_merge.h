// Pure acknowledgements of one input batch, merged per connection. The stack
// acknowledges every second segment, and each acknowledgement costs the host
// one write to the device; within one batch a later acknowledgement of a
// connection makes its earlier ones redundant, as acknowledgements are
// cumulative. While a batch runs, the latest pure IPv4 acknowledgement of
// each connection is held, replaced by a newer one, and sent when the batch
// ends or before any other packet (so that the order of what leaves holds).
// A duplicate acknowledgement (the same number and window again, which the
// program's fast retransmit counts) is never merged: the held one leaves
// first. Loop thread only; outside a batch every packet leaves at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace varnik::async::net::tunnel {

class ack_merge {
public:
  using send_fn = std::function<void(const uint8_t* packet, int length)>;

  // Starts holding acknowledgements; they leave through `send`.
  void begin() { batching_ = true; }
  // Sends what is held and stops holding.
  void end(const send_fn& send);
  // Sends the packet, or holds it when it is a pure acknowledgement.
  void output(const uint8_t* packet, int length, const send_fn& send);
  bool batching() const { return batching_; }

private:
  // Large enough for the largest IPv4 and TCP headers together.
  static constexpr size_t held_max = 120;
  struct held {
    std::array<uint8_t, 12> key;  // addresses and ports
    uint32_t ack;
    uint16_t window;
    int length;
    std::array<uint8_t, held_max> bytes;
  };

  void send_held(const send_fn& send);

  bool batching_ = false;
  std::vector<held> held_;
};

}  // namespace varnik::async::net::tunnel
