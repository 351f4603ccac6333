// The engine's address value: an IP address with family, text form and port
// text, optionally the host name it came from, and the same address in the
// user-space stack's binary form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "object.h"

// lwIP's address type. Its definition stays in the lwIP translation units
// (addr.cpp), because lwIP's headers and libuv's cannot meet in one unit.
struct ip_addr;

namespace varnik::async {
class event;
}

namespace varnik::async::net {

class addr : public object {
public:
  static constexpr int32_t family_ipv4 = 4;
  static constexpr int32_t family_ipv6 = 6;
  // Not (yet) a parsed IP literal: a host name, or nothing.
  static constexpr int32_t family_none = 46;

  using lookup_fn = std::function<void(addr, object* owner, error)>;

  explicit addr(uint64_t id = 0);
  // An IPv4 address as lwIP stores it (network byte order).
  explicit addr(uint32_t ipv4);
  explicit addr(const std::string& text);
  addr(const std::string& text, const std::string& port);
  addr(const std::string& text, const std::string& port, const std::string& host);
  addr(const ip_addr* stack, const std::string& port);
  addr(const addr&) = default;
  addr& operator=(const addr&) = default;

  // Parses a literal (case ignored) into the stack address and its text
  // form; anything else leaves the family at family_none.
  void init(const std::string& text);
  void init(const ip_addr* stack);

  // Literal tests, decided by the system's address parser (inet_pton): a
  // host name made only of hexadecimal letters ("cafe") is not an address.
  // is_ipv6 ignores a zone suffix ("%en0").
  static bool is_ipv4(const std::string& text);
  static bool is_ipv6(const std::string& text);
  // True for exactly "53" and "5353".
  static bool is_dns(const std::string& port);

  // Resolves `host` on libuv's worker threads and reports on the loop thread
  // (a literal, or a look-up that cannot start, reports before returning).
  // The owner is kept alive until the callback has run.
  static void lookup(const std::shared_ptr<event>& evt, const std::string& host,
                     const std::string& port, std::shared_ptr<object> owner, lookup_fn cb);

  int32_t family = family_none;
  std::string ip;
  std::string port;
  std::string host;

  const ip_addr* stack() const { return reinterpret_cast<const ip_addr*>(stack_); }
  ip_addr* stack() { return reinterpret_cast<ip_addr*>(stack_); }

private:
  // Room for lwIP's dual-stack ip_addr_t (checked in addr.cpp), zero when new.
  alignas(4) unsigned char stack_[24] = {};
};

}  // namespace varnik::async::net
