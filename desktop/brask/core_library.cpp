#include "core_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace brask {

std::optional<std::string> CoreLibrary::load() {
  if (handle_) return std::nullopt;
  // RTLD_LOCAL keeps the engine's symbols out of the process's global scope,
  // where Qt's own libraries live.
  handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) return std::nullopt;
  const char* why = ::dlerror();
  return "core load " + path_ + ": " + (why ? why : "unknown error");
}

void* CoreLibrary::symbol(const char* name) {
  if (auto failure = load()) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return nullptr;
  }
  return ::dlsym(handle_, name);
}

std::optional<int> CoreLibrary::tunnelInit(const std::string& app, const std::string& deviceName,
                                           const std::string& deviceBrand, const std::string& deviceModel,
                                           const std::string& deviceOsVersion) {
  using Init = int(const char*, const char*, const char*, const char*, const char*);
  auto* init = reinterpret_cast<Init*>(symbol("TunnelInit"));
  if (!init) return std::nullopt;
  return init(app.c_str(), deviceName.c_str(), deviceBrand.c_str(), deviceModel.c_str(), deviceOsVersion.c_str());
}

std::optional<std::string> CoreLibrary::tunnelVersion() {
  auto* version = reinterpret_cast<const char* (*)()>(symbol("TunnelVersion"));
  const char* text = version ? version() : nullptr;
  if (!text) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> CoreLibrary::tunnelProperty(const std::string& key) {
  auto* property = reinterpret_cast<const char* (*)(const char*)>(symbol("TunnelProperty"));
  const char* text = property ? property(key.c_str()) : nullptr;
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace brask
