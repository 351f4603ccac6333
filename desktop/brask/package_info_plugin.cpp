/*
 * Answers `App`'s request for the program's name and version from texts read once, when the
 * plug-in is made.
 */
#include "package_info_plugin.h"

#include "published_plugins.h"

namespace brask {

PackageInfoPlugin::PackageInfoPlugin(const bundle::Bundle& bundle) {
  auto text = [&](const char* key) { return bundle.infoString(key).value_or(""); };
  info_ = {{"appName", text("CFBundleName")},
           {"packageName", text("CFBundleIdentifier")},
           {"version", text("CFBundleShortVersionString")},
           {"buildNumber", text("CFBundleVersion")}};
}

void PackageInfoPlugin::registerWithRegistrar(const std::shared_ptr<PackageInfoPlugin>& plugin,
                                              embedding::PluginRegistrar& registrar) {
  plugin->channel_.emplace(registrar.messenger(), kPackageInfoChannel);
  // The handler carries its own copy of the texts, so it neither needs the plug-in to stay alive
  // nor keeps it alive; the registrar is given the plug-in for that.
  plugin->channel_->setMethodCallHandler(
      [info = plugin->info_](const embedding::MethodCall& call, embedding::MethodResult result) {
        if (call.method == "getAll") {
          result.success(info);
        } else {
          result.notImplemented();
        }
      });
  registrar.addPlugin(plugin);
}

}  // namespace brask
