// libFuzzer target of hive's reader of the request head that opens every
// stream, and of the "host:port" texts in it. Beyond
// what the sanitizers catch it checks that a complete head reads the same
// from its bytes alone, that a head is complete only once its last byte is
// there, and that nothing larger than the limit is taken.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const hive::head_parse parsed = hive::parse_head(bytes);
  if (parsed.status == hive::head_status::complete) {
    require(parsed.consumed > 0 && parsed.consumed <= bytes.size() && parsed.consumed <= hive::max_head_size);
    const hive::head_parse alone = hive::parse_head(bytes.substr(0, parsed.consumed));
    require(alone.status == hive::head_status::complete && alone.consumed == parsed.consumed);
    require(alone.head.method == parsed.head.method && alone.head.path == parsed.head.path &&
            alone.head.query == parsed.head.query && alone.head.headers == parsed.head.headers);
    require(hive::parse_head(bytes.substr(0, parsed.consumed - 1)).status != hive::head_status::complete);
    if (const auto host = parsed.head.header("Host")) hive::parse_host_port(*host);
  }
  if (const auto host_port = hive::parse_host_port(bytes)) require(host_port->port != 0);
  return 0;
}
