#include "engine_library.h"

#include "helper_settings.h"

#include <dlfcn.h>
#include <unistd.h>

namespace helper {

EngineLibrary::~EngineLibrary() {
  // The engine's loop thread may still run inside the library: it stays
  // loaded until the process ends.
}

std::optional<std::string> EngineLibrary::load() {
  if (handle_) return std::nullopt;
  std::string why;
  if (::geteuid() == 0 && !isRootOnly(path_, why)) return "engine: " + why;
  handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return std::string("engine: ") + ::dlerror();
  for (const char* required : {"TunnelVersion", "TunnelInit", "TunnelOption"}) {
    if (!symbol(required)) {
      ::dlclose(handle_);
      handle_ = nullptr;
      return std::string("engine: ") + path_ + " has no " + required;
    }
  }
  return std::nullopt;
}

void* EngineLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace helper
