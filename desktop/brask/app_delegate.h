#pragma once

#include "exit_turn_off.h"
#include "launch_request.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <string>

class QApplication;

namespace brask {

class DeepLinkPlugin;

// The application delegate: what happens when the last window closes, when
// the program quits, when the user launches it again and when it is handed a
// web link. Runs on the UI thread.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // How long quitting waits for the helper to turn the tunnel off.
  static constexpr std::chrono::milliseconds kExitTurnOffWait{5000};

  explicit AppDelegate(std::shared_ptr<DeepLinkPlugin> deepLinks);

  // Makes `app` follow the delegate: no quit when the last window closes, the
  // quit-time turn-off before the program ends.
  void attach(QApplication& app);

  // Set by the main window once the VPN channel plug-in is registered; without
  // one, quitting spends no time on a turn-off.
  void setExitTurnOff(std::shared_ptr<ExitTurnOff> exitTurnOff);

  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

  // On the helper back end, turns the tunnel off through the helper and
  // blocks until that is done or kExitTurnOffWait has passed since it began.
  void applicationWillTerminate();

  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  // A web link handed to the running program: it goes to the deep-link
  // plug-in (an empty one is ignored). Always answers false: nothing of the
  // handing launch's state is restored here.
  bool continueUserActivity(const std::string& webpageUrl);

  // What a later launch of the program asked for: its link, or to be shown.
  void handleLaunchRequest(const LaunchRequest& request);

  // Whether any of the program's windows is visible.
  static bool hasVisibleWindows();

 private:
  std::shared_ptr<DeepLinkPlugin> deepLinks_;
  std::shared_ptr<ExitTurnOff> exitTurnOff_;
};

}  // namespace brask
