// The UDP listener of one destination port in the user-space stack: it
// receives every datagram that the machine sends to that port, for every
// destination address, and hands each to the UDP flow relay
// (tunnel_udp_shared). Loop thread only. This header includes neither libuv
// nor lwIP, so that both sides of the relay can use it.
#pragma once

#include <cstdint>
#include <memory>

#include "async/net/addr.h"
#include "async/net/packet/nic_listeners.h"

namespace varnik::async::net {
class udp;
}

namespace varnik::async::net::tunnel {

class udp_srv : public nic_listener<udp_srv> {
public:
  // The relay's maker for set_maker: a new listener with that object id.
  static std::shared_ptr<udp_srv> create(uint64_t id);

  // 0, or 1001 when no in-stack endpoint could be made. A listener whose
  // bind fails still returns 0 and stays in place without relaying.
  int start(uint16_t port) override;
  virtual bool is_dns() const { return dns_ != 0; }
  virtual bool is_quic() const { return quic_ != 0; }

  static constexpr int no_endpoint = 1001;

protected:
  explicit udp_srv(uint64_t id) : nic_listener(id), listening_(id) {}

private:
  addr listening_;
  uint8_t dns_ = 0;
  uint8_t quic_ = 0;
};

// A new in-stack UDP endpoint with that object id, for the units that
// include libuv and so cannot include the endpoint's own header.
net::udp* make_stack_udp(uint64_t id);

}  // namespace varnik::async::net::tunnel
