/* lwIP options of the engine's user-space TCP/IP stack.
 *
 * The stack runs without an operating-system layer, only on the engine loop
 * thread, and takes all its memory from the general heap. Its numbers match
 * the tunnel device: an MTU of 1,500 bytes, so a TCP segment of 1,460 bytes
 * (1,500 less 20 bytes of IPv4 and 20 of TCP header), and a receive window and
 * send buffer of eight such segments each. */
#ifndef VARNIK_LWIPOPTS_H
#define VARNIK_LWIPOPTS_H

#define NO_SYS               1
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TIMERS          1

/* Memory: every pbuf, pcb and segment is malloc'ed and freed. */
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT   8
/* Pool buffers: the in-stack UDP endpoint takes its outgoing datagrams from
 * them (chained for datagrams that do not fit one). */
#define PBUF_POOL_BUFSIZE 1536

/* The Internet checksum: our own routine (port/chksum.c), which sums eight
 * bytes per step where lwIP's sums two. Every packet that leaves carries full
 * checksums. Incoming TCP and UDP checksums are not checked: every packet
 * comes from the machine's own kernel through the tunnel device, never over
 * a wire, and on Linux the device leaves the transport checksum of what the
 * kernel sends unfinished (checksum offload), as the kernel does on its own
 * loopback. */
#define CHECKSUM_CHECK_TCP 0
#define CHECKSUM_CHECK_UDP 0
#define LWIP_CHKSUM        varnik_chksum
#ifndef __ASSEMBLER__
#include "port/chksum.h"
#endif

/* The MTU of the interfaces the engine adds; the stack itself has no option
 * for it, so the packet interface sets netif->mtu from this. */
#define VARNIK_NETIF_MTU 1500

#define LWIP_IPV4            1
#define LWIP_IPV6            1
#define LWIP_ICMP            1
#define LWIP_RAW             0
#define LWIP_UDP             1
#define LWIP_TCP             1
#define LWIP_ARP             0
#define LWIP_ETHERNET        0
#define LWIP_DHCP            0
#define LWIP_AUTOIP          0
#define LWIP_IGMP            0
#define LWIP_DNS             0
#define LWIP_IPV6_MLD        0
#define LWIP_IPV6_AUTOCONFIG 0
#define LWIP_IPV6_DHCP6      0
#define LWIP_ND6_QUEUEING    0
#define LWIP_SINGLE_NETIF    0
#define LWIP_NETIF_LOOPBACK  0
#define LWIP_HAVE_LOOPIF     0

/* Fragment reassembly in both families; large datagrams are fragmented. */
#define IP_REASSEMBLY   1
#define IP_FRAG         1
#define LWIP_IPV6_REASS 1
#define LWIP_IPV6_FRAG  1
/* The reassembly bookkeeping holds pointers, which on a 64-bit machine do
 * not fit in the fragment header it would otherwise overwrite. */
#define IPV6_FRAG_COPYHEADER 1

#define TCP_MSS            1460
#define TCP_WND            11680
#define TCP_SND_BUF        11680
#define TCP_SND_QUEUELEN   ((4 * TCP_SND_BUF + TCP_MSS - 1) / TCP_MSS)
#define TCP_QUEUE_OOSEQ    1
#define LWIP_TCP_KEEPALIVE 1
#define LWIP_CALLBACK_API  1

/* No sequential or socket API: the engine uses the raw callback interface. */
#define LWIP_NETCONN 0
#define LWIP_SOCKET  0
/* Only the memory counters: the heap bytes and the records of each kind
 * in use, which the tests read to see that every buffer and connection
 * record was given back. */
#define LWIP_STATS                 1
#define MEM_STATS                  1
#define MEMP_STATS                 1
#define LINK_STATS                 0
#define ETHARP_STATS               0
#define IP_STATS                   0
#define IPFRAG_STATS               0
#define ICMP_STATS                 0
#define IGMP_STATS                 0
#define UDP_STATS                  0
#define TCP_STATS                  0
#define SYS_STATS                  0
#define IP6_STATS                  0
#define IP6_FRAG_STATS             0
#define ICMP6_STATS                0
#define MLD6_STATS                 0
#define ND6_STATS                  0
#define MIB2_STATS                 0
#define LWIP_NETIF_STATUS_CALLBACK 0
#define LWIP_NETIF_LINK_CALLBACK   0

#endif
