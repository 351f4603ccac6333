/*
 * Parses a SOCKS5 client's greeting and request from a buffer that may still be growing. Nothing
 * is kept between calls: each starts at the first byte again, so the caller repeats it with more
 * bytes while the message is incomplete, and removes the reported length afterwards.
 */
#include "async/net/proxy/socks_request.h"

#include <cstdio>

namespace varnik::async::net {

namespace {

constexpr unsigned char command_connect = 1;
constexpr unsigned char type_ipv4 = 1;
constexpr unsigned char type_domain = 3;

}  // namespace

size_t socks5_greeting_length(std::string_view bytes)
{
  if (bytes.size() < 2)
    return 0;
  const size_t length = 2 + static_cast<unsigned char>(bytes[1]);
  return bytes.size() < length ? 0 : length;
}

socks5_request read_socks5_request(std::string_view bytes)
{
  using result = socks5_request::result;
  socks5_request out;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t have = bytes.size();
  // The command is judged from two bytes on, so a refusal need not wait for the address.
  if (have >= 2 && b[1] != command_connect) {
    out.read = result::refused;
    return out;
  }
  if (have < 4)
    return out;
  const unsigned char type = b[3];
  // IPv6 destinations (type 4) are not served; nor is an unknown type.
  if (type != type_ipv4 && type != type_domain) {
    out.read = result::refused;
    return out;
  }
  // The address and the port, once the whole request is here.
  const size_t address_at = type == type_ipv4 ? 4 : 5;
  if (type == type_domain && have < 5)
    return out;
  const size_t address_length = type == type_ipv4 ? 4 : b[4];
  // An 11-byte name gives 5 + 11 + 2 = 18; an IPv4 request is 10.
  const size_t length = address_at + address_length + 2;
  if (have < length)
    return out;
  out.length = length;
  // The port is big-endian: 0x01 0xBB gives 443.
  out.port = static_cast<uint16_t>(b[length - 2] << 8 | b[length - 1]);
  if (type == type_ipv4) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[4], b[5], b[6], b[7]);
    out.host = text;
    out.read = result::ipv4;
  } else {
    out.host.assign(bytes.substr(address_at, address_length));
    out.read = result::domain;
  }
  return out;
}

}  // namespace varnik::async::net
