#pragma once

#include "core_library.h"
#include "vpn_manager.h"

#include "dispatch/scheduler.h"
#include "netext/tunnel_provider_system.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brask {

// The tunnel configuration's server address, which also names the
// configuration for the user.
inline constexpr const char* kTunnelServerAddress = "KIVrun";
// The domain of the STUN request's own errors.
inline constexpr const char* kStunErrorDomain = "StunRequest";
// The domain of the JSON reader's errors (an answer that is not JSON).
inline constexpr const char* kJsonReaderDomain = "JSONReader";

// The `VPNManager` of a bundle with the packet-tunnel extension. It keeps the
// tunnel settings `App` sends, finds (or, for "access" and "start", creates)
// the tunnel configuration whose server address is "KIVrun", starts the
// extension with the start options, stops it, forwards later settings to the
// running extension as provider messages, asks it for STUN look-ups, and
// tracks whether the tunnel is connected. The engine calls go to `core` in
// this process.
//
// The settings may be read and written from any thread. The channel
// plug-in calls on the main queue; the status observer runs there too. The
// completions run where the tunnel provider system calls back (its load,
// save and message answers), and the plug-in hops to its own queue.
class TunnelProviderVPNManager final : public VPNManager,
                                       public std::enable_shared_from_this<TunnelProviderVPNManager> {
 public:
  struct Options {
    std::shared_ptr<netext::TunnelProviderSystem> system;
    // Where the status observer runs: the main queue.
    dispatch::Scheduler* main = nullptr;
    std::string corePath;
    // The domain of the "VPN Manager not found" error (the empty text when
    // the bundle has no identifier).
    std::string bundleIdentifier;
    // The bundle's localized text of a key (the key itself when none).
    std::function<std::string(const std::string&)> localizedString;
    // The system log's line for a missing configuration; standard error by
    // default.
    std::function<void(const std::string&)> systemLog;
    // A new random UUID in its upper-case text form; random by default.
    std::function<std::string()> makeUUID;
  };

  // Every tunnel setting, as the channel last gave it (absent until given);
  // `start` fills the defaults of the optional ones.
  struct Settings {
    using Text = std::optional<std::string>;
    Text tlsMode{}, ip{}, port{}, hive{}, dnsProtocol{}, uploadSpeedLimit{}, downloadSpeedLimit{}, ipv6Enable{};
    Text app{}, token{}, uid{}, device{}, version{}, state{}, rules{};
    Text deviceApp{}, deviceName{}, deviceBrand{}, deviceModel{}, deviceOsVersion{};
  };

  using Configuration = std::shared_ptr<netext::TunnelProviderManager>;
  using ReloadHandler = std::function<void(Configuration configuration, std::optional<netext::NEError> error)>;
  using StunResult =
      std::function<void(std::optional<nlohmann::ordered_json> reply, std::optional<netext::NEError> error)>;

  static std::shared_ptr<TunnelProviderVPNManager> make(Options options);

  // VPNManager. Errors reach these completions as their descriptions.
  void access(Completion completion) override;
  void tunnelInit(const std::string& app, const std::string& deviceName, const std::string& deviceBrand,
                  const std::string& deviceModel, const std::string& deviceOsVersion) override;
  std::optional<std::string> getTunnelVersion() override;
  std::optional<std::string> tunnelProperty(const std::string& key) override;
  void status(StatusCompletion completion) override;
  void start(const std::optional<std::string>& tlsMode, Completion completion) override;
  void stop(Completion completion) override;
  void setHive(const std::string& ip, const std::string& port, const std::string& hive,
               const std::optional<std::string>& dnsProtocol, const std::optional<std::string>& uploadSpeedLimit,
               const std::optional<std::string>& downloadSpeedLimit, const std::optional<std::string>& ipv6Enable,
               Completion completion) override;
  void setToken(const std::string& app, const std::string& uid, const std::string& token, const std::string& device,
                const std::string& version, Completion completion) override;
  void setForce(const std::string& state, Completion completion) override;
  void setRule(const std::string& rules, Completion completion) override;
  void sendStunRequest(const std::optional<std::string>& server, const std::optional<std::string>& port,
                       bool preferIPv6, StunCompletion completion) override;

  // The STUN request with its whole error (domain, code, description).
  void sendStunRequest(const std::optional<std::string>& server, const std::optional<std::string>& port,
                       bool preferIPv6, StunResult completion);
  // Finds the tunnel configuration for the operation `command` ("access",
  // "start", "stop", "sethive", "settoken", "setforce", "setrule" or
  // "sendStunRequest"), creating it for "access" and "start".
  void reload(const std::string& command, ReloadHandler handler);
  // Installs the status observer once.
  void statusChangeObserverInit();

  bool connected() const { return connected_; }
  Settings settings() const;
  bool hasStatusObserver() const;

  // The texts of the four setting messages for the values of one call, as
  // they go to the extension.
  static std::string hiveMessage(const Settings& values);
  static std::string tokenMessage(const Settings& values);
  static std::string forceMessage(const Settings& values);
  static std::string ruleMessage(const Settings& values);
  // The start options of `values` for a connection in `status`.
  static netext::StartOptions startOptions(const Settings& values, netext::VPNStatus status);

 private:
  explicit TunnelProviderVPNManager(Options options);
  void reloadFrom(const std::vector<Configuration>& managers, const std::string& command, ReloadHandler handler);
  void create(const std::string& command, ReloadHandler handler);
  // Stores the `fields` of `given`, then sends `given`'s message for
  // `command` when connected.
  void storeAndSend(const std::string& command, const Settings& given,
                    std::initializer_list<Settings::Text Settings::*> fields, std::string (*message)(const Settings&),
                    Completion completion);
  netext::NEError managerError(const std::string& description) const;

  Options options_;
  CoreLibrary core_;
  mutable std::mutex mutex_;
  Settings settings_;
  std::optional<netext::ObserverToken> statusChangeObserver_;
  std::atomic<bool> connected_{false};
};

}  // namespace brask
