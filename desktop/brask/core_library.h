#pragma once

#include "loader/core_library.h"

#include <optional>
#include <string>

namespace brask {

// `core` loaded into this process by path (the bundle's private-frameworks
// folder), for the three calls the program makes itself: TunnelInit,
// TunnelVersion and TunnelProperty. This instance never runs an engine loop.
// The library is loaded at the first call and stays loaded for the life of
// the process. Called on the main queue.
class CoreLibrary {
 public:
  explicit CoreLibrary(std::string path);
  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;

  const std::string& path() const { return library_.path(); }
  // Why the library could not be loaded; absent once it is.
  std::optional<std::string> load();

  // TunnelInit's result (0 first time, 1 later), absent when not loaded.
  std::optional<int> tunnelInit(const std::string& app, const std::string& deviceName, const std::string& deviceBrand,
                                const std::string& deviceModel, const std::string& deviceOsVersion);
  // Copies of the engine's texts (the engine keeps its own); absent when the
  // library is not loaded or gives no text.
  std::optional<std::string> tunnelVersion();
  std::optional<std::string> tunnelProperty(const std::string& key);

 private:
  // The loaded interface, or null (the failure written to standard error).
  const loader::CoreFunctions* functions();

  loader::CoreLibrary library_;
};

}  // namespace brask
