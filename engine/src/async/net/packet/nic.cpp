#include "async/net/packet/nic.h"

#include <vector>

#include "async/net/packet/nic_mgr.h"
#include "lwip/ip.h"

namespace varnik::async::net::tunnel {

namespace {

// The IPv6 address state the interfaces' addresses get: valid, not
// preferred, so that the stack accepts packets to it at once.
constexpr u8_t ipv6_state_valid = IP6_ADDR_VALID;
static_assert(ipv6_state_valid == 0x10);

// Joins the pieces of one outgoing packet. A packet in one piece is passed
// as it lies; a chained one is copied into this buffer, which belongs to the
// loop thread, is reused for every packet and is never destroyed, since that
// thread may still run while the host process exits.
err_t output_packet(struct pbuf* p)
{
  if (p->next == nullptr) {
    nic_mgr::unique().output(static_cast<const uint8_t*>(p->payload), p->len);
    return ERR_OK;
  }
  static std::vector<uint8_t>& joined = *new std::vector<uint8_t>;
  joined.resize(p->tot_len);
  pbuf_copy_partial(p, joined.data(), p->tot_len, 0);
  nic_mgr::unique().output(joined.data(), static_cast<int>(joined.size()));
  return ERR_OK;
}

}  // namespace

nic_t::nic_t(uint32_t ipv4) : ipv4_(ipv4), mode_(mode_ipv4) {}

nic_t::nic_t(const ip6_addr_t& ipv6) : ipv6_(ipv6), mode_(mode_ipv6) {}

int nic_t::init()
{
  ip4_addr_t address;
  ip4_addr_set_u32(&address, mode_ == mode_ipv4 ? ipv4_ : 0);
  if (!netif_add(&netif_, &address, nullptr, nullptr, nullptr, &nic_t::on_netif_init,
                 &nic_t::on_netif_input))
    return -1;
  if (mode_ == mode_ipv6) {
    const err_t err = netif_add_ip6_address(&netif_, &ipv6_, &ipv6_slot_);
    if (err != ERR_OK)
      return err;
    netif_ip6_addr_set_state(&netif_, ipv6_slot_, ipv6_state_valid);
  }
  added_ = &netif_;
  netif_set_up(&netif_);
  netif_set_link_up(&netif_);
  return 0;
}

int nic_t::input(const uint8_t* data, uint16_t length)
{
  if (!added_)
    return -1;
  struct pbuf* p = pbuf_alloc(PBUF_LINK, length, PBUF_RAM);
  if (!p)
    return -1;
  err_t err = pbuf_take(p, data, length);
  if (err == ERR_OK)
    err = netif_.input(p, &netif_);
  if (err != ERR_OK) {
    pbuf_free(p);
    return err;
  }
  return 0;
}

err_t nic_t::on_netif_init(struct netif* netif)
{
  netif->mtu = VARNIK_NETIF_MTU;
#if LWIP_ND6_ALLOW_RA_UPDATES
  netif->mtu6 = VARNIK_NETIF_MTU;
#endif
  netif->output = &nic_t::on_netif_output;
  netif->output_ip6 = &nic_t::on_netif_output_ipv6;
  return ERR_OK;
}

err_t nic_t::on_netif_input(struct pbuf* p, struct netif* netif)
{
  return ip_input(p, netif);
}

// The next hop is ignored: the link is point to point. The caller keeps
// ownership of the buffer.
err_t nic_t::on_netif_output(struct netif*, struct pbuf* p, const ip4_addr_t*)
{
  return output_packet(p);
}

err_t nic_t::on_netif_output_ipv6(struct netif*, struct pbuf* p, const ip6_addr_t*)
{
  return output_packet(p);
}

}  // namespace varnik::async::net::tunnel
