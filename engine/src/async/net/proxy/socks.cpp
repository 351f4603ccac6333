#include "async/net/proxy/socks.h"

#include <cstdio>

#include "async/net/configure.h"

namespace varnik::async::net {

namespace {

constexpr unsigned char method_choice[] = {0x05, 0x00};
constexpr unsigned char success_reply[] = {0x05, 0x00, 0x00, 0x01, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00};

constexpr unsigned char command_connect = 1;
constexpr unsigned char type_ipv4 = 1;
constexpr unsigned char type_domain = 3;
constexpr unsigned char type_ipv6 = 4;

// A name that would carry a line break or NUL into the tunnel head, or
// that names nothing, is refused.
bool valid_name(const std::string& name)
{
  if (name.empty())
    return false;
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
{
}

void socks_shared::on_request(const char* data, size_t length)
{
  pending_.append(data, length);
  if (state == 0 && !take_greeting())
    return;
  if (state == 1 && !requested_)
    take_request();
}

bool socks_shared::take_greeting()
{
  // Version, the number of methods and the methods; which methods are
  // offered does not matter, the answer is always "no authentication".
  if (pending_.size() < 2)
    return false;
  const size_t length = 2 + static_cast<unsigned char>(pending_[1]);
  if (pending_.size() < length)
    return false;
  pending_.erase(0, length);
  state = 1;
  write_client(method_choice, sizeof method_choice);
  return !closed();
}

void socks_shared::take_request()
{
  const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
  const size_t have = pending_.size();
  if (have >= 2 && bytes[1] != command_connect) {
    close();
    return;
  }
  if (have < 4)
    return;
  const unsigned char type = bytes[3];
  if (type == type_ipv6) {
    handle_ipv6();
    return;
  }
  if (type != type_ipv4 && type != type_domain) {
    close();
    return;
  }
  // The address and the port, once the whole request is here.
  const size_t address_at = type == type_ipv4 ? 4 : 5;
  const size_t address_length = type == type_ipv4 ? 4 : (have >= 5 ? bytes[4] : 256);
  const size_t length = address_at + address_length + 2;
  if (have < length)
    return;
  const std::string address = pending_.substr(address_at, address_length);
  const auto port_number = static_cast<uint16_t>(bytes[length - 2] << 8 | bytes[length - 1]);
  // What follows the request is the destination's.
  pending_.erase(0, length);
  requested_ = true;
  if (type == type_ipv4)
    handle_ipv4(reinterpret_cast<const unsigned char*>(address.data()), port_number);
  else
    handle_domain(address, port_number);
}

void socks_shared::handle_ipv4(const unsigned char* address, uint16_t port_number)
{
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
  host = text;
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

void socks_shared::handle_ipv6()
{
  close();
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
