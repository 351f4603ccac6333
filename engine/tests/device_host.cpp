// A host of the engine's device mode for the end-to-end tests, driving
// libcore.so the way the privileged helper does: TunnelInit, the options
// given as KEY=VALUE arguments, TunnelNewLoopWithoutStatus and TunnelOn, then
// it prints "on". After that it takes one command per line on standard
// input and answers each on standard output once done: "off" (TunnelOff),
// "on" (TunnelOn), "heap" (the bytes the heap holds in use, then the
// resident kB once the allocator has given its free pages back to the
// system: a leak shows in the first, what the allocator merely keeps only
// before the second). At the end of its input it ends with status 0; signals
// are the engine's (its handler turns the tunnel off and ends the process).
// With --init-only it calls TunnelInit alone, prints "init" and ends, as a
// root host does when it starts (the engine then undoes what an earlier
// process left on the host).
//
//   core_device_host LIBCORE [KEY=VALUE...]
//   core_device_host LIBCORE --init-only
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

template <typename F>
F* symbol(void* core, const char* name)
{
  void* found = dlsym(core, name);
  if (!found) {
    std::cerr << "device host: libcore.so lacks " << name << "\n";
    _exit(2);
  }
  return reinterpret_cast<F*>(found);
}

void answer(const std::string& line)
{
  std::cout << line << std::endl;
}

long resident_kb()
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return 0;
}

std::string heap_figures()
{
  const struct mallinfo2 heap = mallinfo2();
  malloc_trim(0);
  return std::to_string(heap.uordblks + heap.hblkhd) + " " + std::to_string(resident_kb());
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::cerr << "usage: core_device_host LIBCORE [KEY=VALUE...]\n";
    return 2;
  }
  void* core = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!core) {
    std::cerr << "device host: " << dlerror() << "\n";
    return 2;
  }
  using init_fn = int(const char*, const char*, const char*, const char*, const char*);
  using option_fn = void(const char*, const char*);
  using void_fn = void();
  symbol<init_fn>(core, "TunnelInit")("brask", "e2e", "brask", "linux", "12");
  if (argc == 3 && std::string(argv[2]) == "--init-only") {
    answer("init");
    std::fflush(nullptr);
    _exit(0);
  }
  auto* option = symbol<option_fn>(core, "TunnelOption");
  for (int i = 2; i < argc; ++i) {
    const std::string pair = argv[i];
    const size_t equals = pair.find('=');
    if (equals != std::string::npos)
      option(pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str());
  }
  auto* on = symbol<void_fn>(core, "TunnelOn");
  auto* off = symbol<void_fn>(core, "TunnelOff");
  symbol<void_fn>(core, "TunnelNewLoopWithoutStatus")();
  on();
  answer("on");
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "off") {
      off();
      answer("off");
    } else if (line == "on") {
      on();
      answer("on");
    } else if (line == "heap") {
      answer(heap_figures());
    }
  }
  std::fflush(nullptr);
  // The engine's loop thread never ends.
  _exit(0);
}
