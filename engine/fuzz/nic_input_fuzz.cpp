// libFuzzer target of the packet input of the stack: the packet interface
// manager's `input`, with the interfaces and listeners it makes on the fly
// and the stack behind them (TCP and UDP listeners that take every
// connection and datagram, reading and dropping what arrives). No device
// and no loop: the stack's output is dropped, its TCP timers run by hand.
//
// An input is a sequence of packets, each as a control byte, a 2-byte
// length and the packet. The control byte's low bit asks for the IP and
// transport checksums to be set (so that the fuzzer reaches past the
// stack's checksum checks); its next three bits pick one of eight
// destination addresses written into the packet: the manager makes one
// interface per destination for the life of the process, so letting the
// fuzzer choose freely would only measure that growth. The other bits run
// the TCP timers after the packet. What must hold whatever the bytes: input
// answers 0, 2001 or 2002, and no packet of the stack is larger than the
// interface's MTU.
#include <utility>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "async/net/configure.h"
#include "async/net/packet/nic_listeners.h"
#include "async/net/packet/nic_mgr.h"
#include "async/net/packet/tcp_ns.h"
#include "async/net/packet/udp_ns.h"
#include "async/net/tunnel/udp_srv.h"
#include "fuzz_check.h"
#include "lwip/priv/tcp_priv.h"

namespace {

namespace net = varnik::async::net;
namespace tunnel = varnik::async::net::tunnel;

constexpr int mtu = 1500;
std::vector<tunnel::tcp_ns_t*> accepted;

class taking_tcp_srv final : public tunnel::tcp_srv {
public:
  explicit taking_tcp_srv(uint64_t id) : tcp_srv(id) {}
  int start(uint16_t port) override
  {
    tunnel::tcp_ns_t* ep = tunnel::make_tcp(id());
    ep->open(nullptr, {});
    ep->listen(net::addr("", std::to_string(port)), [](net::tcp* connection, varnik::error e) {
      if (e.is_fail())
        return;
      accepted.push_back(static_cast<tunnel::tcp_ns_t*>(connection));
      connection->read([](net::tcp*, const void*, size_t, varnik::error) {});
    });
    return 0;
  }
};

class taking_udp_srv final : public tunnel::udp_srv {
public:
  explicit taking_udp_srv(uint64_t id) : udp_srv(id) {}
  int start(uint16_t port) override
  {
    tunnel::udp_ns_t* ep = tunnel::make_udp(id());
    ep->open(nullptr, {});
    ep->bind(net::addr("", std::to_string(port)), {});
    ep->read(
        [](net::udp*, const net::addr&, const net::addr&, const void*, size_t, varnik::error) {});
    return 0;
  }
};

void bring_up()
{
  static bool up = false;
  if (up)
    return;
  up = true;
  net::configure::option("LinkupLimit", "0");
  net::configure::ipv6 = 1;
  tunnel::tcp_srv::set_maker([](uint64_t id) -> std::shared_ptr<tunnel::tcp_srv> {
    return std::make_shared<taking_tcp_srv>(id);
  });
  tunnel::udp_srv::set_maker([](uint64_t id) -> std::shared_ptr<tunnel::udp_srv> {
    return std::make_shared<taking_udp_srv>(id);
  });
  tunnel::nic_mgr::unique().init([](const uint8_t*, int length) { require(length <= mtu); });
}

uint32_t sum(const uint8_t* p, size_t n, uint32_t s = 0)
{
  for (size_t i = 0; i + 1 < n; i += 2)
    s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1)
    s += static_cast<uint32_t>(p[n - 1] << 8);
  return s;
}

uint16_t fold(uint32_t s)
{
  while (s >> 16)
    s = (s & 0xffff) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

void put16(uint8_t* p, uint16_t v)
{
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Writes destination `pick` and, when asked, valid checksums into the
// packet, as far as its bytes reach.
void shape(std::vector<uint8_t>& p, unsigned pick, bool checksums)
{
  if (p.empty())
    return;
  const size_t n = p.size();
  if (p[0] >> 4 == 4 && n >= 20) {
    const uint8_t to[4] = {10, 77, 0, static_cast<uint8_t>(1 + pick)};
    std::memcpy(&p[16], to, 4);
    const size_t header = 4u * (p[0] & 0x0f);
    if (!checksums || header < 20 || header > n)
      return;
    put16(&p[10], 0);
    put16(&p[10], fold(sum(p.data(), header)));
    const uint8_t protocol = p[9];
    const size_t length = n - header;
    const size_t at = protocol == 6 ? 16 : protocol == 17 ? 6 : SIZE_MAX;
    if (at == SIZE_MAX || length < at + 2 || (p[6] & 0x3f) != 0 || p[7] != 0)
      return;
    put16(&p[header + at], 0);
    uint32_t s = sum(&p[12], 8) + protocol + static_cast<uint32_t>(length);
    put16(&p[header + at], fold(sum(&p[header], length, s)));
  } else if (p[0] >> 4 == 6 && n >= 40) {
    uint8_t to[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x77};
    to[15] = static_cast<uint8_t>(1 + pick);
    std::memcpy(&p[24], to, 16);
    const uint8_t next = p[6];
    const size_t length = n - 40;
    const size_t at = next == 6 ? 16 : next == 17 ? 6 : next == 58 ? 2 : SIZE_MAX;
    if (!checksums || at == SIZE_MAX || length < at + 2)
      return;
    put16(&p[40 + at], 0);
    uint32_t s = sum(&p[8], 32) + next + static_cast<uint32_t>(length);
    put16(&p[40 + at], fold(sum(&p[40], length, s)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  bring_up();
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t control = data[at];
    const size_t length = std::min<size_t>(data[at + 1] << 8 | data[at + 2], size - at - 3);
    std::vector<uint8_t> packet(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    shape(packet, (control >> 1) & 7, control & 1);
    const int answer =
        tunnel::nic_mgr::unique().input(packet.data(), static_cast<int>(packet.size()));
    require(answer == 0 || answer == tunnel::nic_mgr_t::input_refused ||
            answer == tunnel::nic_mgr_t::input_not_ip);
    for (int i = 0; i < (control >> 4); ++i)
      tcp_tmr();
  }
  // Every connection of this input ends with it, so that runs stay apart.
  for (tunnel::tcp_ns_t* connection : std::exchange(accepted, {}))
    connection->close(nullptr);
  for (int i = 0; i < 8; ++i)
    tcp_tmr();
  return 0;
}
