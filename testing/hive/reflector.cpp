/*
 * Answers an IP packet by editing a copy of it into its own reply. The IP version picks an IPv4 or
 * IPv6 path, which checks the lengths, swaps the addresses and hands the rest to a shared
 * transport step for UDP and echo requests. That step relies on the length checks made before it,
 * and its refusal discards the half-edited copy. No state is kept between packets.
 */
#include "reflector.h"

#include <algorithm>

namespace hive {

namespace {

constexpr std::uint8_t proto_icmp = 1;
constexpr std::uint8_t proto_udp = 17;
constexpr std::uint8_t proto_icmpv6 = 58;
constexpr std::uint8_t icmp_echo_request = 8;
constexpr std::uint8_t icmp_echo_reply = 0;
constexpr std::uint8_t icmpv6_echo_request = 128;
constexpr std::uint8_t icmpv6_echo_reply = 129;
constexpr std::uint8_t reply_hop_limit = 64;
constexpr std::size_t ipv4_min_header = 20;
constexpr std::size_t ipv6_header = 40;
constexpr std::size_t udp_header = 8;
constexpr std::size_t icmp_header = 8;

// The cast keeps a byte such as 0x80 from being sign-extended where char is signed, which would
// spoil the shifts in get16. The index is not checked here.
std::uint8_t byte_at(const std::string& p, std::size_t at) { return static_cast<std::uint8_t>(p[at]); }

std::uint16_t get16(const std::string& p, std::size_t at) {
  return static_cast<std::uint16_t>(byte_at(p, at) << 8 | byte_at(p, at + 1));
}

void put16(std::string& p, std::size_t at, std::uint16_t value) {
  p[at] = static_cast<char>(value >> 8);
  p[at + 1] = static_cast<char>(value & 0xff);
}

void swap_ranges_in(std::string& p, std::size_t a, std::size_t b, std::size_t size) {
  std::swap_ranges(p.begin() + static_cast<std::ptrdiff_t>(a), p.begin() + static_cast<std::ptrdiff_t>(a + size),
                   p.begin() + static_cast<std::ptrdiff_t>(b));
}

// Adds big-endian 16-bit words and leaves the carries in the upper half for internet_checksum to
// fold. An odd last byte counts as the high half of a word: 01 02 03 gives 0x0102 + 0x0300 =
// 0x0402.
std::uint32_t add_words(std::string_view data, std::uint32_t sum) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i]) << 8 | static_cast<std::uint8_t>(data[i + 1]));
  }
  if (data.size() % 2 != 0) sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(data.back()) << 8);
  return sum;
}

// The pseudo-header sum of UDP and ICMPv6: both addresses, protocol, length.
std::uint32_t pseudo_header_sum(const std::string& p, std::size_t addresses, std::size_t address_bytes,
                                std::uint8_t protocol, std::size_t length) {
  std::uint32_t sum = add_words(std::string_view(p).substr(addresses, 2 * address_bytes), 0);
  return sum + protocol + static_cast<std::uint32_t>(length >> 16) + static_cast<std::uint32_t>(length & 0xffff);
}

// Turns the transport part at `at` around; false when it is not one we answer.
bool reflect_transport(std::string& p, std::size_t at, std::uint8_t protocol, bool v6, std::size_t addresses,
                       std::size_t address_bytes) {
  std::size_t length = p.size() - at;
  // A view into p, not a copy, so the checksums below see the edits made through put16; p must not
  // be resized while it is in use.
  std::string_view segment = std::string_view(p).substr(at);
  if (protocol == proto_udp) {
    if (length < udp_header || get16(p, at + 4) != length) return false;
    swap_ranges_in(p, at, at + 2, 2);
    // The checksum field lies inside the summed bytes, so it has to be zero while the sum is
    // taken.
    put16(p, at + 6, 0);
    std::uint16_t sum = internet_checksum(segment, pseudo_header_sum(p, addresses, address_bytes, protocol, length));
    put16(p, at + 6, sum == 0 ? 0xffff : sum);  // 0 would mean "no checksum"
    return true;
  }
  std::uint8_t request = v6 ? icmpv6_echo_request : icmp_echo_request;
  if (protocol != (v6 ? proto_icmpv6 : proto_icmp) || length < icmp_header || byte_at(p, at) != request ||
      byte_at(p, at + 1) != 0) {
    return false;
  }
  p[at] = static_cast<char>(v6 ? icmpv6_echo_reply : icmp_echo_reply);
  put16(p, at + 2, 0);
  // ICMPv6 covers the pseudo header, ICMP for IPv4 does not.
  std::uint32_t start = v6 ? pseudo_header_sum(p, addresses, address_bytes, protocol, length) : 0;
  put16(p, at + 2, internet_checksum(segment, start));
  return true;
}

std::optional<std::string> reflect_ipv4(std::string p) {
  // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and larger
  // values mean options, which stay in the reply.
  std::size_t header = static_cast<std::size_t>(byte_at(p, 0) & 0x0f) * 4;
  if (header < ipv4_min_header || p.size() < header || get16(p, 2) != p.size()) return std::nullopt;
  // Fragments carry no complete transport header to turn around.
  if ((get16(p, 6) & 0x3fff) != 0) return std::nullopt;
  swap_ranges_in(p, 12, 16, 4);
  if (!reflect_transport(p, header, byte_at(p, 9), false, 12, 4)) return std::nullopt;
  p[8] = static_cast<char>(reply_hop_limit);
  put16(p, 10, 0);
  put16(p, 10, internet_checksum(std::string_view(p).substr(0, header)));
  return p;
}

std::optional<std::string> reflect_ipv6(std::string p) {
  // The size test comes first, since the subtraction would wrap around on a shorter packet.
  if (p.size() < ipv6_header || get16(p, 4) != p.size() - ipv6_header) return std::nullopt;
  swap_ranges_in(p, 8, 24, 16);
  // Extension headers are not followed: the reflector answers only packets
  // whose next header is the transport itself.
  if (!reflect_transport(p, ipv6_header, byte_at(p, 6), true, 8, 16)) return std::nullopt;
  // IPv6 has no header checksum and the pseudo header leaves the hop limit out, so nothing has to
  // be computed again.
  p[7] = static_cast<char>(reply_hop_limit);
  return p;
}

}  // namespace

std::uint16_t internet_checksum(std::string_view data, std::uint32_t sum) {
  // One fold may carry again, hence the loop: 0x2fffe becomes 0x10000, then 1, and the result is
  // 0xfffe.
  sum = add_words(data, sum);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xffff);
}

std::optional<std::string> reflect_packet(std::string_view packet) {
  if (packet.empty()) return std::nullopt;
  switch (static_cast<std::uint8_t>(packet[0]) >> 4) {
    case 4:
      return reflect_ipv4(std::string(packet));
    case 6:
      return reflect_ipv6(std::string(packet));
    default:
      return std::nullopt;
  }
}

}  // namespace hive
