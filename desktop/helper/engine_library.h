#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace helper {

// The engine `core`, loaded once from the helper's own root-owned copy. The
// path a connected program sends is never used to load anything. Symbols are
// looked up when they are needed, so an engine without a run mode still
// serves every other operation and the missing one fails clearly.
class EngineLibrary {
 public:
  explicit EngineLibrary(std::string path) : path_(std::move(path)) {}
  ~EngineLibrary();
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  // Loads the library when it is not loaded yet; returns why it could not.
  std::optional<std::string> load();
  bool loaded() const { return handle_ != nullptr; }

  // The exported function `name` of the loaded engine, or null.
  template <class Function>
  Function* function(const char* name) const {
    return reinterpret_cast<Function*>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace helper
