// The bench's look at the host sockets of a flow. The host side's socket
// classes and the stack side's may not meet in one unit while each has a
// header of its own, so this unit includes only the host side and declares
// its one function (relay_harness.h) itself.
#include <cstdint>
#include <string>

#include "async/net/dns/dns_system.h"
#include "async/net/tunnel/tunnel_udp_shared.h"
#include "async/net/udp.h"

namespace relay_harness {

uint16_t host_port(const varnik::async::net::tunnel::tunnel_udp_shared& flow)
{
  if (!flow.outer_udp)
    return 0;
  return static_cast<uint16_t>(std::stoul(flow.outer_udp->local.port));
}

uint16_t fast_path_port()
{
  const varnik::async::net::udp* socket = varnik::async::net::dns_system::server_socket();
  return socket ? static_cast<uint16_t>(std::stoul(socket->local.port)) : 0;
}

}  // namespace relay_harness
