// Plain-socket clients of the engine's local proxies on their fixed
// loopback ports, shared by the proxy-mode test and the program it starts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace proxy_client {

// The PAC request of the HTTP proxy and the end of its answer.
inline const std::string pac_request = "GET /proxy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
inline const std::string pac_end = "return \"DIRECT\";}";

inline sockaddr_in loopback(uint16_t port)
{
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

inline bool port_is_free(uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = loopback(port);
  const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

// Connects (retrying for up to five seconds while the loop thread starts),
// sends `request` and reads until the answer ends with `last` or the peer
// closed.
inline std::string ask(uint16_t port, const std::string& request, const std::string& last)
{
  std::string got;
  for (int attempt = 0; attempt < 50 && got.empty(); ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
      char buffer[4096];
      ssize_t n;
      while (
          (got.size() < last.size() || got.compare(got.size() - last.size(), last.size(), last)) &&
          (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
  }
  return got;
}

}  // namespace proxy_client
