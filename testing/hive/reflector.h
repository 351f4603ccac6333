// The direct packet session's far end: hive answers IP packets itself, as a
// layer-3 reflector, so tests need no routing behind the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hive {

// The answer to one IPv4 or IPv6 packet: an ICMP or ICMPv6 echo request comes
// back as an echo reply, a UDP datagram comes back with the same payload;
// both with source and destination (addresses, and ports for UDP) swapped and
// every checksum computed anew. nullopt for anything else, including packets
// whose lengths do not add up.
std::optional<std::string> reflect_packet(std::string_view packet);

// The Internet checksum (ones' complement of the ones' complement sum) over
// `data`, starting from the partial sum `sum` (for pseudo headers).
std::uint16_t internet_checksum(std::string_view data, std::uint32_t sum = 0);

}  // namespace hive
