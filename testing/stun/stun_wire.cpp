/*
 * Parses and builds the STUN messages that the responder needs, as byte strings in network order.
 * bindingRequestId() checks a datagram and extracts its transaction ID, which
 * buildBindingResponse() puts into a reply with one address attribute; asIpv6() can widen the
 * address beforehand. No state is kept between calls.
 */
#include "stun_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace stun_test {
namespace {

constexpr std::uint16_t bindingRequest = 0x0001;
constexpr std::uint16_t bindingSuccess = 0x0101;
constexpr std::uint16_t mappedAddress = 0x0001;
constexpr std::uint16_t xorMappedAddress = 0x0020;
constexpr std::uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
constexpr std::size_t headerSize = 20;

std::uint16_t read16(std::string_view bytes, std::size_t at) {
  // The casts keep a char of 0x80 or more from sign-extending into the high byte.
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

void put16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value >> 8));
  bytes.push_back(static_cast<char>(value & 0xff));
}

}  // namespace

std::optional<TransactionId> bindingRequestId(std::string_view message) {
  // The size test comes first because the reads after it rely on a full header. The length field
  // leaves out the header, so a request without attributes carries 0 and needs 20 bytes.
  if (message.size() < headerSize || read16(message, 0) != bindingRequest ||
      read16(message, 2) + headerSize > message.size() || std::memcmp(message.data() + 4, cookie, 4) != 0)
    return std::nullopt;
  TransactionId id{};
  std::memcpy(id.data(), message.data() + 8, id.size());
  return id;
}

std::string buildBindingResponse(const TransactionId& id, const sockaddr_storage& mapped, AddressAttribute attribute) {
  const bool ipv6 = mapped.ss_family == AF_INET6;
  std::uint16_t port = 0;
  const std::uint8_t* raw = nullptr;
  if (ipv6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(mapped);
    port = ntohs(in6.sin6_port);
    raw = in6.sin6_addr.s6_addr;
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(mapped);
    port = ntohs(in4.sin_port);
    raw = reinterpret_cast<const std::uint8_t*>(&in4.sin_addr.s_addr);
  }
  const bool xored = attribute == AddressAttribute::xorMapped;
  // The mask: the cookie, then the transaction (only IPv6 reaches past the cookie).
  std::uint8_t mask[16];
  std::memcpy(mask, cookie, 4);
  std::memcpy(mask + 4, id.data(), id.size());

  std::string value;
  value.push_back(0);
  value.push_back(ipv6 ? 0x02 : 0x01);
  // The port is masked with the cookie's first two bytes: port 9 becomes 0x211B.
  put16(value, xored ? static_cast<std::uint16_t>(port ^ 0x2112) : port);
  for (std::size_t i = 0; i < (ipv6 ? 16u : 4u); ++i)
    value.push_back(static_cast<char>(xored ? raw[i] ^ mask[i] : raw[i]));

  std::string message;
  put16(message, bindingSuccess);
  // Counts the attribute's 4-byte header and its value: 4 + 8 = 12 for IPv4, 4 + 20 = 24 for IPv6.
  put16(message, static_cast<std::uint16_t>(4 + value.size()));
  message.append(reinterpret_cast<const char*>(cookie), 4);
  message.append(reinterpret_cast<const char*>(id.data()), id.size());
  put16(message, xored ? xorMappedAddress : mappedAddress);
  put16(message, static_cast<std::uint16_t>(value.size()));
  return message + value;
}

sockaddr_storage asIpv6(const sockaddr_storage& address) {
  if (address.ss_family != AF_INET) return address;
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
  sockaddr_storage wide{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(wide);
  in6.sin6_family = AF_INET6;
  // Copied without conversion, as both fields are in network order.
  in6.sin6_port = in4.sin_port;
  in6.sin6_addr.s6_addr[10] = 0xff;
  in6.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(in6.sin6_addr.s6_addr + 12, &in4.sin_addr.s_addr, 4);
  return wide;
}

}  // namespace stun_test
