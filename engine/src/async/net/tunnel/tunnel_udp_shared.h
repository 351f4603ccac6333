// The UDP flow relay: one record per relayed flow of datagrams between a
// program of the machine and its destination, carried either straight
// through a UDP socket of the host (the direct variant) or through the
// tunnel server over TLS, one datagram per TLS record after the UDP request
// head (the TLS variant). Datagrams to the DNS ports are also handed to the
// DNS fast path, by the option DNSProtocol. Loop thread only. This header
// includes neither libuv nor lwIP: the listener's lwIP side installs
// on_datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "async/fifo.h"
#include "async/net/addr.h"
#include "object.h"

namespace varnik::async::net {
class tcp;
class udp;
}  // namespace varnik::async::net

namespace varnik::async::net::tunnel {

class tunnel_udp_shared : public object {
public:
  using clock_fn = uint32_t (*)();

  static constexpr uint32_t state_new = 0;
  static constexpr uint32_t state_open = 1;
  // The idle limit of flows with the QUIC mark, which every listener sets.
  static constexpr uint32_t idle_limit_ms = 15000;

  // The datagram handler of every listener's endpoint: `source` is the
  // program's address, `destination` where it wrote to.
  static void on_datagram(udp* endpoint, const addr& source, const addr& destination,
                          const void* data, size_t length, error result);
  // The clock of the idle time-out; null restores sys_now. Tests set it.
  static void set_clock(clock_fn clock);

  tunnel_udp_shared(uint64_t id, udp* inner, udp* outer, const addr& source,
                    const addr& destination, uint8_t dns, uint8_t quic);
  tunnel_udp_shared(uint64_t id, udp* inner, tcp* outer, const addr& source,
                    const addr& destination, uint8_t dns, uint8_t quic);

  // Once a second from the registry's sweep: false when it closed the flow.
  bool on_timeout() override;
  // Closes the outer socket and leaves the flow table and the registry;
  // the flow is destroyed on return, so the caller touches it no more.
  void close();

  uint32_t state = state_new;
  // The listener's endpoint: not owned, never closed by the flow.
  udp* inner;
  udp* outer_udp = nullptr;
  tcp* outer_tcp = nullptr;
  addr source;
  addr destination;
  uint8_t tls;
  uint8_t dns;
  uint8_t quic;
  uint8_t active = 0;
  uint32_t last_activity;
  // Datagrams of the TLS variant that wait for the connection, oldest first.
  fifo<std::unique_ptr<std::string>> pending;

private:
  std::string key() const;
};

}  // namespace varnik::async::net::tunnel
