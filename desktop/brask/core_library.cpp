/*
 * Gives the program three calls into the engine library. Each goes through functions(), which
 * loads the library if needed, and turns a failed load into an absent result.
 */
#include "core_library.h"

#include <cstdio>

namespace brask {

// The program runs its own bundle's copy with the user's rights, so any
// place serves.
CoreLibrary::CoreLibrary(std::string path)
    : library_(std::move(path), {"TunnelVersion", "TunnelInit", "TunnelProperty"},
               loader::CoreLibrary::Trust::anyPath) {}

std::optional<std::string> CoreLibrary::load() { return library_.load(); }

const loader::CoreFunctions* CoreLibrary::functions() {
  // load() returns a failure text or nothing, so the table is handed out only after a load that
  // succeeded.
  if (auto failure = library_.load()) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return nullptr;
  }
  return &library_.functions();
}

std::optional<int> CoreLibrary::tunnelInit(const std::string& app, const std::string& deviceName,
                                           const std::string& deviceBrand, const std::string& deviceModel,
                                           const std::string& deviceOsVersion) {
  auto* core = functions();
  if (!core) return std::nullopt;
  return core->TunnelInit(app.c_str(), deviceName.c_str(), deviceBrand.c_str(), deviceModel.c_str(),
                          deviceOsVersion.c_str());
}

std::optional<std::string> CoreLibrary::tunnelVersion() {
  auto* core = functions();
  // A failed load and a null text from the engine both end as null here, which must be caught
  // before a std::string is built from it.
  const char* text = core ? core->TunnelVersion() : nullptr;
  if (!text) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> CoreLibrary::tunnelProperty(const std::string& key) {
  auto* core = functions();
  const char* text = core ? core->TunnelProperty(key.c_str()) : nullptr;
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace brask
