#pragma once

#include "bundle/bundle.h"
#include "embedding/view_controller.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

namespace brask {

class AppDelegate;
class DeepLinkPlugin;

// The one window of the program. It hosts the view that runs `App` and
// registers every native plug-in `App` reaches over method channels; it keeps
// no reference to them (their registrars do). Lives on the UI thread.
class MainWindow : public QMainWindow {
 public:
  // The published plug-ins that the program itself makes (the delegate also
  // uses the deep-link plug-in).
  struct PublishedPlugins {
    std::shared_ptr<DeepLinkPlugin> deepLinks;
  };

  // The window's size and place before the view is installed.
  static QRect defaultFrame();

  MainWindow(const QRect& frame, const bundle::Bundle& bundle, const PublishedPlugins& plugins,
             std::vector<std::string> arguments);

  embedding::ViewController& viewController() { return *view_; }

 private:
  void installView(const bundle::Bundle& bundle, std::vector<std::string> arguments);
  void registerPublishedPlugins(const bundle::Bundle& bundle, const PublishedPlugins& plugins);

  embedding::ViewController* view_ = nullptr;
};

}  // namespace brask
