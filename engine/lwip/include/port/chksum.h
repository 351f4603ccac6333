/* The checksum routine the stack uses in place of its own (LWIP_CHKSUM). */
#ifndef VARNIK_PORT_CHKSUM_H
#define VARNIK_PORT_CHKSUM_H

#include <stdint.h>

#include "lwip/arch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The non-inverted Internet sum of `len` bytes at `data` (any alignment), in
 * host order, as lwIP's LWIP_CHKSUM returns it. */
u16_t varnik_chksum(const void* data, int len);

#ifdef __cplusplus
}
#endif

#endif
