// Loads libcore.so (the first argument), initialises it with fixed device
// texts and prints the device signature. The C-interface test runs it under
// different program names (argv[0]).
#include <dlfcn.h>

#include <cstdio>

#include "core.h"

int main(int argc, char** argv)
{
  if (argc != 2)
    return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return 1;
  auto init = reinterpret_cast<decltype(&TunnelInit)>(dlsym(library, "TunnelInit"));
  auto property = reinterpret_cast<decltype(&TunnelProperty)>(dlsym(library, "TunnelProperty"));
  if (!init || !property)
    return 1;
  init("probe", "Desk", "Brand", "Model", "12.1");
  std::printf("%s\n", property("5f8c1a7d2b94e06c3f71a8d5b20e9c4d"));
  return 0;
}
