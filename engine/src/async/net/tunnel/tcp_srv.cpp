#include "async/net/tunnel/tcp_srv.h"

#include <string>

#include "async/net/packet/tcp_ns.h"
#include "async/net/tunnel/tunnel_tcp_shared.h"

namespace varnik::async::net::tunnel {

tcp_srv_t::tcp_srv_t(uint64_t id) : tcp_srv(id), listening(id) {}

int tcp_srv_t::start(uint16_t port)
{
  listening = addr("", std::to_string(port));
  tcp_ns_t* endpoint = tunnel::make_tcp(id());
  if (!endpoint)
    return start_no_endpoint;
  endpoint->open(nullptr, [](tcp*, error) {});
  // A port that cannot be bound reports a failure here; the listener stays
  // in place and that port accepts nothing for the life of the process.
  endpoint->listen(listening, [](tcp* accepted, error e) {
    if (e.is_ok())
      _accept(accepted);
  });
  return 0;
}

void install_tcp_relay()
{
  tcp_srv::set_maker(
      [](uint64_t id) -> std::shared_ptr<tcp_srv> { return std::make_shared<tcp_srv_t>(id); });
}

}  // namespace varnik::async::net::tunnel
