// Port numbers of the in-stack endpoints, which address values carry as
// decimal texts.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace varnik::async::net::tunnel {

// Reads the whole text as a decimal port (0 to 65535); false otherwise.
inline bool parse_port(const std::string& text, uint16_t& port)
{
  const char* end = text.data() + text.size();
  auto [last, ec] = std::from_chars(text.data(), end, port);
  return ec == std::errc() && last == end && !text.empty();
}

}  // namespace varnik::async::net::tunnel
