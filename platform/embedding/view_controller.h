#pragma once

#include "embedding/binary_messenger.h"
#include "embedding/plugin_registrar.h"

#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace embedding {

// The view that runs `App`: it is the root widget container that `App` fills,
// the owner of both ends of the messenger, and the plug-in registry of the
// program. Construction loads `App` by path at once; the entry is called from
// the event loop afterwards (see app_entry.h), so that the window can install
// the view and register its plug-ins first. Lives on the UI thread.
class ViewController : public QWidget, public PluginRegistry {
  Q_OBJECT

 public:
  enum class AppState { loading, running, failed };

  ViewController(std::filesystem::path appLibrary, std::vector<std::string> arguments, QWidget* parent = nullptr);
  ~ViewController() override;

  // The program's end of the messenger, on which plug-ins open their channels.
  BinaryMessenger& messenger() { return *hostMessenger_; }

  // The same registrar for the same key for the life of the view.
  PluginRegistrar& registrarForPlugin(const std::string& key) override;

  AppState appState() const { return state_; }
  // Why `App` failed to load or start; empty otherwise.
  const std::string& appError() const { return error_; }

 signals:
  // Emitted once, after the entry returned or loading failed.
  void appFinishedStarting(embedding::ViewController::AppState state);

 private:
  void load();
  void runEntry();
  void fail(std::string error);

  std::filesystem::path appLibrary_;
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  void* entry_ = nullptr;
  AppState state_ = AppState::loading;
  std::string error_;

  // Declared before the registrars so that plug-ins (which open channels on
  // the host end) are destroyed while the messenger still exists.
  std::unique_ptr<BinaryMessenger> hostMessenger_;
  std::unique_ptr<BinaryMessenger> appMessenger_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace embedding
