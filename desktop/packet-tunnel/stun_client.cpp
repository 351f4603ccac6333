/*
 * Resolves a STUN server, sends it a binding request over an unconnected UDP socket and waits for
 * the answer that carries the same transaction. Attempts repeat the same request bytes, so a late
 * answer to an earlier send still counts. Look-up, socket, send and timeout failures come back as
 * the text side of the variant.
 */
#include "stun_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace packet_tunnel {
namespace {

// The server's address of the preferred family, else its first address.
const addrinfo* pick(const addrinfo* list, bool preferIPv6) {
  for (const addrinfo* entry = list; entry; entry = entry->ai_next)
    if (entry->ai_family == (preferIPv6 ? AF_INET6 : AF_INET)) return entry;
  return list;
}

// Closes the query's socket however the query ends.
struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::variant<StunAddress, std::string> StunClient::query(const std::string& server, const std::string& port,
                                                         bool preferIPv6) const {
  if (server.empty() || port.empty()) return std::string("stun query: no server or port given");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int failed = ::getaddrinfo(server.c_str(), port.c_str(), &hints, &found); failed != 0)
    return "stun lookup " + server + ": " + ::gai_strerror(failed);
  // Frees the list on each return below. The target points into it, so the list has to live until
  // the last sendto.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  const addrinfo* target = pick(found, preferIPv6);
  const Socket socket{::socket(target->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  const int fd = socket.fd;
  if (fd < 0) return std::string("stun socket: ") + std::strerror(errno);
  const TransactionId id = randomTransactionId();
  const std::string request = buildBindingRequest(id);
  char buffer[1500];
  for (int attempt = 0; attempt < options_.attempts; ++attempt) {
    if (::sendto(fd, request.data(), request.size(), 0, target->ai_addr, target->ai_addrlen) < 0)
      return std::string("stun send: ") + std::strerror(errno);
    const auto deadline = std::chrono::steady_clock::now() + options_.attemptTimeout;
    pollfd wait{fd, POLLIN, 0};
    for (;;) {
      // Recomputed after each datagram, so unrelated traffic cannot stretch an attempt: with a
      // 1000 ms timeout and a stray datagram after 300 ms, the next poll waits about 700 ms at
      // most.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // An empty datagram or a failed recv goes back to the poll, still under the same deadline.
      if (n <= 0) continue;
      // Datagrams of other transactions are skipped.
      if (auto address = parseBindingResponse(std::string_view(buffer, static_cast<std::size_t>(n)), id))
        return *address;
    }
  }
  return "stun query " + server + ":" + port + ": timeout";
}

}  // namespace packet_tunnel
