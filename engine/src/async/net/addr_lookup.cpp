// The libuv side of addr: name look-up on libuv's worker threads. This unit
// must not include lwIP (see addr.h).
#include <uv.h>

#include <string>

#include "async/event.h"
#include "async/net/addr.h"
#include "log.h"

namespace varnik::async::net {

namespace {

// Lives from lookup until its completion has called the callback; it holds
// the owner so that the owner outlives the look-up.
struct lookup_record {
  uv_getaddrinfo_t request{};
  addr address;
  std::shared_ptr<object> owner;
  addr::lookup_fn callback;
};

error lookup_error(int status)
{
  return status == 0 ? error::ok() : error::fail("lookup " + std::to_string(status));
}

// Takes the first answer only; an answer of another family is a failure.
int take_first_answer(addr& address, const addrinfo* answer)
{
  char text[INET6_ADDRSTRLEN] = {};
  if (answer->ai_family == AF_INET6) {
    uv_ip6_name(reinterpret_cast<const sockaddr_in6*>(answer->ai_addr), text, sizeof text);
    address.family = addr::family_ipv6;
  } else if (answer->ai_family == AF_INET) {
    uv_ip4_name(reinterpret_cast<const sockaddr_in*>(answer->ai_addr), text, sizeof text);
    address.family = addr::family_ipv4;
  } else {
    return -2;
  }
  address.ip = text;
  return 0;
}

void finish(lookup_record* record, int status)
{
  guard("lookup callback",
        [&] { record->callback(record->address, record->owner.get(), lookup_error(status)); });
  delete record;
}

void on_getaddrinfo_s(uv_getaddrinfo_t* request, int status, addrinfo* answers)
{
  auto* record = static_cast<lookup_record*>(request->data);
  if (status == 0)
    status = answers ? take_first_answer(record->address, answers) : -2;
  uv_freeaddrinfo(answers);
  finish(record, status);
}

}  // namespace

void addr::lookup(const std::shared_ptr<event>& evt, const std::string& host,
                  const std::string& port, std::shared_ptr<object> owner, lookup_fn cb)
{
  auto* record = new lookup_record{.request = {},
                                   .address = addr(host, port, host),
                                   .owner = std::move(owner),
                                   .callback = std::move(cb)};
  record->request.data = record;
  if (is_ipv4(host) || is_ipv6(host)) {
    finish(record, 0);
    return;
  }
  const int started = uv_getaddrinfo(evt->base(), &record->request, on_getaddrinfo_s, host.c_str(),
                                     port.empty() ? nullptr : port.c_str(), nullptr);
  // A request that cannot start is reported at once rather than left
  // without an answer (which would keep the owner alive for good).
  if (started != 0)
    finish(record, started);
}

}  // namespace varnik::async::net
