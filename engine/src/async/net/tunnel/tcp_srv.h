// The TCP listener of the relay: one per destination port, made by the
// packet interface manager on the first packet for that port. It accepts
// every connection to the port, whatever the destination address, and hands
// each one to a new relayed flow (tunnel_tcp_shared). Loop thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "async/net/addr.h"
#include "async/net/packet/nic_listeners.h"

namespace varnik::async::net::tunnel {

class tcp_srv_t final : public tcp_srv {
public:
  // 0, or 1001 when no in-stack endpoint could be made.
  static constexpr int start_no_endpoint = 1001;

  explicit tcp_srv_t(uint64_t id);

  int start(uint16_t port) override;

  // The listening address: empty host text, the port as decimal text.
  addr listening;
};

// Makes tcp_srv::make return tcp_srv_t listeners. The run modes of the
// relay engine call it before the packet interface manager starts.
void install_tcp_relay();

}  // namespace varnik::async::net::tunnel
