#pragma once

#include "embedding/binary_messenger.h"
#include "embedding/plugin_registrar.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace embedding {

// The entry symbol `symbol` of the library at `path`, loaded once for the
// life of the process; null with `error` set when either is missing.
void* loadAppEntry(const std::filesystem::path& path, const char* symbol, std::string& error);

// The host of `App`'s background-fetch entry: what the view is for a
// windowed run (both ends of the messenger and the plug-in registry), with
// no widget. `run` loads `App` and calls the entry (see app_entry.h); the
// task's end comes to `finished` on the event loop. Lives on the main thread;
// one run per process.
class HeadlessHost : public PluginRegistry {
 public:
  HeadlessHost(std::filesystem::path appLibrary, std::vector<std::string> arguments);
  ~HeadlessHost() override;

  BinaryMessenger& messenger() { return *hostMessenger_; }
  PluginRegistrar& registrarForPlugin(const std::string& key) override;

  // Whether the task started; on false `error` says why and `finished` is
  // never called.
  bool run(const std::string& taskId, std::function<void(std::string taskId)> finished, std::string& error);

 private:
  std::filesystem::path appLibrary_;
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  std::unique_ptr<BinaryMessenger> hostMessenger_;
  std::unique_ptr<BinaryMessenger> appMessenger_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace embedding
