/*
 * Passes links to `App` over a method channel. handleLink() holds them until the "listen" call
 * arrives, which sends the held ones in order of arrival and lets later ones go straight to
 * deliver().
 */
#include "deep_link_plugin.h"

#include "published_plugins.h"

#include <utility>

namespace brask {

DeepLinkPlugin::DeepLinkPlugin(std::optional<std::string> initialLink) : initialLink_(std::move(initialLink)) {}

void DeepLinkPlugin::registerWithRegistrar(const std::shared_ptr<DeepLinkPlugin>& plugin,
                                           embedding::PluginRegistrar& registrar) {
  plugin->channel_.emplace(registrar.messenger(), kDeepLinksChannel);
  // The registrar keeps the plug-in alive as long as the messenger that holds
  // this handler, so the raw pointer stays valid.
  plugin->channel_->setMethodCallHandler(
      [self = plugin.get()](const embedding::MethodCall& call, embedding::MethodResult result) {
        self->handleMethodCall(call, result);
      });
  registrar.addPlugin(plugin);
}

void DeepLinkPlugin::handleLink(const std::string& link) {
  if (!listening_) {
    held_.push_back(link);
    return;
  }
  deliver(link);
}

void DeepLinkPlugin::handleMethodCall(const embedding::MethodCall& call, const embedding::MethodResult& result) {
  if (call.method == "getInitialLink") {
    // The link is not cleared, so a repeated call gets the same answer; without one the answer is
    // JSON null.
    result.success(initialLink_ ? nlohmann::ordered_json(*initialLink_) : nlohmann::ordered_json());
  } else if (call.method == "listen") {
    result.success();
    listening_ = true;
    // The exchange empties held_ first, so a second "listen" repeats nothing: with two links held,
    // the first call delivers both, the next none.
    for (const std::string& link : std::exchange(held_, {})) deliver(link);
  } else {
    result.notImplemented();
  }
}

void DeepLinkPlugin::deliver(const std::string& link) {
  if (channel_) channel_->invokeMethod("handleLink", link);
}

}  // namespace brask
