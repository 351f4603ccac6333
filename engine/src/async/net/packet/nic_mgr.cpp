// The lwIP side of the packet interface manager. This unit must not include
// libuv (see socket.h); the tick's timer lives in stack_tick.cpp.
#include "async/net/packet/nic_mgr.h"

#include <cassert>
#include <cstring>

#include "async/net/configure.h"
#include "async/net/packet/nic.h"
#include "async/net/packet/nic_listeners.h"
#include "async/net/packet/stack_tick.h"
#include "async/net/tunnel/udp_srv.h"
#include "async/packet_sink.h"
#include "lwip/init.h"
#include "lwip/priv/tcp_priv.h"
#include "log.h"
#include "lwip/timeouts.h"
#include "object.h"

namespace varnik::async::net::tunnel {

namespace {

// The stack's side of the tunnel's IPv6 addressing (the device side is set
// up with the host's routes).
constexpr const char* default_ipv6_address = "2000::10:10:10:1";

constexpr uint8_t protocol_tcp = 6;
constexpr uint8_t protocol_udp = 17;
constexpr uint8_t protocol_icmpv6 = 58;

constexpr int ipv4_header_min = 20;
constexpr int ipv6_header_size = 40;
// make_nic reads the destination port at offset 2 of the transport header.
constexpr int transport_bytes_read = 4;

uint16_t read_be16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The loop's relay-mode receiver of input batches.
void relay_input(const uint8_t* data, int32_t length)
{
  nic_mgr::unique().input(data, length);
}

void relay_batch(bool starting)
{
  nic_mgr::unique().batch(starting);
}

// Whether `length` bytes cover every field that make_nic reads of the
// packet: the fixed IP header and, for TCP and UDP, the start of the
// transport header.
bool covers_read_fields(int version, const uint8_t* packet, int length)
{
  if (version == 4) {
    if (length < ipv4_header_min)
      return false;
    const int header = 4 * (packet[0] & 0x0f);
    if (header < ipv4_header_min)
      return false;
    const uint8_t protocol = packet[9];
    if (protocol == protocol_tcp || protocol == protocol_udp)
      return length >= header + transport_bytes_read;
    return true;
  }
  if (length < ipv6_header_size)
    return false;
  const uint8_t next = packet[6];
  if (next == protocol_tcp || next == protocol_udp)
    return length >= ipv6_header_size + transport_bytes_read;
  return true;
}

// A later fragment of an IPv4 datagram (offset not 0) carries payload where
// the first fragment has the ports.
bool is_later_fragment(const uint8_t* ipv4_header)
{
  return (read_be16(ipv4_header + 6) & 0x1fff) != 0;
}

// A program that connects again from the port of a connection the stack
// still holds in TIME_WAIT (its side closed first) would get no new
// connection for the two maximum segment lifetimes the state lasts: the
// stack answers such a SYN with the old acknowledgement or a reset, and the
// connect fails after its retries. Hosts accept a SYN whose sequence number
// lies beyond everything the old connection received (RFC 1122, 4.2.2.13);
// here the old record goes before the stack sees that SYN, which then
// reaches the listener. Packets too short for the TCP fields read here are
// left to the stack, which drops them.
void end_time_wait_for_new_syn(int version, const uint8_t* packet, int length)
{
  // The TCP header's ports, sequence number and flags: its first 14 bytes.
  constexpr int tcp_fields_read = 14;
  const uint8_t* tcp;
  ip_addr_t source;
  ip_addr_t destination;
  if (version == 4) {
    if (packet[9] != protocol_tcp || is_later_fragment(packet))
      return;
    const int header = 4 * (packet[0] & 0x0f);
    if (header < 20 || length < header + tcp_fields_read)
      return;
    tcp = packet + header;
    IP_ADDR4(&source, packet[12], packet[13], packet[14], packet[15]);
    IP_ADDR4(&destination, packet[16], packet[17], packet[18], packet[19]);
  } else {
    if (packet[6] != protocol_tcp || length < ipv6_header_size + tcp_fields_read)
      return;
    tcp = packet + ipv6_header_size;
    ip_addr_set_zero_ip6(&source);
    ip_addr_set_zero_ip6(&destination);
    std::memcpy(ip_2_ip6(&source)->addr, packet + 8, 16);
    std::memcpy(ip_2_ip6(&destination)->addr, packet + 24, 16);
  }
  if ((tcp[13] & (TCP_SYN | TCP_ACK | TCP_RST)) != TCP_SYN)
    return;
  const u16_t source_port = static_cast<u16_t>(tcp[0] << 8 | tcp[1]);
  const u16_t destination_port = static_cast<u16_t>(tcp[2] << 8 | tcp[3]);
  const u32_t seqno = u32_t(tcp[4]) << 24 | u32_t(tcp[5]) << 16 | u32_t(tcp[6]) << 8 | tcp[7];
  for (struct tcp_pcb* pcb = tcp_tw_pcbs; pcb; pcb = pcb->next) {
    if (pcb->remote_port != source_port || pcb->local_port != destination_port ||
        !ip_addr_cmp(&pcb->remote_ip, &source) || !ip_addr_cmp(&pcb->local_ip, &destination))
      continue;
    if (TCP_SEQ_GT(seqno, pcb->rcv_nxt))
      tcp_abort(pcb);  // a TIME_WAIT record is only freed: no reset, no callback
    return;
  }
}
}  // namespace

nic_mgr& nic_mgr::unique()
{
  // Never destroyed: a detached loop thread may still deliver packets through
  // it while the host process exits.
  static nic_mgr_t& manager = *new nic_mgr_t;
  return manager;
}

nic_mgr_t::nic_mgr_t()
{
  send_ = [this](const uint8_t* packet, int length) { send(packet, length); };
  ipv4_nics_.max_load_factor(1.0f);
  ipv6_nics_.max_load_factor(1.0f);
  tcp_servers_.max_load_factor(1.0f);
  udp_servers_.max_load_factor(1.0f);
}

nic_mgr_t::~nic_mgr_t() = default;

void nic_mgr_t::init(output_fn output)
{
  bool expected = false;
  if (!initialised_.compare_exchange_strong(expected, true))
    return;
  lwip_init();
  output_ = std::move(output);

  ip6_addr_t address;
  ip6addr_aton(default_ipv6_address, &address);
  default_ipv6_ = std::make_unique<nic_t>(address);
  default_ipv6_->init();

  make_udp_server(53);
  make_udp_server(443);
  make_tcp_server(80);
  make_tcp_server(443);

  open_stack_tick(&nic_mgr_t::tick);
  packet::set_relay_input(&relay_input);
  packet::set_relay_batch(&relay_batch);
}

void nic_mgr_t::tick()
{
  sys_check_timeouts();
  // The stack puts a connection at the front of the list as it enters
  // TIME_WAIT: the records past the first time_wait_kept are the oldest.
  // They are cut off in one piece and freed as the stack frees an aborted
  // TIME_WAIT record (no reset, no callback), each from the front of the
  // piece, so a burst of closes costs no walk per record.
  struct tcp_pcb* newest_kept = tcp_tw_pcbs;
  for (size_t kept = 1; newest_kept && kept < time_wait_kept; ++kept)
    newest_kept = newest_kept->next;
  struct tcp_pcb* older = newest_kept ? newest_kept->next : nullptr;
  if (newest_kept)
    newest_kept->next = nullptr;
  while (older) {
    struct tcp_pcb* pcb = older;
    tcp_pcb_remove(&older, pcb);
    tcp_free(pcb);
  }
  object_mgr::unique().call();
}

int nic_mgr_t::input(const uint8_t* packet, int length)
{
  if (!configure::allow_linkup(length))
    return 0;
  if (length < 1)
    return input_not_ip;
  int version;
  if (packet[0] >> 4 == 4) {
    version = 4;
  } else {
    if (configure::ipv6.load() == 0)
      return input_not_ip;
    if (length < 4 || packet[0] >> 4 != 6)
      return input_not_ip;
    version = 6;
  }
  if (!covers_read_fields(version, packet, length))
    return input_refused;
  nic_t* nic = make_nic(version, packet);
  if (!nic)
    return input_refused;
  end_time_wait_for_new_syn(version, packet, length);
  return nic->input(packet, static_cast<uint16_t>(length)) == 0 ? 0 : input_refused;
}

nic_t* nic_mgr_t::make_nic(int version, const uint8_t* header)
{
  assert(version == 4 || version == 6);
  uint8_t protocol;
  const uint8_t* transport;
  if (version == 6) {
    protocol = header[6];
    if (protocol == protocol_icmpv6)
      return default_ipv6_.get();
    transport = header + ipv6_header_size;
  } else {
    protocol = header[9];
    transport = header + 4 * (header[0] & 0x0f);
  }
  if (protocol != protocol_tcp && protocol != protocol_udp)
    return nullptr;

  if (version == 6 || !is_later_fragment(header)) {
    const uint16_t port = read_be16(transport + 2);
    if (protocol == protocol_udp)
      make_udp_server(port);
    else
      make_tcp_server(port);
  }

  if (version == 6) {
    const std::string address(reinterpret_cast<const char*>(header + 24), 16);
    auto it = ipv6_nics_.find(address);
    return it != ipv6_nics_.end() ? it->second.get() : make_nic_ipv6(address).get();
  }
  uint32_t address;
  std::memcpy(&address, header + 16, sizeof address);
  auto it = ipv4_nics_.find(address);
  return it != ipv4_nics_.end() ? it->second.get() : make_nic_ipv4(address).get();
}

std::shared_ptr<nic_t> nic_mgr_t::make_nic_ipv4(uint32_t address)
{
  auto nic = std::make_shared<nic_t>(address);
  nic->init();
  ipv4_nics_[address] = nic;
  return nic;
}

std::shared_ptr<nic_t> nic_mgr_t::make_nic_ipv6(const std::string& address)
{
  ip6_addr_t stack_address{};
  std::memcpy(stack_address.addr, address.data(), sizeof stack_address.addr);
  auto nic = std::make_shared<nic_t>(stack_address);
  nic->init();
  ipv6_nics_[address] = nic;
  return nic;
}

void nic_mgr_t::make_tcp_server(uint16_t port)
{
  if (tcp_servers_.count(port))
    return;
  std::shared_ptr<tcp_srv> server = tcp_srv::make(make_object_id());
  if (server && server->start(port) == 0)
    tcp_servers_[port] = std::move(server);
}

void nic_mgr_t::make_udp_server(uint16_t port)
{
  if (udp_servers_.count(port))
    return;
  std::shared_ptr<udp_srv> server = udp_srv::make(make_object_id());
  if (!server || server->start(port) != 0)
    return;
  // The UDP relay finds its listener again by id from the endpoint.
  object_mgr::unique().push(std::static_pointer_cast<object>(server));
  udp_servers_[port] = std::move(server);
}

int nic_mgr_t::output(const uint8_t* packet, int length)
{
  merge_.output(packet, length, send_);
  return length;
}

void nic_mgr_t::send(const uint8_t* packet, int length)
{
  // The stack's C frames are below: nothing may unwind into them.
  if (output_)
    guard("packet output", [&] { output_(packet, length); });
}

void nic_mgr_t::batch(bool starting)
{
  if (starting)
    merge_.begin();
  else
    merge_.end(send_);
}

void nic_mgr_t::flush()
{
  tcp_txnow();
}

nic_t* nic_mgr_t::find_nic(const addr& address)
{
  const ip_addr_t* stack = address.stack();
  if (address.family == addr::family_ipv6) {
    const std::string key(reinterpret_cast<const char*>(ip_2_ip6(stack)->addr), 16);
    auto it = ipv6_nics_.find(key);
    return it != ipv6_nics_.end() ? it->second.get() : nullptr;
  }
  if (address.family == addr::family_ipv4) {
    auto it = ipv4_nics_.find(ip4_addr_get_u32(ip_2_ip4(stack)));
    return it != ipv4_nics_.end() ? it->second.get() : nullptr;
  }
  return nullptr;
}

}  // namespace varnik::async::net::tunnel
