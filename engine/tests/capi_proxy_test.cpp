// The proxy mode as a host starts it through the C interface: libcore.so
// loaded with dlopen, ProxyNewLoopWithoutStatus on its default address and
// ports. It needs ports 9876 and 1234 of 127.0.0.1 and skips when either
// is taken.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core.h"

namespace {

sockaddr_in loopback(uint16_t port)
{
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool port_is_free(uint16_t port)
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
std::string ask(uint16_t port, const std::string& request, const std::string& last)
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
      while ((got.size() < last.size() || got.compare(got.size() - last.size(), last.size(), last)) &&
             (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
  }
  return got;
}

TEST(core_c_interface_proxy, new_loop_serves_socks_on_1234_and_http_with_its_pac_on_9876)
{
  if (!port_is_free(9876) || !port_is_free(1234))
    GTEST_SKIP() << "127.0.0.1:9876 or :1234 is taken";
  void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(core, nullptr) << dlerror();
  auto start = reinterpret_cast<decltype(&ProxyNewLoopWithoutStatus)>(
      dlsym(core, "ProxyNewLoopWithoutStatus"));
  ASSERT_NE(start, nullptr);
  start();

  const std::string pac = ask(9876, "GET /proxy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "return \"DIRECT\";}");
  EXPECT_EQ(pac.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << pac;
  EXPECT_NE(pac.find("return \"PROXY 127.0.0.1:9876; DIRECT\";"), std::string::npos) << pac;
  EXPECT_EQ(ask(1234, std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)), std::string("\x05\x00", 2));
}

}  // namespace

// The proxy's loop runs on its detached thread for the life of the process,
// as it does in a host. The process therefore ends without running the
// library's static destructors under that thread.
int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::_Exit(result);
}
