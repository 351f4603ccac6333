#include "in_app_update.h"

#include "xpc_error.h"

#include "bundle/bundle.h"
#include "dispatch/one_shot.h"
#include "dispatch/qt_scheduler.h"

#include <unistd.h>

#include <utility>

namespace brask {

std::optional<std::string> installerPathOf(const nlohmann::ordered_json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  for (const auto& [key, value] : arguments.items()) {
    if (!value.is_string()) return std::nullopt;
  }
  const auto path = arguments.find("installerPath");
  if (path == arguments.end()) return std::nullopt;
  return path->get<std::string>();
}

InAppUpdate::InAppUpdate(Options options) : options_(std::move(options)), main_(*options_.main) {}

std::shared_ptr<InAppUpdate> InAppUpdate::make(Options options) {
  return std::shared_ptr<InAppUpdate>(new InAppUpdate(std::move(options)));
}

InAppUpdate::Options InAppUpdate::defaultOptions(dispatch::Scheduler& main, const bundle::Bundle& bundle) {
  Options options;
  options.main = &main;
  options.xpcService = KIVXPC(bundle);
  options.helperClient = std::make_shared<HelperClient>(main, HelperClient::defaultOptions(bundle));
  options.processID = [] { return static_cast<std::int32_t>(::getpid()); };
  return options;
}

void InAppUpdate::registerWithRegistrar(embedding::PluginRegistrar& registrar) {
  // Lives as long as the process, like the main queue's deadlines that may
  // still refer to it while the program ends.
  static dispatch::QtScheduler* main = new dispatch::QtScheduler();
  registerWithRegistrar(make(defaultOptions(*main, bundle::Bundle::ofExecutable())), registrar);
}

void InAppUpdate::registerWithRegistrar(const std::shared_ptr<InAppUpdate>& plugin,
                                        embedding::PluginRegistrar& registrar) {
  plugin->methodChannel_.emplace(registrar.messenger(), kInAppUpdateChannel);
  // The registrar keeps the plug-in alive as long as the messenger that holds
  // this handler.
  plugin->methodChannel_->setMethodCallHandler(
      [self = plugin.get()](const embedding::MethodCall& call, embedding::MethodResult result) {
        self->handleMethodCall(call, result);
      });
  registrar.addPlugin(plugin);
}

void InAppUpdate::handleMethodCall(const embedding::MethodCall& call, const embedding::MethodResult& result) {
  if (call.method != "inAppUpdate") return (void)result.notImplemented();
  const auto path = installerPathOf(call.arguments);
  if (!path) return (void)result.error("INVALID_ARGUMENT", "Invalid arguments");
  install(*path, result);
}

bool InAppUpdate::ensureConnection(const embedding::MethodResult& result) {
  if (xpcConnection_) return true;
  if (!options_.helperClient->isHelperInstalled()) {
    // Blocks the main queue while the user is asked to approve.
    try {
      options_.helperClient->installHelper();
    } catch (const XPCError& error) {
      result.error("XPC_CONNECTION_ERROR", error.description());
      return false;
    }
  }
  // The invalidation action is tied to its own connection, so that a late
  // invalidation of a dropped connection leaves its successor alone.
  auto self = std::make_shared<std::weak_ptr<xpc::XPCConnection>>();
  xpcConnection_ = options_.helperClient->connectHelper({}, [weak = weak_from_this(), self] {
    if (auto plugin = weak.lock()) plugin->onConnectionInvalidated(self->lock());
  });
  *self = xpcConnection_;
  return true;
}

void InAppUpdate::onConnectionInvalidated(const std::shared_ptr<xpc::XPCConnection>& connection) {
  if (!connection || connection != xpcConnection_) return;
  std::exchange(xpcConnection_, nullptr)->invalidate();
}

void InAppUpdate::install(const std::string& installerPath, const embedding::MethodResult& result) {
  if (!ensureConnection(result)) return;
  // No version check on this path: an installed helper of any build is used.
  auto shot = dispatch::OneShot::start(main_, kInstallDeadline,
                                       [result] { result.error("TIMEOUT", "Installer operation timed out"); });
  auto proxy = xpcConnection_
                   ? xpcConnection_->remoteObjectProxyWithErrorHandler(shot.onMain([result](xpc::XPCRemoteError error) {
                       result.error("xpc_connection_error", error.description);
                     }))
                   : nullptr;
  if (!proxy) {
    if (shot.claimHere()) result.error("xpc_connection_error", "Failed to get XPC proxy");
    return;
  }
  proxy->inAppUpdateWithPath(installerPath, options_.processID(),
                             shot.onMain([result](std::optional<std::string> error) {
                               if (error)
                                 result.error("INSTALL_FAILED", "Installer failed", *error);
                               else
                                 result.success();
                             }));
}

}  // namespace brask
