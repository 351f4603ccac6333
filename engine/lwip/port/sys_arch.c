/* The operating-system port functions lwIP needs besides sys_now, which is
 * the engine clock (async/event.cpp). */
#include "lwip/sys.h"

/* The stack is used only on the engine loop thread, so there is nothing to
 * protect against: the protection level is unused. */
sys_prot_t sys_arch_protect(void)
{
  return 0;
}

void sys_arch_unprotect(sys_prot_t level)
{
  (void)level;
}
