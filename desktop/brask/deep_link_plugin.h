#pragma once

#include "embedding/method_channel.h"
#include "embedding/plugin_registrar.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brask {

// The deep-link plug-in: gives `App` the link the program was started with
// and delivers the links handed to it later (see published_plugins.h). Links
// that arrive before `App` listens are held, so none is lost during `App`'s
// start-up. Runs on the UI thread.
class DeepLinkPlugin : public embedding::Plugin {
 public:
  explicit DeepLinkPlugin(std::optional<std::string> initialLink);

  static void registerWithRegistrar(const std::shared_ptr<DeepLinkPlugin>& plugin,
                                    embedding::PluginRegistrar& registrar);

  // A link handed to the running program.
  void handleLink(const std::string& link);

 private:
  void handleMethodCall(const embedding::MethodCall& call, const embedding::MethodResult& result);
  void deliver(const std::string& link);

  std::optional<embedding::MethodChannel> channel_;
  std::optional<std::string> initialLink_;
  bool listening_ = false;
  std::vector<std::string> held_;
};

}  // namespace brask
