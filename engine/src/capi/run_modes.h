// The run modes' shared state behind the C interface: where the engine's
// packets go in direct mode, and the start of direct mode. The exported
// functions (core.cpp) call these; the direct packet session delivers its
// packets through TunnelOutput.
#pragma once

#include <cstdint>

extern "C" {

// The host's packet callback: one IP packet, valid only during the call.
typedef void (*tunnel_output_fn)(const void* packet, int length);

// Calls the stored output callback with the packet; drops the packet while
// none is stored. Engine loop thread.
void TunnelOutput(const void* packet, int length);
}

namespace varnik::capi {

// Stores the callback as the output and, in tunnel mode 0, brings the
// packet interface manager up with the TCP relay's listeners and an output
// that calls it. Runs on the thread that is about to run the loop.
void _tunnel_direct_start(tunnel_output_fn output);

}  // namespace varnik::capi
