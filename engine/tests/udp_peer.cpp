/*
 * Runs a blocking loopback server on its own thread, which passes each datagram through the answer
 * function and sends back a non-empty result. The constructor binds before the thread starts, so
 * port_ and failure_ are settled by then.
 */
#include "udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_peers {

udp_peer::udp_peer(const std::string& ip, uint16_t port, answer_fn answer)
{
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    failure_ = "udp_peer bind " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
  socklen_t length = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this, answer = std::move(answer)] {
    char buffer[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Waits at most 50 ms, so that the loop notices stop_ even when no datagram arrives.
      if (::poll(&p, 1, 50) != 1)
        continue;
      sockaddr_storage from{};
      socklen_t from_length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 0)
        continue;
      ++received_;
      const std::string out = answer(std::string(buffer, static_cast<size_t>(n)));
      if (!out.empty())
        ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  });
}

udp_peer::~udp_peer()
{
  stop_ = true;
  // Joined before the close, so the thread never polls a closed descriptor.
  thread_.join();
  ::close(fd_);
}

std::string answer_of(const std::string& query)
{
  // Keeps the writes to bytes 2, 3 and 7 inside the string.
  if (query.size() < 12)
    return {};
  std::string a = query;
  a[2] = '\x81';
  a[3] = '\x80';
  a[7] = 1;
  // The length is explicit because the literal contains zero bytes, which would otherwise end it
  // early.
  return a + std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x07", 16);
}

}  // namespace test_peers
