// core-selfcheck: loads the engine library the way its hosts do (dlopen by
// path), initialises it with this machine's description and prints what it
// reports: the version, the security version and the device signature.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdio>

#include "core.h"

namespace {

// The two property keys the client asks for at start.
constexpr const char* security_version_key = "9d04b7a1c58e2f6b3a90d7c41e8b5f2a";
constexpr const char* device_signature_key = "5f8c1a7d2b94e06c3f71a8d5b20e9c4d";

template <class F>
F symbol(void* library, const char* name)
{
  F fn = reinterpret_cast<F>(dlsym(library, name));
  if (!fn)
    std::fprintf(stderr, "core-selfcheck: symbol %s missing: %s\n", name, dlerror());
  return fn;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-libcore.so\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "core-selfcheck: cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  auto version = symbol<decltype(&TunnelVersion)>(library, "TunnelVersion");
  auto init = symbol<decltype(&TunnelInit)>(library, "TunnelInit");
  auto property = symbol<decltype(&TunnelProperty)>(library, "TunnelProperty");
  if (!version || !init || !property)
    return 1;

  utsname host{};
  uname(&host);
  init("selfcheck", host.nodename, host.sysname, host.machine, host.release);
  std::printf("core version: %s\n", version());
  std::printf("security version: %s\n", property(security_version_key));
  std::printf("device signature: %s\n", property(device_signature_key));
  return 0;
}
