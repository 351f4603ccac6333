#pragma once

#include "exit_turn_off.h"
#include "helper_client.h"
#include "kiv_xpc.h"
#include "stored_settings.h"
#include "vpn_manager.h"

#include "dispatch/once_flag.h"
#include "dispatch/one_shot.h"
#include "dispatch/scheduler.h"
#include "embedding/method_channel.h"
#include "embedding/plugin_registrar.h"
#include "notifications/user_notification_center.h"
#include "xpc/xpc_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bundle {
class Bundle;
}

namespace brask {

// The channel of `VPNPlugin`. Beyond the methods `App` calls, the plug-in
// sends `App` two methods, without arguments and without waiting for an
// answer (helper back end only):
//   "vpn_helper_unavailable"  the helper was lost while the tunnel was on and
//                             could not be made ready again: the tunnel is down.
//   "vpn_helper_tunnel_on"    an "on" that had answered "3000" (its deadline
//                             passed) was carried out by the helper after all,
//                             and no "off" came since: the tunnel is up.
// Setting texts with a control character ("init", "on", the "set_" methods)
// are refused with ("invalid_argument", message, null) and not stored.
inline constexpr char kVpnChannel[] = "com.kivrun.app/vpn";

// The native end of the channel "com.kivrun.app/vpn": it keeps the settings
// `App` sends and carries every tunnel command to one of two back ends,
// chosen once when the instance is made: the NetworkExtension tunnel manager
// when the bundle holds "PacketTunnel.appex", else the privileged helper over
// its connection. Every command answers exactly once: its reply races a
// deadline on the main queue through a OnceFlag.
//
// Everything runs on the main queue (the UI thread): the channel handler, the
// deadlines, every field change and every answer. Replies and errors of the
// helper and the manager arrive elsewhere and are handed to the main queue.
// The one exception is turnOffForExit (see there).
class VPNPlugin final : public embedding::Plugin,
                        public HelperOwner,
                        public ExitTurnOff,
                        public std::enable_shared_from_this<VPNPlugin> {
 public:
  struct SetCommand;
  struct Options {
    dispatch::Scheduler* main = nullptr;
    std::shared_ptr<VPNManager> vpn;
    bool hasPacketTunnel = false;
    // The engine path sent first in every helper call.
    std::string dylib;
    KIVXPC xpcService;
    std::shared_ptr<HelperClient> helperClient;
    std::shared_ptr<notifications::UserNotificationCenter> notifications;
    // The bundle's localized text of a key (the key itself when there is none).
    std::function<std::string(const std::string& key)> localizedString;
    // Where "print" writes its line; standard output by default.
    std::function<void(const std::string&)> writeLine;
  };

  static constexpr dispatch::Duration kReadinessDeadline{12000};
  static constexpr dispatch::Duration kReplayDeadline{10000};
  static constexpr dispatch::Duration kReconnectDeadline{30000};
  static constexpr dispatch::Duration kExitTurnOffDeadline{5000};

  // The one instance of the program, made at first use from the running
  // program's bundle, on the main queue of the UI thread. Never released.
  static std::shared_ptr<VPNPlugin> shared();
  static std::shared_ptr<VPNPlugin> make(Options options);
  // The running program's parts: `core` and the helper from `bundle`, the
  // desktop's notifications.
  static Options defaultOptions(dispatch::Scheduler& main, const bundle::Bundle& bundle);

  // Opens the channel on the registrar's messenger for `shared()` (or
  // `plugin`), replacing a channel opened earlier.
  static void registerWithRegistrar(embedding::PluginRegistrar& registrar);
  static void registerWithRegistrar(const std::shared_ptr<VPNPlugin>& plugin, embedding::PluginRegistrar& registrar);

  void handleMethodCall(const embedding::MethodCall& call, const embedding::MethodResult& result);

  // HelperOwner: the connection was interrupted, or the version check reported.
  void reconnectHelper() override;
  void helperVersionChecked(std::optional<bool> hasUpdate) override;

  // ExitTurnOff.
  bool hasPacketTunnel() const override { return options_.hasPacketTunnel; }
  // Marks the tunnel off and asks the helper to turn it off; `done` runs once,
  // from the queue where the helper's answer arrives (the delegate blocks the
  // main queue meanwhile), or from the main queue after 5 s.
  void turnOffForExit(std::function<void()> done) override;

  // The state, for the delegate's and tests' reading.
  const StoredSettings& stored() const { return stored_; }
  const std::string& dylib() const { return options_.dylib; }
  bool vpnOn() const { return vpnOn_; }
  bool helperReady() const { return helperReady_; }
  bool helperInitializing() const { return helperInitializing_; }
  bool reconnectInProgress() const { return reconnectInProgress_; }
  std::optional<bool> hasUpdate() const { return hasUpdate_; }
  std::size_t pendingCompletions() const { return pendingCompletions_.size(); }
  bool connected() const { return xpcConnection_ != nullptr; }

 private:
  using Proxy = std::shared_ptr<xpc::KIVHelperProtocol>;
  struct PendingCompletion {
    std::function<void()> ready;
    std::function<void(const std::string& code)> failure;
  };
  // A helper-back-end command as its failures answer it: "access" and "on"
  // answer the text code "1000", the others the error triple
  // ("xpc_connection_error", description, null).
  class HelperCall {
   public:
    HelperCall(embedding::MethodResult result, bool answersCode)
        : result_(std::move(result)), answersCode_(answersCode) {}
    void fail(const std::string& description) const {
      if (answersCode_)
        result_.success("1000");
      else
        result_.error("xpc_connection_error", description);
    }
    // The error callback of ensureHelperConnection: none for the commands
    // that answer a code, which answer "1000" themselves.
    std::function<void(const std::string&)> onConnectionError() const {
      if (answersCode_) return nullptr;
      return [call = *this](const std::string& description) { call.fail(description); };
    }
    bool answersCode() const { return answersCode_; }

   private:
    embedding::MethodResult result_;
    bool answersCode_;
  };

  explicit VPNPlugin(Options options);

  // Channel methods (vpn_plugin.cpp).
  void print(const StoredSettings::Text& message, const embedding::MethodResult& result);
  void access(const embedding::MethodResult& result);
  void init(const embedding::MethodResult& result);
  void getStatus(const embedding::MethodResult& result);
  void on(const embedding::MethodResult& result);
  void off(const embedding::MethodResult& result);
  void set(const SetCommand& command, const embedding::MethodResult& result);
  void getStunIp(const StoredSettings::Text& server, const StoredSettings::Text& port, bool preferIPv6,
                 const embedding::MethodResult& result);
  void sendOn(const Proxy& proxy, const dispatch::OneShot& shot, const embedding::MethodResult& result);
  void lateOnReply(std::uint64_t offCount);

  // The helper back end (helper_backend.cpp).
  Proxy helperProxy(const HelperCall& call, const dispatch::OneShot& shot);
  bool ensureHelperConnection(std::function<void(const std::string& description)> onError);
  void onHelperConnectionInvalidated(const std::shared_ptr<xpc::XPCConnection>& connection);
  void whenHelperReady(const Proxy& proxy, std::function<void()> ready,
                       std::function<void(const std::string& code)> failure);
  void startReadinessRun(const Proxy& proxy);
  void failPendingCompletions(const std::shared_ptr<dispatch::OnceFlag>& run, const std::string& code);
  void replaySettings(const std::shared_ptr<dispatch::OnceFlag>& run, const Proxy& proxy);
  void drainPendingCompletions();
  void resendOnAfterReconnect(const std::shared_ptr<dispatch::OnceFlag>& attempt, const Proxy& proxy);
  void finishReconnect(const std::shared_ptr<dispatch::OnceFlag>& attempt, bool success);
  void notifyHelperUnavailable();
  void resetReadiness();
  // Runs `work` on the main queue after `delay` while this plug-in exists.
  void later(dispatch::Duration delay, std::function<void(VPNPlugin&)> work);
  void onMainQueue(std::function<void(VPNPlugin&)> work);

  Options options_;
  dispatch::Scheduler& main_;
  std::optional<embedding::MethodChannel> methodChannel_;
  std::shared_ptr<xpc::XPCConnection> xpcConnection_;
  std::optional<bool> hasUpdate_;
  bool helperReady_ = false;
  bool helperInitializing_ = false;
  std::vector<PendingCompletion> pendingCompletions_;
  // The flag of the readiness run under way: a run whose connection was
  // replaced meanwhile leaves the fields of its successor alone.
  std::shared_ptr<dispatch::OnceFlag> readinessRun_;
  bool reconnectInProgress_ = false;
  bool vpnOn_ = false;
  // How many times the tunnel was turned off; a late "on" reply counts only
  // when no "off" came after its command.
  std::uint64_t offCount_ = 0;
  StoredSettings stored_;
};

}  // namespace brask
