// The bounds of what programs of the machine and the network can make the
// engine hold, in one place.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnik::async::net::limits {

// The longest host name in text form: a DNS name encodes in at most 255
// bytes, its labels with their length bytes and the final zero byte, which
// is the dotted text plus two. A longer "name" names nothing and is refused
// wherever one comes in (proxy requests, DNS messages, tunnel heads).
inline constexpr size_t max_name_length = 253;

inline bool name_fits(std::string_view name)
{
  return name.size() <= max_name_length;
}

}  // namespace varnik::async::net::limits
