// Socket addresses from and to the texts hive's flags and heads use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/socket.h>

namespace hive {

struct socket_address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// An IPv4 or IPv6 literal with a port; nullopt for anything else (no look-up).
std::optional<socket_address> numeric_address(const std::string& host, std::uint16_t port);

// "a.b.c.d:port" or "[v6]:port".
std::string address_text(const socket_address& address);

// The port of a bound or connected address.
std::uint16_t address_port(const socket_address& address);

}  // namespace hive
