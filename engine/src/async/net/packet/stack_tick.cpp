#include "async/net/packet/stack_tick.h"

#include "async/timer.h"
#include "env/env.h"
#include "object.h"

namespace varnik::async::net::tunnel {

void open_stack_tick(void (*tick)())
{
  // Neither registered nor kept: the timer runs until the process ends.
  timer* t = timer::make_timer(make_object_id());
  t->open(env::mainevt, 0, stack_tick_ms, [tick](timer*) { tick(); });
}

}  // namespace varnik::async::net::tunnel
