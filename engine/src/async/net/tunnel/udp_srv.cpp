// The lwIP side of the UDP listener. This unit must not include libuv (see
// async/net/socket.h): the relay itself lives in tunnel_udp_shared.cpp.
#include "async/net/tunnel/udp_srv.h"

#include <string>

#include "async/net/packet/udp_ns.h"
#include "async/net/tunnel/tunnel_udp_shared.h"

namespace varnik::async::net::tunnel {

namespace {
// make_shared needs a public constructor; the listener's is protected so
// that only the maker (and test listeners deriving from it) make one.
class made_udp_srv final : public udp_srv {
public:
  explicit made_udp_srv(uint64_t id) : udp_srv(id) {}
};
}  // namespace

std::shared_ptr<udp_srv> udp_srv::create(uint64_t id)
{
  return std::make_shared<made_udp_srv>(id);
}

int udp_srv::start(uint16_t port)
{
  const std::string port_text = std::to_string(port);
  listening_ = addr("", port_text);
  // The endpoint carries the listener's id, so that the relay finds the
  // listener again by querying the registry with the endpoint. The
  // listener owns it for the life of the process.
  udp_ns_t* endpoint = make_udp(id());
  if (!endpoint)
    return no_endpoint;
  endpoint->open(nullptr, {});
  endpoint->bind(listening_, [](net::udp* self, error e) {
    if (e.is_ok())
      self->read(&tunnel_udp_shared::on_datagram);
  });
  quic_ = 1;
  dns_ = addr::is_dns(port_text) ? 1 : 0;
  return 0;
}

net::udp* make_stack_udp(uint64_t id)
{
  return make_udp(id);
}

}  // namespace varnik::async::net::tunnel
