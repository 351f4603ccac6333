// The desktop program: one window that runs `App`, and the delegate that
// decides about closing, quitting, re-opening and handed links. The flag
// "--uninstall-helper" runs without a window and ends; so does
// "--background-fetch", the headless run of `App` that the user's timer starts.
#include "app_delegate.h"
#include "background_fetch_timer.h"
#include "deep_link_plugin.h"
#include "helper_client.h"
#include "instance_channel.h"
#include "main_window.h"
#include "package_info_plugin.h"
#include "published_plugins.h"
#include "termination_signals.h"
#include "vpn_plugin.h"

#include "bundle/bundle.h"
#include "embedding/headless_host.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Hands this launch's request to the running program, or makes this launch
// the running one. Returns false when this launch is to end with `exitCode`.
// The hand-over is tried first because listening replaces a socket file that
// is in the way, a live program's included.
bool becomeRunningInstance(brask::InstanceServer& server, const QString& socketName,
                           const brask::LaunchRequest& request, int& exitCode) {
  switch (brask::handOverToRunningInstance(socketName, request)) {
    case brask::HandOver::delivered:
      exitCode = 0;
      return false;
    case brask::HandOver::noAnswer:
      std::fprintf(stderr, "brask: the running program at %s did not take the request\n", qPrintable(socketName));
      exitCode = 1;
      return false;
    case brask::HandOver::noInstance:
      break;
  }
  // What is left at the name is the stale socket of a program that ended
  // without removing it.
  QLocalServer::removeServer(socketName);
  if (!server.listen(socketName)) {
    std::fprintf(stderr, "brask: cannot listen at %s: %s; later launches will start another program\n",
                 qPrintable(socketName), qPrintable(server.errorString()));
  }
  return true;
}

bool hasFlag(const std::vector<std::string>& arguments, const char* flag) {
  return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), flag) != arguments.end();
}

// "brask --uninstall-helper": no window, no instance socket.
int uninstallHelper(const bundle::Bundle& bundle) {
  if (auto failure = brask::uninstallHelper(bundle)) {
    std::fprintf(stderr, "brask: the helper was not uninstalled: %s\n", failure->c_str());
    return 1;
  }
  std::printf("brask: the helper is uninstalled\n");
  return 0;
}

// "brask --background-fetch": `App`'s headless run with the published
// plug-ins and no window; the program ends when the task has.
int backgroundFetch(int argc, char** argv, const bundle::Bundle& bundle) {
  // Nothing is shown: no display is needed, whatever the session offers.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::vector<std::string> arguments(argv, argv + argc);
  embedding::HeadlessHost host(bundle.privateFrameworksPath() / "libApp.so", std::move(arguments));
  brask::PackageInfoPlugin::registerWithRegistrar(std::make_shared<brask::PackageInfoPlugin>(bundle),
                                                  host.registrarForPlugin(brask::kPackageInfoChannel));
  std::string error;
  // The task may end before the loop runs (with nothing to fetch it never
  // waits), and a quit outside the loop is lost: the quit is queued for it.
  const bool started = host.run(
      bundle.bundleIdentifier() + ".background_fetch",
      [](const std::string&) { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); },
      error);
  if (!started) {
    std::fprintf(stderr, "brask: the background fetch did not start: %s\n", error.c_str());
    return 1;
  }
  app.exec();
  // As after a windowed run, the library's network threads outlive the loop.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const bundle::Bundle bundle = bundle::Bundle::ofExecutable();
  if (!bundle.infoError().empty()) std::fprintf(stderr, "%s\n", bundle.infoError().c_str());
  if (hasFlag(arguments, "--uninstall-helper")) return uninstallHelper(bundle);
  if (hasFlag(arguments, "--background-fetch")) return backgroundFetch(argc, argv, bundle);
  QApplication app(argc, argv);

  const brask::LaunchRequest request = brask::LaunchRequest::fromArguments(arguments);
  brask::InstanceServer server;
  int exitCode = 0;
  if (!becomeRunningInstance(server, brask::instanceSocketName(bundle.bundleIdentifier()), request, exitCode)) {
    return exitCode;
  }

  auto deepLinks = std::make_shared<brask::DeepLinkPlugin>(request.link);
  brask::AppDelegate delegate(deepLinks);
  delegate.attach(app);
  QObject::connect(&server, &brask::InstanceServer::requested, &delegate, &brask::AppDelegate::handleLaunchRequest);
  brask::quitOnTerminationSignals();

  brask::MainWindow window(brask::MainWindow::defaultFrame(), bundle, {deepLinks}, arguments);
  delegate.setExitTurnOff(brask::VPNPlugin::shared());
  window.show();
  brask::BackgroundFetchTimer::startForThisProgram(&app);
  app.exec();
  // The quit work ran on aboutToQuit (the tunnel is off, settings and logs
  // are written as they change). The client library's services keep their
  // network threads until the process ends, and the libraries' exit-time
  // destructors would run under those threads, so the process ends here
  // without them. A stale instance socket is removed by the next launch.
  std::fflush(nullptr);
  std::_Exit(0);
}
