// The bounds of what programs of the machine and the network can make the
// engine hold, in one place.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnik::async::net::limits {

// The longest host name in text form: a DNS name encodes in at most 255
// bytes, its labels with their length bytes and the final zero byte, which
// is the dotted text plus two. A longer "name" names nothing and is refused
// wherever one comes in (proxy requests, DNS messages, tunnel heads).
inline constexpr size_t max_name_length = 253;

inline bool name_fits(std::string_view name)
{
  return name.size() <= max_name_length;
}

// Relayed UDP flows open at once. Each holds a socket of the host, and a TLS
// connection to the tunnel server when it goes through it; a new flow past
// the bound closes the flow its program used least recently.
inline constexpr size_t max_udp_flows = 1024;

// Relayed TCP flows open at once, each with one outside socket; a connection
// past the bound is closed as soon as the stack hands it over.
inline constexpr size_t max_tcp_flows = 16384;

// Connections of the two local proxies together, each with two sockets; a
// client past the bound is accepted and closed at once.
inline constexpr size_t max_proxy_links = 2048;

// The UDP flows and proxy links, with the descriptor limit the tunnel
// raises to 10,240, leave room for the listeners, the DNS sockets, the
// device and thousands of TCP flows. The TCP bound lies above that limit:
// under it, the descriptors run out first; a host that allows more descriptors
// holds up to 16,384 flows.
static_assert(max_udp_flows + 2 * max_proxy_links <= 10240 / 2);

}  // namespace varnik::async::net::limits
