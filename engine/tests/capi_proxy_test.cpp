// The proxy mode as a host starts it through the C interface: libcore.so
// loaded with dlopen, ProxyNewLoopWithoutStatus on its default address and
// ports, and a host that ends while the proxy's loop thread runs. It needs
// ports 9876 and 1234 of 127.0.0.1 and skips when either is taken.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core.h"
#include "proxy_client.h"

namespace {

using proxy_client::ask;
using proxy_client::port_is_free;

// How one run of the exit probe ended, as text: "exit 0" is the only good end.
std::string probe_end()
{
  char library[] = CORE_LIBRARY_PATH;
  char probe[] = CORE_PROXY_EXIT_PROBE;
  char* argv[] = {probe, library, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, probe, nullptr, nullptr, argv, environ) != 0)
    return "spawn failed";
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return "wait failed";
  if (WIFSIGNALED(status))
    return std::string("signal ") + strsignal(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// A host that returns from main while the proxies' loop thread serves
// requests must end normally: the library's objects outlive that thread.
// The fault showed in about half of the runs, hence the repetitions. This
// test comes first so that, when the whole program runs at once, the ports
// are still free (the next test keeps its proxies until the process ends).
TEST(core_c_interface_proxy, host_returning_from_main_while_the_loop_runs_exits_0)
{
  constexpr int runs = 20;
  for (int run = 0; run < runs; ++run) {
    if (!port_is_free(9876) || !port_is_free(1234))
      GTEST_SKIP() << "127.0.0.1:9876 or :1234 is taken";
    ASSERT_EQ(probe_end(), "exit 0") << "run " << run;
  }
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

  const std::string pac = ask(9876, proxy_client::pac_request, proxy_client::pac_end);
  EXPECT_EQ(pac.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << pac;
  EXPECT_NE(pac.find("return \"PROXY 127.0.0.1:9876; DIRECT\";"), std::string::npos) << pac;
  EXPECT_EQ(ask(1234, std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)),
            std::string("\x05\x00", 2));
}

}  // namespace
