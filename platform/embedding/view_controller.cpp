/*
 * Loads the `App` library while the widget is constructed and calls its entry later from the event
 * loop, passing it the messenger end `appMessenger_`, this widget and the argument array. A failed
 * load leaves its reason in `error_`, and the queued `runEntry` reports it through the same signal
 * as the entry's own result.
 */
#include "embedding/view_controller.h"

#include "embedding/app_entry.h"
#include "embedding/headless_host.h"

#include <QMetaObject>

#include <cstdio>
#include <utility>

namespace embedding {

ViewController::ViewController(std::filesystem::path appLibrary, std::vector<std::string> arguments, QWidget* parent)
    : QWidget(parent), appLibrary_(std::move(appLibrary)), arguments_(std::move(arguments)) {
  setObjectName("view_controller");
  std::tie(hostMessenger_, appMessenger_) = BinaryMessenger::makePair();
  // `argv_` points into the strings of `arguments_`, so that vector must not change afterwards.
  // The closing null is not counted: two arguments give three slots and a count of 2.
  for (std::string& argument : arguments_) argv_.push_back(argument.data());
  argv_.push_back(nullptr);
  load();
  QMetaObject::invokeMethod(this, &ViewController::runEntry, Qt::QueuedConnection);
}

ViewController::~ViewController() {
  // `App`'s widgets are children of this container and may still use `App`'s
  // messenger end while they go, so they are destroyed before the messengers.
  qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly));
}

PluginRegistrar& ViewController::registrarForPlugin(const std::string& key) {
  std::unique_ptr<PluginRegistrar>& registrar = registrars_[key];
  if (!registrar) registrar = std::make_unique<PluginRegistrar>(key, *hostMessenger_);
  return *registrar;
}

void ViewController::load() {
  entry_ = loadAppEntry(appLibrary_, BRASK_APP_ENTRY_SYMBOL, error_);
  if (entry_ == nullptr) fail(error_);
}

void ViewController::runEntry() {
  // After a failed load `entry_` is null and must not be called.
  if (state_ == AppState::failed) {
    emit appFinishedStarting(state_);
    return;
  }
  auto entry = reinterpret_cast<BraskAppMainFunction>(entry_);
  const int status = entry(appMessenger_.get(), this, static_cast<int>(arguments_.size()), argv_.data());
  if (status != 0) {
    fail("embedding: App entry returned " + std::to_string(status));
  } else {
    state_ = AppState::running;
  }
  emit appFinishedStarting(state_);
}

void ViewController::fail(std::string error) {
  state_ = AppState::failed;
  error_ = std::move(error);
  std::fprintf(stderr, "%s\n", error_.c_str());
}

}  // namespace embedding
