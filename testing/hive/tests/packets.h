// Crafted IP packets for the reflector tests, and an independent check of
// their checksums.
#pragma once

#include <cstdint>
#include <string>

namespace hive::test {

inline const std::string v4_a("\x0a\x00\x00\x02", 4);  // 10.0.0.2, the client
inline const std::string v4_b("\x0a\x00\x00\x01", 4);  // 10.0.0.1, the far end
inline const std::string v6_a("\xfd\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02", 16);
inline const std::string v6_b("\xfd\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16);

inline std::string be16(unsigned value) {
  return std::string{static_cast<char>(value >> 8 & 0xff), static_cast<char>(value & 0xff)};
}

inline unsigned get16(const std::string& p, std::size_t at) {
  return static_cast<unsigned>(static_cast<std::uint8_t>(p[at]) << 8 | static_cast<std::uint8_t>(p[at + 1]));
}

// Ones' complement sum folded to 16 bits; a part with a correct checksum sums
// to 0xffff.
inline unsigned folded_sum(const std::string& data, unsigned sum = 0) {
  for (std::size_t i = 0; i < data.size(); i += 2) {
    sum += static_cast<unsigned>(static_cast<std::uint8_t>(data[i]) << 8);
    if (i + 1 < data.size()) sum += static_cast<std::uint8_t>(data[i + 1]);
  }
  while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
  return sum;
}

// Checksum fields are left 0 here; the tests check the reflector fills them.
inline std::string ipv4(std::uint8_t protocol, const std::string& payload) {
  return std::string("\x45\x00", 2) + be16(20 + payload.size()) + std::string("\x12\x34\x00\x00\x40", 5) +
         static_cast<char>(protocol) + std::string(2, '\0') + v4_a + v4_b + payload;
}

inline std::string ipv6(std::uint8_t next, const std::string& payload) {
  return std::string("\x60\x00\x00\x00", 4) + be16(payload.size()) + static_cast<char>(next) + '\x40' + v6_a + v6_b +
         payload;
}

inline std::string udp(unsigned source, unsigned destination, const std::string& data) {
  return be16(source) + be16(destination) + be16(8 + data.size()) + be16(0) + data;
}

inline std::string icmp_echo(std::uint8_t type, const std::string& data) {
  return std::string{static_cast<char>(type), '\0'} + be16(0) + be16(0x4242) + be16(7) + data;
}

}  // namespace hive::test
