#pragma once

#include <optional>
#include <string>
#include <vector>

namespace packet_tunnel {

// `core` as the extension drives it, loaded by path. Every function is
// looked up when it is first needed, so that an engine without a function
// still serves the others and the missing one fails with its name. The
// library stays loaded for the life of the process: the engine's loop
// thread runs inside it until the process ends.
class CoreEngine {
 public:
  using Output = void (*)(const void* packet, int length);

  explicit CoreEngine(std::string path) : path_(std::move(path)) {}
  CoreEngine(const CoreEngine&) = delete;
  CoreEngine& operator=(const CoreEngine&) = delete;

  // Loads the library and finds every function of `names`; returns why it
  // could not (the first missing name), or nothing.
  std::optional<std::string> require(const std::vector<const char*>& names);

  // The calls of the engine's C interface (each needs require() first).
  int tunnelInit(const std::vector<std::string>& deviceTexts);
  void tunnelOption(const std::string& key, const std::string& value);
  // Runs the direct mode on the calling thread until the engine loop stops.
  int tunnelDirectLoop(Output output);
  void tunnelInputAsync(const std::string& packet);
  void tunnelInputAsyncComplete();
  void tunnelOn();
  void tunnelOff();

 private:
  void* symbol(const char* name) const;
  template <class Function>
  Function* function(const char* name) const {
    return reinterpret_cast<Function*>(symbol(name));
  }

  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace packet_tunnel
