#pragma once

#include "core.h"

#include <optional>
#include <string>
#include <vector>

namespace loader {

// The C interface of `core`, one pointer per exported function; null where
// the loaded library has no such function.
struct CoreFunctions {
  decltype(&::TunnelVersion) TunnelVersion = nullptr;
  decltype(&::TunnelInit) TunnelInit = nullptr;
  decltype(&::TunnelOption) TunnelOption = nullptr;
  decltype(&::TunnelProperty) TunnelProperty = nullptr;
  decltype(&::GetSystemStatus) GetSystemStatus = nullptr;
  decltype(&::TunnelInputAsync) TunnelInputAsync = nullptr;
  decltype(&::TunnelInputAsyncComplete) TunnelInputAsyncComplete = nullptr;
  decltype(&::ProxyNewLoopWithoutStatus) ProxyNewLoopWithoutStatus = nullptr;
  decltype(&::TunnelDirectLoop) TunnelDirectLoop = nullptr;
  decltype(&::TunnelNewLoopWithoutStatus) TunnelNewLoopWithoutStatus = nullptr;
  decltype(&::TunnelAndProxyNewLoopWithoutStatus) TunnelAndProxyNewLoopWithoutStatus = nullptr;
  decltype(&::TunnelOn) TunnelOn = nullptr;
  decltype(&::TunnelOff) TunnelOff = nullptr;
  decltype(&::TunnelClose) TunnelClose = nullptr;
  decltype(&::ProxyOn) ProxyOn = nullptr;
  decltype(&::ProxyOff) ProxyOff = nullptr;
};

// `core` loaded by path, the one loader of the engine for the program, the
// privileged helper and the packet-tunnel extension. Loading resolves every
// function of the C interface once, into `functions()`, and refuses a
// library that lacks one the host requires, naming what is missing; so a
// host calls through the table without checking each pointer.
//
// A host that runs as root asks for `Trust::rootChain`: then, when this
// process is root, the library is loaded only when checkRootChain passes for
// its path, so root never maps code that another user could have written.
// The program loads its own bundle's copy with `Trust::anyPath`.
//
// The library stays loaded for the life of the process: an engine loop
// thread may run inside it until the process ends.
class CoreLibrary {
 public:
  enum class Trust { anyPath, rootChain };

  CoreLibrary(std::string path, std::vector<std::string> required, Trust trust);
  CoreLibrary(const CoreLibrary&) = delete;
  CoreLibrary& operator=(const CoreLibrary&) = delete;

  const std::string& path() const { return path_; }
  // Loads the library when it is not loaded yet; returns why it could not
  // (a failed load is tried again at the next call), or nothing.
  std::optional<std::string> load();
  bool loaded() const { return handle_ != nullptr; }
  // The resolved interface; every pointer is null until load() succeeded.
  const CoreFunctions& functions() const { return functions_; }

 private:
  std::string path_;
  std::vector<std::string> required_;
  Trust trust_;
  void* handle_ = nullptr;
  CoreFunctions functions_;
};

}  // namespace loader
