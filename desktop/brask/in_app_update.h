#pragma once

#include "helper_client.h"
#include "kiv_xpc.h"

#include "dispatch/scheduler.h"
#include "embedding/method_channel.h"
#include "embedding/plugin_registrar.h"
#include "xpc/xpc_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bundle {
class Bundle;
}

namespace brask {

inline constexpr char kInAppUpdateChannel[] = "com.kivrun.app/inAppUpdate";

// The native end of "com.kivrun.app/inAppUpdate": `App` hands it the path of
// a downloaded installer package ("inAppUpdate" with {"installerPath": ...})
// and the privileged helper installs it. The plug-in only relays: it makes
// sure the helper is installed and connected, passes the path and this
// process's id, and answers with success or an error triple:
//   ("INVALID_ARGUMENT", "Invalid arguments")           bad arguments
//   ("XPC_CONNECTION_ERROR", installation error)        the helper could not be installed
//   ("xpc_connection_error", "Failed to get XPC proxy") no usable connection
//   ("xpc_connection_error", connection error)          the call could not be delivered
//   ("INSTALL_FAILED", "Installer failed", helper error) the helper refused or failed
//   ("TIMEOUT", "Installer operation timed out")        no reply within 40 s
// The upper- and lower-case connection codes are two different codes.
//
// Its connection to the helper is its own (not the VPN plug-in's), made on the
// first call and kept until the helper or the system invalidates it.
// Everything runs on the main queue; replies and connection errors are
// handed to it, where the first of reply, error and deadline answers.
class InAppUpdate final : public embedding::Plugin, public std::enable_shared_from_this<InAppUpdate> {
 public:
  struct Options {
    dispatch::Scheduler* main = nullptr;
    KIVXPC xpcService;
    std::shared_ptr<HelperClient> helperClient;
    // The id passed to the helper with the package: this process by default.
    std::function<std::int32_t()> processID;
  };

  static constexpr dispatch::Duration kInstallDeadline{40000};

  static std::shared_ptr<InAppUpdate> make(Options options);
  // The running program's parts: the helper from `bundle`, this process's id.
  static Options defaultOptions(dispatch::Scheduler& main, const bundle::Bundle& bundle);

  // Opens the channel on the registrar's messenger for a new plug-in of the
  // running program (or for `plugin`).
  static void registerWithRegistrar(embedding::PluginRegistrar& registrar);
  static void registerWithRegistrar(const std::shared_ptr<InAppUpdate>& plugin, embedding::PluginRegistrar& registrar);

  void handleMethodCall(const embedding::MethodCall& call, const embedding::MethodResult& result);

  bool connected() const { return xpcConnection_ != nullptr; }

 private:
  explicit InAppUpdate(Options options);

  void install(const std::string& installerPath, const embedding::MethodResult& result);
  // Makes the connection when there is none; false (with the answer given)
  // when the helper had to be installed and could not be.
  bool ensureConnection(const embedding::MethodResult& result);
  void onConnectionInvalidated(const std::shared_ptr<xpc::XPCConnection>& connection);

  Options options_;
  dispatch::Scheduler& main_;
  std::optional<embedding::MethodChannel> methodChannel_;
  std::shared_ptr<xpc::XPCConnection> xpcConnection_;
};

// The installer path of an "inAppUpdate" call's arguments: they must be a map
// of texts to texts holding "installerPath".
std::optional<std::string> installerPathOf(const nlohmann::ordered_json& arguments);

}  // namespace brask
