#include "main_window.h"

#include "deep_link_plugin.h"
#include "in_app_update.h"
#include "package_info_plugin.h"
#include "published_plugins.h"
#include "vpn_plugin.h"

#include <QApplication>
#include <QScreen>
#include <QShortcut>

namespace brask {

QRect MainWindow::defaultFrame() {
  QRect frame(0, 0, 420, 720);
  if (QScreen* screen = QApplication::primaryScreen()) frame.moveCenter(screen->availableGeometry().center());
  return frame;
}

MainWindow::MainWindow(const QRect& frame, const bundle::Bundle& bundle, const PublishedPlugins& plugins,
                       std::vector<std::string> arguments) {
  setObjectName("main_window");
  setWindowTitle(QString::fromStdString(bundle.infoString("CFBundleName").value_or("Brask")));
  setGeometry(frame);
  // The program's quit command (Ctrl+Q here); quitting runs the delegate's
  // quit-time turn-off like any other way of ending the program.
  auto* quit = new QShortcut(QKeySequence::Quit, this);
  connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit);

  installView(bundle, std::move(arguments));
  registerPublishedPlugins(bundle, plugins);
  // The channel plug-ins of the program register next, each with the
  // registrar whose key is its channel name: `VPNPlugin` under
  // "com.kivrun.app/vpn" (its shared instance is also the delegate's exit
  // turn-off) and `InAppUpdate` under "com.kivrun.app/inAppUpdate".
  VPNPlugin::registerWithRegistrar(view_->registrarForPlugin(kVpnChannel));
  InAppUpdate::registerWithRegistrar(view_->registrarForPlugin(kInAppUpdateChannel));
}

void MainWindow::installView(const bundle::Bundle& bundle, std::vector<std::string> arguments) {
  // Creating the view loads `App`; its entry runs later, from the event loop,
  // once the plug-ins below are registered.
  view_ = new embedding::ViewController(bundle.privateFrameworksPath() / "libApp.so", std::move(arguments));
  // The window keeps the frame it had before the view was installed.
  const QRect frame = geometry();
  setCentralWidget(view_);
  setGeometry(frame);
}

void MainWindow::registerPublishedPlugins(const bundle::Bundle& bundle, const PublishedPlugins& plugins) {
  if (plugins.deepLinks) {
    DeepLinkPlugin::registerWithRegistrar(plugins.deepLinks, view_->registrarForPlugin(kDeepLinksChannel));
  }
  PackageInfoPlugin::registerWithRegistrar(std::make_shared<PackageInfoPlugin>(bundle),
                                           view_->registrarForPlugin(kPackageInfoChannel));
}

}  // namespace brask
