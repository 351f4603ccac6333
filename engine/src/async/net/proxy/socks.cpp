/*
 * Runs the server side of a SOCKS5 handshake for each client and passes the destination on for
 * routing. Client bytes gather in pending_, from which the greeting and then the request are cut
 * once each is whole. The destination goes into host and port before route is called. The success
 * reply waits until the outbound side is ready.
 */
#include "async/net/proxy/socks.h"

#include "async/net/configure.h"
#include "async/net/proxy/socks_request.h"

namespace varnik::async::net {

namespace {

constexpr unsigned char method_choice[] = {0x05, 0x00};
constexpr unsigned char success_reply[] = {0x05, 0x00, 0x00, 0x01, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00};

// A name that would carry a line break or NUL into the tunnel head, or
// that names nothing, is refused.
bool valid_name(const std::string& name)
{
  if (name.empty())
    return false;
  // Unsigned on purpose: as a signed char, a byte from 0x80 up would be negative, fall below 0x20
  // and get the name refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f)
      return false;
  return true;
}

}  // namespace

void socks::start(const std::string& address, const std::string& port,
                  const std::shared_ptr<event>& evt) const
{
  serve<socks_shared>(address, port, evt, configure::socks_port);
}

socks_shared::socks_shared(uint64_t id, tcp* client, tcp* outbound, std::shared_ptr<event> evt)
    : proxy_link(id, client, outbound, std::move(evt))
{}

void socks_shared::on_request(const char* data, size_t length)
{
  pending_.append(data, length);
  if (state == 0 && !take_greeting())
    return;
  // Tested again rather than in an else, since take_greeting may just have set state to 1 with the
  // request already in pending_. While state stays 1 for the outbound side, requested_ keeps later
  // bytes from being parsed as a second request.
  if (state == 1 && !requested_)
    take_request();
}

bool socks_shared::take_greeting()
{
  const size_t length = socks5_greeting_length(pending_);
  if (length == 0)
    return false;
  pending_.erase(0, length);
  state = 1;
  write_client(method_choice, sizeof method_choice);
  return !closed();
}

void socks_shared::take_request()
{
  const socks5_request request = read_socks5_request(pending_);
  using result = socks5_request::result;
  if (request.read == result::incomplete)
    return;
  if (request.read == result::refused) {
    close();
    return;
  }
  // What follows the request is the destination's.
  pending_.erase(0, request.length);
  requested_ = true;
  if (request.read == result::ipv4)
    handle_ipv4(request.host, request.port);
  else
    handle_domain(request.host, request.port);
}

void socks_shared::handle_ipv4(const std::string& address, uint16_t port_number)
{
  host = address;
  port = std::to_string(port_number);
  route(false);
}

void socks_shared::handle_domain(const std::string& name, uint16_t port_number)
{
  if (!valid_name(name)) {
    close();
    return;
  }
  host = name;
  port = std::to_string(port_number);
  route(true);
}

void socks_shared::on_outbound_ready()
{
  write_client(success_reply, sizeof success_reply);
  if (!pending_.empty())
    write_outbound(pending_.data(), pending_.size());
  pending_.clear();
  state = 2;
}

}  // namespace varnik::async::net
