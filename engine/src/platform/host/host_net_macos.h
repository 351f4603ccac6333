// The host-network layer of macOS: the system's command-line tools (route,
// ifconfig, networksetup, netstat, dscacheutil, sudo) run one argument vector
// at a time, and the utun device from the kernel control socket. Built on
// every system, so that the command sequences are tested anywhere with a
// recording runner; only the utun opener needs macOS itself.
#pragma once

#include <functional>

#include "platform/host/host_net.h"

namespace varnik::platform {

class host_net_macos final : public host_net {
public:
  // Opens a utun control socket and tells the interface name it got ("" when
  // the name could not be read). Returns the descriptor, or -1 when no unit
  // could be connected.
  using utun_opener = std::function<int(std::string& name)>;

  // The tools' paths, fixed so that no search path decides which program runs.
  static constexpr const char* route = "/sbin/route";
  static constexpr const char* ifconfig = "/sbin/ifconfig";
  static constexpr const char* networksetup = "/usr/sbin/networksetup";
  static constexpr const char* netstat = "/usr/sbin/netstat";
  static constexpr const char* dscacheutil = "/usr/bin/dscacheutil";
  static constexpr const char* sudo = "/usr/bin/sudo";

  // Without an opener the kernel's utun control is used (macOS only;
  // elsewhere it makes no device).
  host_net_macos(nic_table& nics, command_runner& runner, utun_opener opener = {});

  int create_tunnel_device() override;
  void configure_tunnel_remote(const std::string& server) override;
  int flush_proxy(const std::string& url) override;
  bool tunnel_on(const std::string& hive_ip, bool ipv6) override;
  bool tunnel_off(const std::string& hive_ip) override;
  void load_network_env() override;
  void load_network_dns() override;

  // Units 1 to 255 of "com.apple.net.utun_control", the first that connects.
  static int open_utun(std::string& name);

protected:
  void delete_server_route(const std::string& server) override;
  bool undo(const nlohmann::json& change) override;
  const char* system_name() const override { return "macos"; }
  nlohmann::json auto_proxy_change() const override;

private:
  // Runs a route command that adds or deletes one of the tunnel's half
  // routes ("add" or "delete").
  void half_routes(const char* verb, bool ipv6);

  utun_opener opener_;
};

}  // namespace varnik::platform
