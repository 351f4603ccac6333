/* The engine's UDP facilities over the stock raw interface (see
 * port/udp_custom.h). */
#include "port/udp_custom.h"

#include "lwip/ip.h"

/* The stock callback behind udp_recv_custom. lwIP only hands a datagram to a
 * pcb whose local port equals the datagram's destination port, and the
 * destination address of the packet being processed stays readable while
 * its callbacks run, so both come without touching the headers. */
static void udp_recv_custom_s(void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr,
                              u16_t port)
{
  struct udp_recv_custom_slot* slot = (struct udp_recv_custom_slot*)arg;
  slot->fn(slot->arg, pcb, p, addr, port, ip_current_dest_addr(), pcb->local_port);
}

void udp_recv_custom(struct udp_pcb* pcb, struct udp_recv_custom_slot* slot)
{
  udp_recv(pcb, udp_recv_custom_s, slot);
}

err_t udp_sendto_custom(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip,
                        u16_t dst_port, const ip_addr_t* src_ip, u16_t src_port,
                        struct netif* netif)
{
  u16_t bound_port;
  err_t err;

  /* With a source port of 0 the stock send would bind the pcb to a port of
   * its own choosing, and restoring the port afterwards would leave that
   * binding inconsistent. */
  if (src_port == 0) {
    return ERR_VAL;
  }
  /* The stock send writes the pcb's local port as the source port. Lending
   * it the chosen port for the one call is enough: the send neither looks
   * the pcb up by port nor keeps the value, and nothing else runs meanwhile
   * (the stack lives on one thread). */
  bound_port = pcb->local_port;
  pcb->local_port = src_port;
  err = udp_sendto_if_src(pcb, p, dst_ip, dst_port, netif, src_ip);
  pcb->local_port = bound_port;
  return err;
}
