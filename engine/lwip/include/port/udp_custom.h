/* Two UDP facilities the engine needs beyond lwIP's stock raw interface,
 * built as thin layers over it (port/udp_custom.c):
 * - a receive callback that also gets the datagram's destination address and
 *   destination port, so that one listener on a port can serve every
 *   destination address that the machine's programs write to;
 * - a send with a chosen source address, source port and interface, so that
 *   a reply looks, to the program, as if it came from the host and port the
 *   program wrote to.
 * Both are for the engine loop thread only, like the rest of the stack. */
#ifndef VARNIK_UDP_CUSTOM_H
#define VARNIK_UDP_CUSTOM_H

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/udp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Like udp_recv_fn, with the destination address and port after the source.
 * The callback owns the pbuf and must free it. */
typedef void (*udp_recv_custom_fn)(void* arg, struct udp_pcb* pcb, struct pbuf* p,
                                   const ip_addr_t* addr, u16_t port, const ip_addr_t* dst_addr,
                                   u16_t dst_port);

/* Where the extended callback and its argument live: in the caller's own
 * record, which must outlive the pcb's receive registration (until
 * udp_remove or another udp_recv on the pcb). */
struct udp_recv_custom_slot {
  udp_recv_custom_fn fn;
  void* arg;
};

/* Registers `slot->fn` as the pcb's receive callback. */
void udp_recv_custom(struct udp_pcb* pcb, struct udp_recv_custom_slot* slot);

/* Sends `p` to dst_ip:dst_port through `netif`, with src_ip and src_port in
 * the IP and UDP headers, whether or not the pcb is bound and to whichever
 * port. The pcb's own binding is left as it was. Returns what
 * udp_sendto_if_src returns, or ERR_VAL for a source port of 0. The caller
 * keeps ownership of `p`. */
err_t udp_sendto_custom(struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* dst_ip,
                        u16_t dst_port, const ip_addr_t* src_ip, u16_t src_port,
                        struct netif* netif);

#ifdef __cplusplus
}
#endif

#endif
