/*
 * Builds raw IP packets byte by byte, pushes them into the stack through the interface manager and
 * takes apart what comes back. The sink that bring_up registers copies each outgoing packet into
 * one shared list, which take_output drains and program::receive sorts by connection. The
 * recording listeners fill two more process-wide lists, one of accepted connections and one of
 * datagrams. On top of this, program keeps the sequence numbers of one TCP peer, and fixture
 * compares the stack's memory counters before and after a test. bring_up has to run before the
 * first input, which fixture::SetUp takes care of.
 */
#include "stack_harness.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "async/net/configure.h"
#include "async/net/packet/nic_listeners.h"
#include "async/net/packet/nic_mgr.h"
#include "async/net/tunnel/udp_srv.h"
#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/stats.h"

namespace stack_harness {

namespace net = varnik::async::net;
namespace tunnel = varnik::async::net::tunnel;
using varnik::error;

namespace {

std::vector<bytes> output;
size_t tcp_started = 0;
size_t udp_started = 0;

void put16(bytes& b, size_t at, uint16_t v)
{
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void put32(bytes& b, size_t at, uint32_t v)
{
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v));
}

uint16_t get16(const bytes& b, size_t at)
{
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

uint32_t get32(const bytes& b, size_t at)
{
  return static_cast<uint32_t>(get16(b, at)) << 16 | get16(b, at + 2);
}

// The ones'-complement sum of RFC 1071, folded, over several byte ranges.
uint32_t sum(const uint8_t* p, size_t n, uint32_t acc = 0)
{
  // Writing the bound as i + 1 < n keeps an empty range from wrapping around and leaves an odd
  // last byte for the step below.
  for (size_t i = 0; i + 1 < n; i += 2)
    acc += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero. Sums are chained through
  // acc, so only the last range of a chain may have an odd length.
  if (n % 2)
    acc += static_cast<uint32_t>(p[n - 1] << 8);
  return acc;
}

uint16_t fold(uint32_t acc)
{
  // One pass may carry again, hence the loop: 0x1ffff becomes 0x10000, then 1, and the result is
  // 0xfffe.
  while (acc >> 16)
    acc = (acc & 0xffff) + (acc >> 16);
  return static_cast<uint16_t>(~acc);
}

// The transport checksum over the pseudo header and the segment.
uint16_t transport_checksum(const bytes& src, const bytes& dst, uint8_t protocol,
                            const uint8_t* segment, size_t length)
{
  uint32_t acc = sum(src.data(), src.size());
  acc = sum(dst.data(), dst.size(), acc);
  acc += protocol;
  // The length is added as two 16-bit halves, as the IPv6 pseudo header has it. For IPv4 lengths
  // the upper half is zero, so one formula serves both.
  acc += static_cast<uint32_t>(length & 0xffff) + static_cast<uint32_t>(length >> 16);
  return fold(sum(segment, length, acc));
}

// Puts an IP header before the transport bytes; the size of the source address picks the version.
// checksum_at is the offset of the checksum field within the transport part, and that field must
// still be zero on entry. SIZE_MAX means there is nothing to fill in.
bytes ip_packet(const endpoint& from, const endpoint& to, uint8_t protocol, const bytes& transport,
                size_t checksum_at)
{
  const bool ipv6 = from.ip.size() == 16;
  const size_t header = ipv6 ? 40 : 20;
  bytes p(header + transport.size(), 0);
  if (ipv6) {
    p[0] = 0x60;
    put16(p, 4, static_cast<uint16_t>(transport.size()));
    p[6] = protocol;
    p[7] = 64;
    std::copy(from.ip.begin(), from.ip.end(), p.begin() + 8);
    std::copy(to.ip.begin(), to.ip.end(), p.begin() + 24);
  } else {
    p[0] = 0x45;
    put16(p, 2, static_cast<uint16_t>(p.size()));
    p[8] = 64;
    p[9] = protocol;
    std::copy(from.ip.begin(), from.ip.end(), p.begin() + 12);
    std::copy(to.ip.begin(), to.ip.end(), p.begin() + 16);
    // Comes after all other header fields, while the checksum field itself is still zero, because
    // the sum covers all 20 bytes.
    put16(p, 10, fold(sum(p.data(), 20)));
  }
  std::copy(transport.begin(), transport.end(), p.begin() + header);
  if (checksum_at != SIZE_MAX) {
    uint16_t c = transport_checksum(from.ip, to.ip, protocol, p.data() + header, transport.size());
    // In UDP a checksum field of zero means "not computed", so a computed zero is sent as 0xffff,
    // its equal in ones'-complement arithmetic.
    put16(p, header + checksum_at, c == 0 && protocol == 17 ? 0xffff : c);
  }
  return p;
}

struct accept_recorder {
  void operator()(net::tcp* ep, error e) const
  {
    if (e.is_fail())
      return;
    auto record = std::make_unique<accepted>();
    record->ep = static_cast<tunnel::tcp_ns_t*>(ep);
    // The read callback keeps this raw pointer. It stays valid when the list grows, because the
    // list moves the unique_ptrs and not the records they own.
    accepted* r = record.get();
    connections().push_back(std::move(record));
    ep->read([r](net::tcp*, const void* data, size_t n, error result) {
      if (result.is_fail())
        r->read_errors.push_back(result.text());
      else
        r->received.append(static_cast<const char*>(data), n);
    });
  }
};

class recording_tcp_srv final : public tunnel::tcp_srv {
public:
  explicit recording_tcp_srv(uint64_t id) : tcp_srv(id) {}
  int start(uint16_t port) override
  {
    tunnel::tcp_ns_t* ep = tunnel::make_tcp(id());
    ep->open(nullptr, {});
    ep->listen(net::addr("", std::to_string(port)), accept_recorder{});
    ++tcp_started;
    return 0;
  }
};

std::string text_of(const net::addr& a)
{
  return a.ip + ":" + a.port;
}

class recording_udp_srv final : public tunnel::udp_srv {
public:
  explicit recording_udp_srv(uint64_t id) : udp_srv(id) {}
  int start(uint16_t port) override
  {
    tunnel::udp_ns_t* ep = tunnel::make_udp(id());
    ep->open(nullptr, {});
    ep->bind(net::addr("", std::to_string(port)), {});
    ep->read([](net::udp* u, const net::addr& from, const net::addr& to, const void* data, size_t n,
                error e) {
      datagrams().push_back({.ep = static_cast<tunnel::udp_ns_t*>(u),
                             .source = text_of(from),
                             .destination = text_of(to),
                             .data = std::string(static_cast<const char*>(data), n),
                             .error = e.is_fail() ? e.text() : ""});
    });
    ++udp_started;
    return 0;
  }
};

bool same(const endpoint& a, const endpoint& b)
{
  return a.ip == b.ip && a.port == b.port;
}

}  // namespace

endpoint v4(const char* text, uint16_t port)
{
  endpoint e{bytes(4), port};
  inet_pton(AF_INET, text, e.ip.data());
  return e;
}

endpoint v6(const char* text, uint16_t port)
{
  endpoint e{bytes(16), port};
  inet_pton(AF_INET6, text, e.ip.data());
  return e;
}

bytes tcp_packet(const endpoint& from, const endpoint& to, uint32_t seq, uint32_t ack,
                 uint8_t flags, uint16_t window, const std::string& payload)
{
  const bool syn = flags & tcp_flag::syn;
  const size_t header = syn ? 24 : 20;
  bytes t(header + payload.size(), 0);
  put16(t, 0, from.port);
  put16(t, 2, to.port);
  put32(t, 4, seq);
  put32(t, 8, ack);
  // The upper four bits hold the header length in 32-bit words: 24 bytes with the MSS option give
  // 6, so the byte is 0x60.
  t[12] = static_cast<uint8_t>((header / 4) << 4);
  t[13] = flags;
  put16(t, 14, window);
  if (syn) {
    t[20] = 2;
    t[21] = 4;
    put16(t, 22, 1460);
  }
  std::copy(payload.begin(), payload.end(), t.begin() + header);
  return ip_packet(from, to, 6, t, 16);
}

bytes udp_packet(const endpoint& from, const endpoint& to, const std::string& payload)
{
  bytes u(8 + payload.size(), 0);
  put16(u, 0, from.port);
  put16(u, 2, to.port);
  put16(u, 4, static_cast<uint16_t>(u.size()));
  std::copy(payload.begin(), payload.end(), u.begin() + 8);
  return ip_packet(from, to, 17, u, 6);
}

bytes icmp_echo(const endpoint& from, const endpoint& to)
{
  const bool ipv6 = from.ip.size() == 16;
  bytes m = {static_cast<uint8_t>(ipv6 ? 128 : 8), 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'};
  // The ICMPv6 checksum covers the pseudo header, so ip_packet fills it in at offset 2. ICMP over
  // IPv4 sums only its own message, which is done here before wrapping.
  if (ipv6)
    return ip_packet(from, to, 58, m, 2);
  put16(m, 2, fold(sum(m.data(), m.size())));
  return ip_packet(from, to, 1, m, SIZE_MAX);
}

parsed parse(const bytes& p)
{
  parsed r;
  r.size = p.size();
  if (p.empty())
    return r;
  r.version = p[0] >> 4;
  size_t header;
  bool ip_ok = true;
  if (r.version == 6) {
    header = 40;
    r.protocol = p[6];
    r.from.ip.assign(p.begin() + 8, p.begin() + 24);
    r.to.ip.assign(p.begin() + 24, p.begin() + 40);
  } else {
    header = 4 * (p[0] & 0x0f);
    r.protocol = p[9];
    r.ipv4_fragment = get16(p, 6);
    r.from.ip.assign(p.begin() + 12, p.begin() + 16);
    r.to.ip.assign(p.begin() + 16, p.begin() + 20);
    // Summing a header together with its correct checksum folds to zero. The total length field
    // must also match the bytes actually received.
    ip_ok = fold(sum(p.data(), header)) == 0 && get16(p, 2) == p.size();
  }
  const uint8_t* t = p.data() + header;
  const size_t length = p.size() - header;
  // The mask keeps the more-fragments bit and the offset but drops don't-fragment: 0x4000 is a
  // whole packet, 0x2000 a first fragment. Fragments get no ports or TCP fields, and their payload
  // is everything after the IP header.
  const bool whole = r.version == 6 || (r.ipv4_fragment & 0x3fff) == 0;
  if ((r.protocol == 6 || r.protocol == 17) && whole) {
    r.from.port = get16(p, header);
    r.to.port = get16(p, header + 2);
    r.checksums_ok = ip_ok && transport_checksum(r.from.ip, r.to.ip, r.protocol, t, length) == 0;
  } else {
    r.checksums_ok = ip_ok;
  }
  if (r.protocol == 6 && whole) {
    r.seq = get32(p, header + 4);
    r.ack = get32(p, header + 8);
    r.flags = p[header + 13];
    r.window = get16(p, header + 14);
    const size_t offset = (p[header + 12] >> 4) * 4;
    for (size_t o = header + 20; o + 3 < header + offset;) {
      // Kinds 0 and 1 are single bytes without a length; the other options carry their full length
      // in the second byte.
      if (p[o] == 0 || p[o] == 1) {
        ++o;
        continue;
      }
      if (p[o] == 2)
        r.mss = get16(p, o + 2);
      o += p[o + 1];
    }
    r.payload.assign(p.begin() + header + offset, p.end());
  } else if (r.protocol == 17 && whole) {
    r.payload.assign(p.begin() + header + 8, p.end());
  } else {
    r.payload.assign(p.begin() + header, p.end());
  }
  return r;
}

void bring_up()
{
  static bool up = false;
  if (up)
    return;
  // The makers are set before init, so they are in place before any packet can reach the manager.
  up = true;
  net::configure::option("LinkupLimit", "0");
  tunnel::tcp_srv::set_maker([](uint64_t id) -> std::shared_ptr<tunnel::tcp_srv> {
    return std::make_shared<recording_tcp_srv>(id);
  });
  tunnel::udp_srv::set_maker([](uint64_t id) -> std::shared_ptr<tunnel::udp_srv> {
    return std::make_shared<recording_udp_srv>(id);
  });
  tunnel::nic_mgr::unique().init(
      [](const uint8_t* packet, int length) { output.emplace_back(packet, packet + length); });
}

int input(const bytes& packet)
{
  return tunnel::nic_mgr::unique().input(packet.data(), static_cast<int>(packet.size()));
}

std::vector<bytes> take_output()
{
  return std::exchange(output, {});
}

void run_tcp_timers(int n)
{
  for (int i = 0; i < n; ++i)
    tcp_tmr();
}

counters snapshot()
{
  counters c;
  // Every record comes from the heap too (the stack has no fixed pools).
  c.heap = lwip_stats.mem.used;
  for (int i = 0; i < MEMP_MAX; ++i) {
    // Listeners live for the process; their records are not a test's to
    // give back, and tests make new ones. The stack's TCP timer record
    // comes and goes with its own schedule, which the tests do not run.
    if (i == MEMP_TCP_PCB_LISTEN || i == MEMP_UDP_PCB || i == MEMP_SYS_TIMEOUT) {
      // Takes the skipped records out of the heap figure too, at their aligned size, or a new
      // listener would show up as a leak.
      c.heap -= lwip_stats.memp[i]->used * LWIP_MEM_ALIGN_SIZE(memp_pools[i]->size);
      continue;
    }
    c.records.push_back(lwip_stats.memp[i]->used);
  }
  return c;
}

void PrintTo(const counters& c, std::ostream* os)
{
  *os << "heap " << c.heap << ", records";
  for (size_t n : c.records)
    *os << " " << n;
}

size_t nic_count()
{
  size_t n = 0;
  for (struct netif* i = netif_list; i; i = i->next)
    ++n;
  return n;
}

std::vector<std::unique_ptr<accepted>>& connections()
{
  static std::vector<std::unique_ptr<accepted>> all;
  return all;
}

size_t tcp_listeners_started()
{
  return tcp_started;
}

size_t udp_listeners_started()
{
  return udp_started;
}

std::vector<datagram>& datagrams()
{
  static std::vector<datagram> all;
  return all;
}

void fixture::SetUp()
{
  bring_up();
  take_output();
  datagrams().clear();
  // Taken last, so that whatever bring_up allocated for good is part of the baseline.
  before_ = snapshot();
}

void fixture::TearDown()
{
  // 600 runs of 250 ms are 150 seconds of stack time, longer than lwIP's default TIME_WAIT of two
  // minutes.
  run_tcp_timers(600);
  take_output();
  datagrams().clear();
  EXPECT_EQ(snapshot(), before_) << "a buffer or record was not given back";
}

parsed program::connect()
{
  input(tcp_packet(self_, peer_, seq_, 0, tcp_flag::syn, 65535));
  parsed synack;
  // receive() has already answered the SYN-ACK and moved both sequence numbers on, so seq_ goes
  // from 1000 to 1001 here. Without a SYN-ACK the result is an empty parsed with flags 0.
  for (const parsed& s : receive()) {
    if (s.flags & tcp_flag::syn)
      synack = s;
  }
  return synack;
}

void program::send(const std::string& data)
{
  input(tcp_packet(self_, peer_, seq_, next_, tcp_flag::ack | tcp_flag::psh, 65535, data));
  seq_ += static_cast<uint32_t>(data.size());
}

void program::fin()
{
  input(tcp_packet(self_, peer_, seq_, next_, tcp_flag::ack | tcp_flag::fin, 65535));
  // A FIN takes up one sequence number, just as a byte of data does.
  seq_ += 1;
}

void program::rst()
{
  input(tcp_packet(self_, peer_, seq_, 0, tcp_flag::rst, 0));
}

std::vector<parsed> program::receive(uint16_t window)
{
  std::vector<parsed> mine;
  std::vector<bytes> others;
  for (bytes& p : take_output()) {
    parsed s = parse(p);
    if (s.protocol == 6 && same(s.to, self_) && same(s.from, peer_))
      mine.push_back(std::move(s));
    else
      others.push_back(std::move(p));
  }
  // Packets of other connections go back before the acknowledgement below is sent. That input can
  // make the stack send at once, and assigning the list afterwards would wipe out those new
  // packets.
  output = std::move(others);
  bool answer = false;
  for (const parsed& s : mine) {
    if (s.flags & tcp_flag::rst)
      continue;
    if (s.flags & tcp_flag::syn) {
      next_ = s.seq + 1;
      seq_ += 1;
      answer = true;
      continue;
    }
    // Only the segment that continues the stream is taken, so a retransmitted one adds nothing to
    // got_ twice.
    if (s.seq == next_ && !s.payload.empty()) {
      got_ += s.payload;
      next_ += static_cast<uint32_t>(s.payload.size());
      answer = true;
    }
    if (s.flags & tcp_flag::fin) {
      next_ += 1;
      answer = true;
    }
  }
  // One acknowledgement covers the whole batch. What it releases from the stack waits for the next
  // call, so callers loop to drain a long transfer.
  if (answer)
    input(tcp_packet(self_, peer_, seq_, next_, tcp_flag::ack, window));
  return mine;
}

}  // namespace stack_harness
