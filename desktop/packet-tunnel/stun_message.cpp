/*
 * Builds and reads STUN Binding messages byte by byte in network order, independent of the host's
 * byte order. Requests and answers share one header builder and one header check. Reading checks
 * the header first and then walks the attributes, comparing each length with the bytes at hand
 * before using it. XORing twice with the same mask restores the value, so the answer's builder and
 * its reader share one mask function.
 */
#include "stun_message.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <random>

namespace packet_tunnel {
namespace {

constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::size_t kHeaderSize = 20;

// Does no bounds check: callers make sure that at + 1 is inside the view. The unsigned casts
// matter because plain char may be signed, and a byte such as 0x80 would then spread its sign over
// the upper bits.
std::uint16_t read16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

void put16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value >> 8));
  bytes.push_back(static_cast<char>(value & 0xff));
}

// The length counts only what follows the 20 header bytes: 0 for a bare request, 12 for an answer
// with one IPv4 address (4 bytes of attribute header and 8 of value).
std::string header(std::uint16_t type, std::uint16_t length, const TransactionId& id) {
  std::string bytes;
  put16(bytes, type);
  put16(bytes, length);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((kMagicCookie >> shift) & 0xff));
  bytes.append(reinterpret_cast<const char*>(id.data()), id.size());
  return bytes;
}

// The 16 bytes an address is XORed with: the cookie, then the transaction.
std::array<std::uint8_t, 16> xorMask(const TransactionId& id) {
  std::array<std::uint8_t, 16> mask{};
  // Most significant byte first: 0x21, 0x12, 0xA4, 0x42.
  for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(kMagicCookie >> (24 - 8 * i));
  std::memcpy(mask.data() + 4, id.data(), id.size());
  return mask;
}

std::optional<StunAddress> readAddress(std::string_view value, bool xored, const TransactionId& id) {
  // The smallest value is the IPv4 one: an unused byte, the family, two port bytes and four
  // address bytes. IPv6 needs 20, which is checked once the family is known.
  if (value.size() < 8) return std::nullopt;
  const std::uint8_t family = static_cast<std::uint8_t>(value[1]);
  const std::size_t length = family == 0x01 ? 4 : family == 0x02 ? 16 : 0;
  if (length == 0 || value.size() < 4 + length) return std::nullopt;
  const auto mask = xorMask(id);
  StunAddress address;
  address.ipv6 = family == 0x02;
  address.port = read16(value, 2);
  // Only the upper half of the cookie, 0x2112, masks the port: 0x3326 on the wire becomes 0x1234.
  if (xored) address.port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
  std::uint8_t raw[16];
  for (std::size_t i = 0; i < length; ++i) raw[i] = static_cast<std::uint8_t>(value[4 + i]) ^ (xored ? mask[i] : 0);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, raw, text, sizeof text);
  address.ip = text;
  return address;
}

// The size test must stay first, because the reads after it are unchecked. The declared length has
// to match exactly, so both cut-off messages and trailing bytes are refused.
bool hasHeader(std::string_view message, std::uint16_t type) {
  return message.size() >= kHeaderSize && read16(message, 0) == type &&
         read16(message, 2) + kHeaderSize == message.size() && read16(message, 4) == (kMagicCookie >> 16) &&
         read16(message, 6) == (kMagicCookie & 0xffff);
}

}  // namespace

TransactionId randomTransactionId() {
  std::random_device random;
  std::uniform_int_distribution<int> byte(0, 255);
  TransactionId id{};
  for (auto& b : id) b = static_cast<std::uint8_t>(byte(random));
  return id;
}

std::string buildBindingRequest(const TransactionId& id) { return header(kBindingRequest, 0, id); }

std::optional<StunAddress> parseBindingResponse(std::string_view message, const TransactionId& id) {
  if (!hasHeader(message, kBindingSuccess) || std::memcmp(message.data() + 8, id.data(), id.size()) != 0)
    return std::nullopt;
  // A fallback only: the walk goes on after finding it, since an XOR-mapped address may still
  // follow and wins.
  std::optional<StunAddress> plain;
  for (std::size_t at = kHeaderSize; at + 4 <= message.size();) {
    const std::uint16_t type = read16(message, at);
    const std::size_t length = read16(message, at + 2);
    // An attribute that overruns the message voids the whole answer, including a plain address
    // found earlier.
    if (at + 4 + length > message.size()) return std::nullopt;
    const std::string_view value = message.substr(at + 4, length);
    if (type == kXorMappedAddress) return readAddress(value, true, id);
    if (type == kMappedAddress && !plain) plain = readAddress(value, false, id);
    // The length field leaves out the padding to a multiple of four: a 5-byte value occupies 8, so
    // the walk advances by 12.
    at += 4 + ((length + 3) & ~std::size_t{3});
  }
  return plain;
}

std::optional<TransactionId> bindingRequestId(std::string_view message) {
  if (!hasHeader(message, kBindingRequest)) return std::nullopt;
  TransactionId id{};
  std::memcpy(id.data(), message.data() + 8, id.size());
  return id;
}

std::string buildBindingResponse(const TransactionId& id, const sockaddr_storage& mapped) {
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
    // The address already lies in network order and is masked as it stands, while the port is
    // converted to a host value because put16 writes the high byte itself.
    raw = reinterpret_cast<const std::uint8_t*>(&in4.sin_addr.s_addr);
  }
  const std::size_t length = ipv6 ? 16 : 4;
  const auto mask = xorMask(id);
  std::string value;
  value.push_back(0);
  value.push_back(ipv6 ? 0x02 : 0x01);
  put16(value, port ^ static_cast<std::uint16_t>(kMagicCookie >> 16));
  for (std::size_t i = 0; i < length; ++i) value.push_back(static_cast<char>(raw[i] ^ mask[i]));
  std::string message = header(kBindingSuccess, static_cast<std::uint16_t>(4 + value.size()), id);
  put16(message, kXorMappedAddress);
  put16(message, static_cast<std::uint16_t>(value.size()));
  return message + value;
}

}  // namespace packet_tunnel
