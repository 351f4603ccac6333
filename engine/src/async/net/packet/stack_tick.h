// The timer behind the user-space stack's 100 ms tick. It lives apart from
// the packet interface manager because it needs libuv, whose headers cannot
// meet lwIP's in one translation unit.
#pragma once

namespace varnik::async::net::tunnel {

inline constexpr unsigned stack_tick_ms = 100;

// Opens a repeating timer on the process loop that runs `tick` at once and
// then every 100 ms for the life of the process. Loop thread only.
void open_stack_tick(void (*tick)());

}  // namespace varnik::async::net::tunnel
