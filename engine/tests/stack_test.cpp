// The user-space stack as built for the engine: it initialises, numbers
// interfaces beyond 255 and makes TCP endpoints with the engine's window and
// send buffer.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lwip/init.h"
#include "lwip/ip4_frag.h"
#include "lwip/ip6_frag.h"
#include "lwip/nd6.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/netif.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"

namespace {

err_t no_output(struct netif*, struct pbuf*, const ip4_addr_t*)
{
  return ERR_OK;
}

err_t setup_netif(struct netif* netif)
{
  netif->mtu = VARNIK_NETIF_MTU;
  netif->output = no_output;
  return ERR_OK;
}

TEST(stack, numbers_more_than_255_interfaces)
{
  lwip_init();
  constexpr int count = 300;
  std::vector<std::unique_ptr<struct netif>> netifs;
  for (int i = 0; i < count; ++i) {
    netifs.push_back(std::make_unique<struct netif>());
    ASSERT_NE(netif_add_noaddr(netifs.back().get(), nullptr, setup_netif, ip_input), nullptr);
  }
  struct netif* last = netifs.back().get();
  EXPECT_EQ(netif_get_index(last), count);
  EXPECT_EQ(netif_get_by_index(count), last);
  EXPECT_EQ(last->mtu, 1500);
  for (auto& n : netifs)
    netif_remove(n.get());
}

TEST(stack, refuses_an_interface_once_every_number_is_taken)
{
  lwip_init();
  size_t existing = 0;
  for (struct netif* n = netif_list; n; n = n->next)
    ++existing;
  // Interface numbers run from 0 to 65534: the 65,536th interface has none
  // left, and the stack must say so instead of searching for ever.
  std::vector<struct netif> netifs(65535 - existing + 1);
  size_t added = 0;
  while (added < netifs.size() && netif_add_noaddr(&netifs[added], nullptr, setup_netif, ip_input))
    ++added;
  EXPECT_EQ(added + existing, 65535u);
  // The newest interfaces head the list: removing them newest first is quick.
  while (added > 0)
    netif_remove(&netifs[--added]);
}

TEST(stack, every_timer_of_the_stack_runs_on_a_64_bit_build)
{
  // Each of them once asserted on this build's options (IPv6 reassembly
  // bookkeeping larger than the header it overwrites).
  lwip_init();
  ip_reass_tmr();
  ip6_reass_tmr();
  nd6_tmr();
  tcp_tmr();
}

TEST(stack, tcp_endpoints_use_the_engine_window_and_send_buffer)
{
  lwip_init();
  struct tcp_pcb* pcb = tcp_new();
  ASSERT_NE(pcb, nullptr);
  EXPECT_EQ(TCP_MSS, 1460);
  EXPECT_EQ(pcb->rcv_wnd, 11680);
  EXPECT_EQ(tcp_sndbuf(pcb), 11680);
  tcp_abort(pcb);
  sys_check_timeouts();
}

}  // namespace
