/*
 * Runs `App`'s background-fetch entry without a window. The constructor makes a messenger pair:
 * one end serves the plug-in registrars, the other goes to the entry that `run` loads and calls.
 * The entry reports through a plain function pointer, which carries no object, so the callback
 * waits in a process-wide slot that `run` fills, the first report empties and the destructor
 * clears.
 */
#include "embedding/headless_host.h"

#include "embedding/app_entry.h"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace embedding {

namespace {

// The entry's report comes as a plain function; one run per process keeps
// its receiver here.
std::function<void(std::string)>& finishedReceiver() {
  static std::function<void(std::string)> receiver;
  return receiver;
}

void reportFinished(const char* taskId) {
  // The slot is emptied before the call, so a second report finds nothing to run; a null id
  // arrives as empty text.
  if (auto receiver = std::exchange(finishedReceiver(), nullptr)) receiver(taskId ? taskId : "");
}

}  // namespace

void* loadAppEntry(const std::filesystem::path& path, const char* symbol, std::string& error) {
  // The handle is never closed: `App`'s code runs until the process ends,
  // and queued events may still point into it.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = "embedding: cannot load App from " + path.string() + ": " + dlerror();
    return nullptr;
  }
  void* entry = dlsym(library, symbol);
  if (entry == nullptr) error = "embedding: App at " + path.string() + " exports no " + symbol;
  return entry;
}

HeadlessHost::HeadlessHost(std::filesystem::path appLibrary, std::vector<std::string> arguments)
    : appLibrary_(std::move(appLibrary)), arguments_(std::move(arguments)) {
  std::tie(hostMessenger_, appMessenger_) = BinaryMessenger::makePair();
  // These pointers lead into the strings of `arguments_`, which must not change afterwards. The
  // closing null is not counted: two arguments give a count of 2 and three pointers.
  for (std::string& argument : arguments_) argv_.push_back(argument.data());
  argv_.push_back(nullptr);
}

HeadlessHost::~HeadlessHost() { finishedReceiver() = nullptr; }

PluginRegistrar& HeadlessHost::registrarForPlugin(const std::string& key) {
  std::unique_ptr<PluginRegistrar>& registrar = registrars_[key];
  if (!registrar) registrar = std::make_unique<PluginRegistrar>(key, *hostMessenger_);
  return *registrar;
}

bool HeadlessHost::run(const std::string& taskId, std::function<void(std::string)> finished, std::string& error) {
  auto entry = reinterpret_cast<BraskAppBackgroundFetchFunction>(
      loadAppEntry(appLibrary_, BRASK_APP_BACKGROUND_FETCH_SYMBOL, error));
  if (entry == nullptr) return false;
  // Stored before the call, since the entry may report before it returns.
  finishedReceiver() = std::move(finished);
  const int status =
      entry(appMessenger_.get(), taskId.c_str(), static_cast<int>(arguments_.size()), argv_.data(), &reportFinished);
  if (status != 0) {
    finishedReceiver() = nullptr;
    error = "embedding: App's background-fetch entry returned " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace embedding
