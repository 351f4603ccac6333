#include "async/net/tunnel/direct_tls.h"

namespace varnik::async::net::tunnel {

// The session itself is not built yet: the entry points accept their calls
// and drop every packet.
int direct_tls_start()
{
  return 0;
}

void direct_tls_stop() {}

void direct_tls_input(const uint8_t*, int) {}

}  // namespace varnik::async::net::tunnel
