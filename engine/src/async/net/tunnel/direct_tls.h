// The direct packet session: in tunnel mode "direct_tls" the machine's IP
// packets travel whole, one per TLS record, over one connection to the tunnel
// server, and every record from the server goes to TunnelOutput as one
// packet. There is one session for the life of the process. Loop thread only.
#pragma once

#include <cstdint>

namespace varnik::async::net::tunnel {

// Makes the session on first use and starts it; returns the previous value of
// the started mark. Posted to the loop by TunnelOn in direct mode.
int direct_tls_start();

// Stops the session if it was ever started. Posted to the loop by TunnelOff
// and TunnelClose in direct mode.
void direct_tls_stop();

// Sends one packet from the machine through the session; dropped before the
// first start.
void direct_tls_input(const uint8_t* packet, int length);

}  // namespace varnik::async::net::tunnel
