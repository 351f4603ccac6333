/*
 * Loads the engine library and fills a table of its functions by name. load works on local copies
 * and stores the handle and the table only when the required names are all found, so a failed
 * attempt leaves the object as it was and can be repeated.
 */
#include "loader/core_library.h"

#include "loader/root_chain.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>

namespace loader {
namespace {

// Calls `visit` with each exported name and the table's slot for it.
template <class Visit>
void forEachEntry(CoreFunctions& table, Visit visit) {
// One name serves as both the dlsym string and the table member, so the two cannot drift apart. A
// new member of CoreFunctions needs a line here, or it stays null.
#define BRASK_CORE_ENTRY(name) visit(#name, table.name)
  BRASK_CORE_ENTRY(TunnelVersion);
  BRASK_CORE_ENTRY(TunnelInit);
  BRASK_CORE_ENTRY(TunnelOption);
  BRASK_CORE_ENTRY(TunnelProperty);
  BRASK_CORE_ENTRY(GetSystemStatus);
  BRASK_CORE_ENTRY(TunnelInputAsync);
  BRASK_CORE_ENTRY(TunnelInputAsyncComplete);
  BRASK_CORE_ENTRY(ProxyNewLoopWithoutStatus);
  BRASK_CORE_ENTRY(TunnelDirectLoop);
  BRASK_CORE_ENTRY(TunnelNewLoopWithoutStatus);
  BRASK_CORE_ENTRY(TunnelAndProxyNewLoopWithoutStatus);
  BRASK_CORE_ENTRY(TunnelOn);
  BRASK_CORE_ENTRY(TunnelOff);
  BRASK_CORE_ENTRY(TunnelClose);
  BRASK_CORE_ENTRY(ProxyOn);
  BRASK_CORE_ENTRY(ProxyOff);
#undef BRASK_CORE_ENTRY
}

}  // namespace

CoreLibrary::CoreLibrary(std::string path, std::vector<std::string> required, Trust trust)
    : path_(std::move(path)), required_(std::move(required)), trust_(trust) {}

std::optional<std::string> CoreLibrary::load() {
  if (handle_) return std::nullopt;
  // This check has to come before dlopen, which already runs the library's initialisers.
  if (trust_ == Trust::rootChain && ::geteuid() == 0)
    if (auto refused = checkRootChain(path_)) return "engine " + path_ + " refused: " + *refused;
  // RTLD_LOCAL keeps the engine's symbols out of the process's global scope,
  // where the program's Qt libraries live.
  void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return "engine load " + path_ + ": " + (why ? why : "unknown error");
  }
  CoreFunctions table;
  std::vector<std::string> present;
  forEachEntry(table, [&](const char* name, auto& slot) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
    if (slot) present.emplace_back(name);
  });
  std::string missing;
  // present holds only names listed in forEachEntry, so a required name outside that list is
  // reported as missing even if the library exports it. Functions that are not required may stay
  // null.
  for (const std::string& name : required_)
    if (std::find(present.begin(), present.end(), name) == present.end())
      missing += (missing.empty() ? "" : ", ") + name;
  if (!missing.empty()) {
    ::dlclose(handle);
    return "engine " + path_ + " is incomplete: it has no " + missing;
  }
  handle_ = handle;
  functions_ = table;
  return std::nullopt;
}

}  // namespace loader
