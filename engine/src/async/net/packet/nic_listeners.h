// The listeners that the packet interface manager starts, one per
// destination port: `tcp_srv` for TCP, `udp_srv` for UDP (in
// async/net/tunnel/udp_srv.h, the UDP flow relay). The flow relays
// implement them; until a relay installs its maker, `make` returns null and
// the manager makes no listener for that protocol, so the stack refuses
// connections (TCP reset) and datagrams (ICMP port unreachable) to new ports.
// Loop thread only. This header includes neither libuv nor lwIP.
#pragma once

#include <cstdint>
#include <memory>

#include "object.h"

namespace varnik::async::net::tunnel {

// What both listeners share; `Self` is the listener class.
template <class Self>
class nic_listener : public object {
public:
  using maker_fn = std::shared_ptr<Self> (*)(uint64_t id);

  // A new listener with that object id and the timeout flag off, or null.
  static std::shared_ptr<Self> make(uint64_t id) { return maker_ ? maker_(id) : nullptr; }
  // Installs the relay's maker; null restores "no listener".
  static void set_maker(maker_fn maker) { maker_ = maker; }

  // Starts listening on the port in the stack; 0 on success.
  virtual int start(uint16_t port) = 0;

protected:
  explicit nic_listener(uint64_t id) : object(id, false) {}

private:
  // Set before the first packet arrives.
  static inline maker_fn maker_ = nullptr;
};

class tcp_srv : public nic_listener<tcp_srv> {
protected:
  using nic_listener::nic_listener;
};

}  // namespace varnik::async::net::tunnel
