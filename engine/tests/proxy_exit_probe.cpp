// A host that ends while the engine's loop thread still runs: loads
// libcore.so (the first argument), starts the local proxies with
// ProxyNewLoopWithoutStatus, waits until the HTTP proxy answers, keeps a
// client thread asking it for its PAC file, and returns from main as any
// program would while the loop thread is serving. Exit status 0 when the
// proxy answered; 1 when the library could not be used; 2 when the proxy
// never answered. Any other end (a signal) is the library failing at exit.
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "core.h"
#include "proxy_client.h"

namespace {

constexpr uint16_t http_port = 9876;

bool pac_answered()
{
  return !proxy_client::ask(http_port, proxy_client::pac_request, proxy_client::pac_end).empty();
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
    return 1;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return 1;
  auto start = reinterpret_cast<decltype(&ProxyNewLoopWithoutStatus)>(
      dlsym(library, "ProxyNewLoopWithoutStatus"));
  if (!start)
    return 1;
  start();
  if (!pac_answered())
    return 2;
  // Keeps the loop busy while main returns, as a browser using the proxy
  // would: the process ends in the middle of these requests.
  std::thread([] {
    for (;;)
      pac_answered();
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
