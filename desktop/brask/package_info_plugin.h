#pragma once

#include "bundle/bundle.h"
#include "embedding/method_channel.h"
#include "embedding/plugin_registrar.h"

#include <memory>
#include <optional>

namespace brask {

// The package-information plug-in: the program's name, identifier, version
// and build from the bundle's Info.json (see published_plugins.h).
class PackageInfoPlugin : public embedding::Plugin {
 public:
  explicit PackageInfoPlugin(const bundle::Bundle& bundle);

  static void registerWithRegistrar(const std::shared_ptr<PackageInfoPlugin>& plugin,
                                    embedding::PluginRegistrar& registrar);

 private:
  nlohmann::ordered_json info_;
  std::optional<embedding::MethodChannel> channel_;
};

}  // namespace brask
