// libFuzzer target of the SOCKS5 proxy's readers of the greeting and the
// CONNECT request. Beyond what the sanitizers catch it checks that a
// greeting or request is complete only once its last byte is there, reads
// the same with or without the bytes that follow it (the destination's), and
// gives a host of the right form: a dotted quad, or exactly the name's bytes.
#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "async/net/proxy/socks_request.h"
#include "fuzz_check.h"

namespace {

using varnik::async::net::read_socks5_request;
using varnik::async::net::socks5_greeting_length;
using varnik::async::net::socks5_request;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t greeting = socks5_greeting_length(bytes);
  if (greeting == 0)
    return 0;
  require(greeting <= bytes.size() && greeting == 2 + static_cast<unsigned char>(bytes[1]));
  require(socks5_greeting_length(bytes.substr(0, greeting - 1)) == 0);

  const std::string_view rest = bytes.substr(greeting);
  const socks5_request request = read_socks5_request(rest);
  using result = socks5_request::result;
  if (request.read != result::ipv4 && request.read != result::domain)
    return 0;
  require(request.length >= 7 && request.length <= rest.size());
  require(read_socks5_request(rest.substr(0, request.length - 1)).read == result::incomplete);
  const socks5_request alone = read_socks5_request(rest.substr(0, request.length));
  require(alone.read == request.read && alone.length == request.length &&
          alone.host == request.host && alone.port == request.port);
  if (request.read == result::ipv4) {
    unsigned char address[4];
    require(request.length == 10 && inet_pton(AF_INET, request.host.c_str(), address) == 1);
  } else {
    require(request.host.size() == request.length - 7);
  }
  return 0;
}
