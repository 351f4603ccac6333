// One interface of the user-space stack: it owns one destination address of
// the machine's traffic (or, for the default IPv6 interface, takes ICMPv6),
// and hands every packet the stack sends through it to the packet interface
// manager's output. Loop thread only. This header includes lwIP, so only
// lwIP translation units may include it.
#pragma once

#include <cstdint>

#include "lwip/ip6_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"

namespace varnik::async::net::tunnel {

class nic {
public:
  virtual ~nic() = default;
  virtual struct netif* get_netif() = 0;
  virtual int init() = 0;
  virtual int input(const uint8_t* data, uint16_t length) = 0;
};

class nic_t final : public nic {
public:
  static constexpr uint32_t mode_ipv4 = 0;
  static constexpr uint32_t mode_ipv6 = 1;

  // An IPv4 interface for an address in network byte order.
  explicit nic_t(uint32_t ipv4);
  // An IPv6 interface for the address, zone included.
  explicit nic_t(const ip6_addr_t& ipv6);
  // Interfaces, once added to the stack, are never removed: the stack keeps
  // pointing at the embedded record for the life of the process.
  ~nic_t() override = default;
  nic_t(const nic_t&) = delete;
  nic_t& operator=(const nic_t&) = delete;

  // The added record, or null when init has not succeeded.
  struct netif* get_netif() override { return added_; }
  // Adds the interface to the stack, up and with its link up: 0, -1 when the
  // stack refuses the interface (also once every interface number is taken),
  // or the stack's error when it refuses the IPv6 address.
  int init() override;
  // Copies one packet into a stack buffer and hands it to the stack: 0, -1
  // when no buffer could be had (or the interface was never added), or the
  // stack's error.
  int input(const uint8_t* data, uint16_t length) override;

  static err_t on_netif_init(struct netif* netif);
  static err_t on_netif_input(struct pbuf* p, struct netif* netif);
  static err_t on_netif_output(struct netif* netif, struct pbuf* p, const ip4_addr_t* next_hop);
  static err_t on_netif_output_ipv6(struct netif* netif, struct pbuf* p,
                                    const ip6_addr_t* next_hop);

private:
  struct netif netif_ {};
  struct netif* added_ = nullptr;
  uint32_t ipv4_ = 0;
  ip6_addr_t ipv6_{};
  uint32_t mode_;
  int8_t ipv6_slot_ = 0;
};

}  // namespace varnik::async::net::tunnel
