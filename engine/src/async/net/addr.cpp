// The lwIP side of addr: the stack address and its text forms. This unit
// must not include libuv (see addr.h).
#include "async/net/addr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "lwip/ip_addr.h"

namespace varnik::async::net {

static_assert(sizeof(ip_addr_t) <= 24 && alignof(ip_addr_t) <= 4,
              "addr's stack storage must hold lwIP's ip_addr_t");

addr::addr(uint64_t id) : object(id, false) {}

addr::addr(uint32_t ipv4) : object(0, false)
{
  ip_addr_t* s = stack();
  ip_addr_set_ip4_u32_val(*s, ipv4);
  IP_SET_TYPE_VAL(*s, IPADDR_TYPE_V4);
  char text[IPADDR_STRLEN_MAX];
  ip = ipaddr_ntoa_r(s, text, sizeof text) ? text : "";
  family = family_ipv4;
}

addr::addr(const std::string& text) : object(0, false)
{
  init(text);
}

addr::addr(const std::string& text, const std::string& port) : object(0, false), port(port)
{
  init(text);
}

addr::addr(const std::string& text, const std::string& port, const std::string& host)
    : object(0, false), port(port), host(host)
{
  init(text);
}

addr::addr(const ip_addr* stack, const std::string& port) : object(0, false), port(port)
{
  init(stack);
}

void addr::init(const std::string& text)
{
  family = family_none;
  if (text.empty())
    return;
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  int32_t parsed;
  if (is_ipv4(upper))
    parsed = family_ipv4;
  else if (is_ipv6(upper))
    parsed = family_ipv6;
  else
    return;
  ipaddr_aton(upper.c_str(), stack());
  // The reentrant form: lwIP's plain ipaddr_ntoa shares one static buffer.
  char buffer[IPADDR_STRLEN_MAX];
  ip = ipaddr_ntoa_r(stack(), buffer, sizeof buffer) ? buffer : "";
  family = parsed;
}

void addr::init(const ip_addr* source)
{
  std::memcpy(stack(), source, sizeof(ip_addr_t));
  char buffer[IPADDR_STRLEN_MAX];
  const char* text = ipaddr_ntoa_r(stack(), buffer, sizeof buffer);
  // The stack's dotted quad parses back to the very same address, so it
  // is taken as it is; the stack hears of every datagram this way.
  if (text && IP_IS_V4(source)) {
    ip = text;
    family = family_ipv4;
    return;
  }
  init(text ? std::string(text) : std::string());
}

bool addr::is_ipv4(const std::string& text)
{
  in_addr out{};
  return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

bool addr::is_ipv6(const std::string& text)
{
  in6_addr out{};
  return inet_pton(AF_INET6, text.substr(0, text.find('%')).c_str(), &out) == 1;
}

bool addr::is_dns(const std::string& port)
{
  return port == "53" || port == "5353";
}

}  // namespace varnik::async::net
