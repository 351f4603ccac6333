/* Compiler and platform port of lwIP for the engine (GCC on Linux). */
#ifndef VARNIK_ARCH_CC_H
#define VARNIK_ARCH_CC_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

/* struct timeval comes from the C library. */
#define LWIP_TIMEVAL_PRIVATE 0

#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
    printf x;                 \
  } while (0)
#define LWIP_PLATFORM_ASSERT(x)                                              \
  do {                                                                       \
    fprintf(stderr, "lwip assert \"%s\" at %s:%d\n", x, __FILE__, __LINE__); \
    abort();                                                                 \
  } while (0)

/* Initial sequence numbers and ports; not a security boundary inside the
 * tunnel, where both ends of every flow are local. */
/* The protection level of sys_arch_protect (engine port, sys_arch.c). */
typedef int sys_prot_t;

#define LWIP_RAND() ((u32_t)random())

#endif
