// The request head that opens every stream to hive: one HTTP/1.1-style request
// line, header lines, and an empty line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hive {

// A head larger than this is refused: no client sends one, and without a limit
// a peer could make hive buffer without end while it waits for the empty line.
inline constexpr std::size_t max_head_size = 16384;

struct request_head {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the text after '?', empty when there is none
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order

  // The value of the first header with this name (compared without case), or
  // nullopt when the head has no such header.
  std::optional<std::string> header(std::string_view name) const;
};

enum class head_status { incomplete, complete, bad };

struct head_parse {
  head_status status = head_status::incomplete;
  request_head head;
  std::size_t consumed = 0;  // bytes of the head, empty line included (complete only)
  std::string error;         // what was wrong (bad only)
};

// Parses the head at the start of `bytes`; whatever follows the empty line is
// stream data and is left to the caller.
head_parse parse_head(std::string_view bytes);

struct host_port {
  std::string host;  // without brackets
  std::uint16_t port = 0;
};

// Splits "host:port" or "[v6 address]:port"; nullopt when either part is
// missing or the port is not a number from 1 (0 with `allow_zero`, a
// listener's "any free port") to 65535.
std::optional<host_port> parse_host_port(std::string_view text, bool allow_zero = false);

bool iequals(std::string_view a, std::string_view b);

}  // namespace hive
