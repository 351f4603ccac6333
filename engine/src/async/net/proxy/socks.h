// The local SOCKS5 proxy: the CONNECT command without authentication, for
// IPv4 and domain-name destinations. IPv4 destinations always go through
// the tunnel server; names go by the domain rule.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "async/net/proxy/link.h"

namespace varnik::async::net {

class socks : public proxy_listener {
public:
  // Listens on address:port on the loop (the result is not examined) and
  // stores the port it listens on into configure::socks_port.
  void start(const std::string& address, const std::string& port,
             const std::shared_ptr<event>& evt) const;
};

// One client of the SOCKS5 proxy.
class socks_shared : public proxy_link {
public:
  socks_shared(uint64_t id, tcp* client, tcp* outbound, std::shared_ptr<event> evt);

  // 0 awaiting the greeting, 1 awaiting the request, 2 relaying.
  uint32_t state = 0;

protected:
  void on_request(const char* data, size_t length) override;
  void on_outbound_ready() override;

private:
  // False while the greeting is incomplete (or the link closed).
  bool take_greeting();
  // Handles the request once it is complete (socks5_request); a refusal
  // closes the link.
  void take_request();
  // IPv4 destinations always take the tunnel; names go by the domain rule.
  void handle_ipv4(const std::string& address, uint16_t port_number);
  void handle_domain(const std::string& name, uint16_t port_number);

  bool requested_ = false;
  // Bytes received and not yet used. Clients send the greeting and the
  // request in one go, and may send data right behind the request: that
  // data goes to the destination after the success reply.
  std::string pending_;
};

}  // namespace varnik::async::net
