#pragma once

#include "core_library.h"
#include "vpn_manager.h"

namespace brask {

// The `VPNManager` of the helper back end (a bundle without the packet-tunnel
// extension, where the privileged helper runs the tunnel): the engine calls
// the program makes itself go to `core` in this process; the NetworkExtension calls,
// which the plug-in never makes on the helper back end, complete at once with
// an error saying that this build has no tunnel extension.
class HelperBackendVPNManager final : public VPNManager {
 public:
  explicit HelperBackendVPNManager(std::string corePath) : core_(std::move(corePath)) {}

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

 private:
  CoreLibrary core_;
};

}  // namespace brask
