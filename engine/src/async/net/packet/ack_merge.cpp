#include "async/net/packet/ack_merge.h"

#include <algorithm>
#include <cstring>

namespace varnik::async::net::tunnel {

namespace {

constexpr uint8_t tcp_protocol = 6;
constexpr uint8_t ack_only = 0x10;

uint32_t read32(const uint8_t* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

void ack_merge::end(const send_fn& send)
{
  batching_ = false;
  send_held(send);
}

void ack_merge::send_held(const send_fn& send)
{
  // Sending may not come back here (the output function belongs to the
  // host), but the list is emptied first all the same.
  std::vector<held> leaving;
  leaving.swap(held_);
  for (const held& h : leaving)
    send(h.bytes.data(), h.length);
  leaving.clear();
  if (held_.empty())
    held_.swap(leaving);  // keeps the capacity for the next batch
}

void ack_merge::output(const uint8_t* packet, int length, const send_fn& send)
{
  // A pure acknowledgement: IPv4, not a fragment, TCP with only the ACK
  // flag and no payload.
  bool pure = false;
  size_t ihl = 0;
  if (batching_ && length >= 40 && (packet[0] >> 4) == 4 && packet[9] == tcp_protocol) {
    ihl = size_t(packet[0] & 0x0f) * 4;
    const size_t total = size_t(packet[2]) << 8 | packet[3];
    const bool fragment = ((packet[6] & 0x3f) | packet[7]) != 0;
    if (ihl >= 20 && !fragment && total == size_t(length) && ihl + 20 <= total) {
      const uint8_t* tcp = packet + ihl;
      const size_t header = size_t(tcp[12] >> 4) * 4;
      pure = header >= 20 && ihl + header == total && tcp[13] == ack_only && total <= held_max;
    }
  }
  if (!pure) {
    send_held(send);
    send(packet, length);
    return;
  }
  const uint8_t* tcp = packet + ihl;
  held h;
  std::memcpy(h.key.data(), packet + 12, 8);
  std::memcpy(h.key.data() + 8, tcp, 4);
  h.ack = read32(tcp + 8);
  h.window = uint16_t(tcp[14] << 8 | tcp[15]);
  h.length = length;
  std::memcpy(h.bytes.data(), packet, size_t(length));
  auto same = std::find_if(held_.begin(), held_.end(),
                           [&](const held& other) { return other.key == h.key; });
  if (same == held_.end()) {
    held_.push_back(h);
    return;
  }
  const int32_t advance = static_cast<int32_t>(h.ack - same->ack);
  if (advance > 0 || (advance == 0 && h.window != same->window)) {
    *same = h;
    return;
  }
  // A duplicate, or older than the one held: everything held leaves first,
  // then this one waits in its turn.
  send_held(send);
  held_.push_back(h);
}

}  // namespace varnik::async::net::tunnel
