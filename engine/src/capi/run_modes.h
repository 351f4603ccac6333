// The run modes behind the C interface: where the engine's packets go
// (the host's callback in direct mode, the tunnel device in device mode),
// the device mode itself, and the tunnel's on and off switches. The exported
// functions (core.cpp, proxy_mode.cpp) call these; the direct packet session
// delivers its packets through TunnelOutput.
#pragma once

#include <cstdint>

extern "C" {

// The host's packet callback: one IP packet, valid only during the call.
typedef void (*tunnel_output_fn)(const void* packet, int length);
// The device mode's status callback: 0 once the device is ready, 4002 when
// no device could be made.
typedef void (*tunnel_status_fn)(int status);

// Calls the stored output callback with the packet; drops the packet while
// none is stored. Engine loop thread.
void TunnelOutput(const void* packet, int length);

// Device mode on the calling thread: makes the tunnel device, reports to
// `status` (may be null), binds the engine to the device and runs the loop
// until it stops (a device read failure closes it). Returns at once after
// reporting 4002 when no device could be made.
void TunnelLoop(tunnel_status_fn status);
// Starts a detached thread that runs TunnelLoop with `status`.
void TunnelNewLoop(tunnel_status_fn status);
}

namespace varnik::capi {

inline constexpr int status_device_ready = 0;
inline constexpr int status_no_device = 4002;

// Stores the callback as the output. In tunnel mode 0 it brings the packet
// interface manager up with the TCP relay's listeners and an output that
// calls it; in mode 1 the loop's input batches go to the direct packet
// session. Runs on the thread that is about to run the loop.
void _tunnel_direct_start(tunnel_output_fn output);

// A device run mode's starter announces, before its thread starts, that a
// tunnel device is on its way; settle_device ends the announcement (the
// device is made, or cannot be). TunnelOn waits, for at most a few seconds,
// until no device is on its way, so that a host may call it right after
// the starter. Any thread.
void announce_device();
void settle_device();
void wait_for_device();
// The same for the local proxies of a starter that runs them, which listen
// once settle_proxies is called; ProxyOn waits for them, so that the host
// it points at the proxies' ports finds them serving. Any thread.
void announce_proxies();
void settle_proxies();

// Installs the signal handler and makes the tunnel device; returns its
// descriptor, or -1. Host's control thread.
int _tunnel_create();
// Binds the engine to the device descriptor: its packets are written to the
// device, and a poll posted to the loop reads the device's packets into the
// engine. Runs on the thread that is about to run the loop.
void _tunnel_fd_start(int fd);

// The body of TunnelOn: unless HiveIP is empty, loads the host's network
// environment, posts the start task of the tunnel mode to the loop (DNS
// forwarding's attach, or the direct packet session's start) and applies
// the tunnel-on sequence on the calling thread.
void _tunnel_on();
// The body of TunnelOff, TunnelClose and the signal handler: posts the stop
// task (detach, or the session's stop) and applies the tunnel-off sequence.
void _tunnel_off();
// The bodies of ProxyOn and ProxyOff (host's control thread).
void _proxy_on();
void _proxy_off();

}  // namespace varnik::capi
