#include "app_delegate.h"

#include "deep_link_plugin.h"

#include <QApplication>
#include <QWidget>

#include <semaphore>
#include <utility>
#include <vector>

namespace brask {
namespace {

// The program's own windows, in the order the application keeps them:
// top-level widgets that are windows proper (not pop-ups, tool tips or the
// desktop).
std::vector<QWidget*> programWindows() {
  std::vector<QWidget*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowType() == Qt::Window) windows.push_back(widget);
  }
  return windows;
}

}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<DeepLinkPlugin> deepLinks) : deepLinks_(std::move(deepLinks)) {}

void AppDelegate::attach(QApplication& app) {
  app.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
  connect(&app, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

void AppDelegate::setExitTurnOff(std::shared_ptr<ExitTurnOff> exitTurnOff) { exitTurnOff_ = std::move(exitTurnOff); }

void AppDelegate::applicationWillTerminate() {
  if (!exitTurnOff_ || exitTurnOff_->hasPacketTunnel()) return;
  // The semaphore is shared with the turn-off, which may signal it after this
  // wait has given up and returned.
  auto done = std::make_shared<std::counting_semaphore<>>(0);
  const auto deadline = std::chrono::steady_clock::now() + kExitTurnOffWait;
  exitTurnOff_->turnOffForExit([done] { done->release(); });
  (void)done->try_acquire_until(deadline);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows) return true;
  for (QWidget* window : programWindows()) {
    if (!window->isVisible()) window->show();
    window->raise();
    window->activateWindow();
  }
  return true;
}

bool AppDelegate::continueUserActivity(const std::string& webpageUrl) {
  if (!webpageUrl.empty() && deepLinks_) deepLinks_->handleLink(webpageUrl);
  return false;
}

void AppDelegate::handleLaunchRequest(const LaunchRequest& request) {
  if (request.link) {
    continueUserActivity(*request.link);
  } else {
    applicationShouldHandleReopen(hasVisibleWindows());
  }
}

bool AppDelegate::hasVisibleWindows() {
  for (QWidget* window : programWindows()) {
    if (window->isVisible()) return true;
  }
  return false;
}

}  // namespace brask
