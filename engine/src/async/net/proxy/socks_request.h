// The SOCKS5 client's greeting and CONNECT request as the local SOCKS5 proxy
// reads them from the bytes received so far: no socket, no state, so that
// any bytes can be read here (the fuzz target does) and the proxy only acts
// on the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnik::async::net {

// The bytes of the greeting at the start of `bytes` (version, the number of
// methods and the methods), or 0 while it is incomplete. Which methods are
// offered does not matter: the answer is always "no authentication".
size_t socks5_greeting_length(std::string_view bytes);

// The request after the greeting.
struct socks5_request {
  enum class result {
    // More bytes are needed.
    incomplete,
    // Not a CONNECT, an IPv6 destination, or an unknown address type: the
    // link closes.
    refused,
    ipv4,
    domain,
  };
  result read = result::incomplete;
  // Bytes of the request; what follows it is the destination's.
  size_t length = 0;
  // The dotted quad, or the name as sent (the proxy checks it).
  std::string host;
  uint16_t port = 0;
};

socks5_request read_socks5_request(std::string_view bytes);

}  // namespace varnik::async::net
