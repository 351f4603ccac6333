// libFuzzer target of the HTTP proxy's request head reader: http-parser
// through the engine's head_reader, which keeps the target whole across
// reads, and the target split into host and port once the head is
// complete. Beyond what the sanitizers catch it checks that the head reads
// the same however the bytes are cut into reads (the proxy gets them in
// whatever pieces the socket delivers), and that no more is taken as head
// than was received. The first input byte chooses where the bytes are cut.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "http/parser.h"
#include "url/parser.h"

namespace {

struct head {
  bool refused = false;
  bool complete = false;
  size_t length = 0;
  std::string method;
  std::string url;
  bool split = false;
  std::string host;
  std::string port;
  bool operator==(const head&) const = default;
};

// Reads `bytes` in reads of at most `piece` bytes, as the proxy does: it
// stops at a refusal or once the head is complete.
head read(const std::string& bytes, size_t piece)
{
  varnik::http::head_reader parser;
  head out;
  for (size_t at = 0; at < bytes.size() && !out.complete; at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    if (!parser.input(bytes.data() + at, static_cast<int32_t>(n)) || parser.failed()) {
      out.refused = true;
      return out;
    }
    out.length += parser.parsed();
    require(parser.parsed() <= n);
    out.complete = parser.headers_complete != 0;
  }
  require(out.length <= bytes.size());
  if (!out.complete)
    return out;
  out.method = parser.method;
  out.url = parser.url;
  varnik::url::parser target;
  out.split = out.method == "CONNECT" ? target.input_host(out.url) : target.input(out.url);
  out.host = target.host;
  out.port = target.port;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > 65536)
    return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const head whole = read(bytes, bytes.size() + 1);
  const head cut = read(bytes, 1 + data[0] % 64);
  // A head that completes in one read completes the same in pieces. (In
  // pieces the reader may stop earlier: at a refusal it has not read on.)
  if (whole.complete) {
    require(cut.complete);
    // Header names and values arrive in pieces when a read cuts them (the
    // proxy reads none of them); the method and the joined target do not.
    require(cut.method == whole.method && cut.url == whole.url);
    require(cut.split == whole.split && cut.host == whole.host && cut.port == whole.port);
  }
  if (whole.split)
    require(!whole.port.empty());
  return 0;
}
