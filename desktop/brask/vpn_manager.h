#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace brask {

// The tunnel manager the VPN channel plug-in calls: on the NetworkExtension
// back end it starts the packet-tunnel extension and talks to it with
// provider messages; on both back ends it is the caller of `core` inside this
// process ("init", "get_tunnel_version", "tunnel_property").
//
// Completions may run on any queue; the plug-in hands each to the main queue
// before it acts. An absent error text means success. The engine calls
// (tunnelInit, getTunnelVersion, tunnelProperty) answer before they return.
class VPNManager {
 public:
  using Completion = std::function<void(std::optional<std::string> error)>;
  using StatusCompletion = std::function<void(bool connected)>;
  // A reply map (absent when the extension sent none), or an error text.
  using StunCompletion =
      std::function<void(std::optional<nlohmann::ordered_json> reply, std::optional<std::string> error)>;

  virtual ~VPNManager() = default;

  // Loads (or creates) the tunnel configuration, so that "on" can start it.
  virtual void access(Completion completion) = 0;
  // Initialises `core` in this process; a second call changes nothing.
  virtual void tunnelInit(const std::string& app, const std::string& deviceName, const std::string& deviceBrand,
                          const std::string& deviceModel, const std::string& deviceOsVersion) = 0;
  // `core`'s version text, absent when the engine gives none.
  virtual std::optional<std::string> getTunnelVersion() = 0;
  // `core`'s property of `key`, absent when the engine gives none.
  virtual std::optional<std::string> tunnelProperty(const std::string& key) = 0;

  virtual void status(StatusCompletion completion) = 0;
  virtual void start(const std::optional<std::string>& tlsMode, Completion completion) = 0;
  virtual void stop(Completion completion) = 0;
  // Absent values stay absent in the manager; its defaults apply only when it
  // starts the tunnel.
  virtual void setHive(const std::string& ip, const std::string& port, const std::string& hive,
                       const std::optional<std::string>& dnsProtocol,
                       const std::optional<std::string>& uploadSpeedLimit,
                       const std::optional<std::string>& downloadSpeedLimit,
                       const std::optional<std::string>& ipv6Enable, Completion completion) = 0;
  virtual void setToken(const std::string& app, const std::string& uid, const std::string& token,
                        const std::string& device, const std::string& version, Completion completion) = 0;
  virtual void setForce(const std::string& state, Completion completion) = 0;
  virtual void setRule(const std::string& rules, Completion completion) = 0;
  virtual void sendStunRequest(const std::optional<std::string>& server, const std::optional<std::string>& port,
                               bool preferIPv6, StunCompletion completion) = 0;
};

}  // namespace brask
