/*
 * Loads the engine library on the first require() and forwards each call to the function of that
 * name, looked up anew each time. The calls do not test the lookup, so require() must first have
 * succeeded for the names they use.
 */
#include "core_engine.h"

#include <dlfcn.h>

namespace packet_tunnel {

std::optional<std::string> CoreEngine::require(const std::vector<const char*>& names) {
  if (!handle_) {
    // RTLD_LOCAL keeps the engine's own symbols to itself.
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      return "engine load " + path_ + ": " + (why ? why : "unknown error");
    }
  }
  // A missing name leaves the library loaded, so a later require() with other names goes straight
  // to the lookup.
  for (const char* name : names)
    if (!symbol(name)) return "engine " + path_ + " has no " + name;
  return std::nullopt;
}

void* CoreEngine::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

int CoreEngine::tunnelInit(const std::vector<std::string>& t) {
  using Init = int(const char*, const char*, const char*, const char*, const char*);
  // `at` throws std::out_of_range when fewer than five texts are given; further ones are ignored.
  return function<Init>("TunnelInit")(t.at(0).c_str(), t.at(1).c_str(), t.at(2).c_str(), t.at(3).c_str(),
                                      t.at(4).c_str());
}

void CoreEngine::tunnelOption(const std::string& key, const std::string& value) {
  function<void(const char*, const char*)>("TunnelOption")(key.c_str(), value.c_str());
}

int CoreEngine::tunnelDirectLoop(Output output) { return function<int(Output)>("TunnelDirectLoop")(output); }

void CoreEngine::tunnelInputAsync(const std::string& packet) {
  // The length is passed beside the data because a packet may hold zero bytes.
  function<void(const void*, int)>("TunnelInputAsync")(packet.data(), static_cast<int>(packet.size()));
}

void CoreEngine::tunnelInputAsyncComplete() { function<void()>("TunnelInputAsyncComplete")(); }

void CoreEngine::tunnelOn() { function<void()>("TunnelOn")(); }

void CoreEngine::tunnelOff() { function<void()>("TunnelOff")(); }

}  // namespace packet_tunnel
