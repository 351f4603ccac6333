// libFuzzer target of the DNS message reader. Beyond what the sanitizers
// catch (reads past the message, overflows, undefined behaviour), it checks
// what every caller relies on, whatever the bytes: a known result code, the
// message id, names no longer than a DNS name, answer kinds that match their
// addresses, and the same result for the same bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "async/net/dns/dns.h"
#include "fuzz_check.h"

namespace {

using varnik::async::net::addr;
using varnik::async::net::dns;
using varnik::async::net::dns_answer;

bool name_fits(const std::string& name)
{
  return name.size() <= 253;
}

void check_answer(const dns_answer& a)
{
  require(name_fits(a.name));
  switch (a.kind) {
  case dns_answer::kind_cname:
    require(a.address.ip.empty() && name_fits(a.address.host));
    break;
  case dns_answer::kind_a:
    require(a.address.family == addr::family_ipv4);
    break;
  case dns_answer::kind_aaaa:
    require(a.address.family == addr::family_ipv6);
    break;
  default:
    require(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 65535)
    return 0;  // the engine never reads a larger datagram
  const auto length = static_cast<int32_t>(size);
  dns message;
  const int code = message._parse(data, length);
  require(code == dns::ok || code == dns::not_query || code == dns::malformed);
  if (size >= 2) {
    uint16_t id;
    std::memcpy(&id, data, sizeof id);
    require(message.id == id);
  }
  for (const auto& q : message.queries)
    require(name_fits(q.name));
  for (const auto& a : message.answers)
    check_answer(a);

  dns again;
  require(again._parse(data, length) == code);
  require(again.queries.size() == message.queries.size());
  require(again.answers.size() == message.answers.size());
  return 0;
}
