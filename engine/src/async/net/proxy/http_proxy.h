// The local HTTP proxy: CONNECT tunnels, plain requests in absolute form
// forwarded byte for byte, and the PAC file at "/proxy" that points the
// system at this proxy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "async/net/proxy/link.h"
#include "http/parser.h"

namespace varnik::async::net {

class http_proxy : public proxy_listener {
public:
  // Listens on address:port on the loop (the result of listen is not
  // examined: a proxy that cannot listen stays silent) and stores the port
  // it listens on into configure::proxy_port.
  void start(const std::string& address, const std::string& port,
             const std::shared_ptr<event>& evt) const;
};

// The reply to a CONNECT request once the outbound connection is up.
extern const std::string& resp_tunnel;

// The PAC answer, headers and body, for the proxy on that port.
std::string pac_answer(const std::string& port);

// One client of the HTTP proxy.
class proxy_shared : public proxy_link {
public:
  proxy_shared(uint64_t id, tcp* client, tcp* outbound, std::shared_ptr<event> evt);

  // 0 while the request head is read, 1 once it has been answered or routed.
  uint32_t state = 0;

protected:
  void on_request(const char* data, size_t length) override;
  void on_outbound_ready() override;

private:
  void on_head();
  void on_pac();

  http::head_reader parser_;
  // Every byte received while in state 0, in order.
  std::string request_;
  // How much of request_ is the head; what follows a CONNECT head belongs
  // to the tunnel.
  size_t head_length_ = 0;
};

}  // namespace varnik::async::net
