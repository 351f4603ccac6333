// The host-network layer of Linux, the one a Linux process uses: a TUN
// device (/dev/net/tun, IFF_TUN) with the tunnel's address plan, routes with
// iproute2, DNS through resolvectl where systemd-resolved runs and otherwise
// resolv.conf replaced and put back (its earlier text kept in the journal),
// IPv6 of the default interface off and on by its sysctl, and the auto-proxy through the desktop
// session's proxy settings (gsettings) where there is one.
//
// Every path it touches is a setting, so that tests point it at a temporary
// resolv.conf or a missing device node and never at the machine's own files.
#pragma once

#include <string>

#include "platform/host/host_net.h"

namespace varnik::platform {

struct host_net_linux_settings {
  enum class dns_kind { automatic, resolvectl, resolv_conf };

  std::string tun_path = "/dev/net/tun";
  std::string ip = "/sbin/ip";
  std::string resolvectl = "/usr/bin/resolvectl";
  std::string gsettings = "/usr/bin/gsettings";
  // automatic: resolvectl when systemd-resolved runs (its runtime folder
  // exists and resolvectl is there), resolv.conf otherwise.
  dns_kind dns = dns_kind::automatic;
  std::string resolved_dir = "/run/systemd/resolve";
  std::string resolv_conf = "/etc/resolv.conf";
  // Holds <interface>/disable_ipv6 (per network namespace, like routes).
  std::string ipv6_conf_dir = "/proc/sys/net/ipv6/conf";
  // The desktop session's bus; without one there are no desktop proxy
  // settings and the auto-proxy switch changes nothing. "-" (the default)
  // takes DBUS_SESSION_BUS_ADDRESS from the environment.
  std::string session_bus = "-";
};

class host_net_linux final : public host_net {
public:
  host_net_linux(nic_table& nics, command_runner& runner, host_net_linux_settings settings = {});

  int create_tunnel_device() override;
  void configure_tunnel_remote(const std::string& server) override;
  int flush_proxy(const std::string& url) override;
  bool tunnel_on(const std::string& hive_ip, bool ipv6) override;
  bool tunnel_off(const std::string& hive_ip) override;
  void load_network_env() override;
  void load_network_dns() override;

  // What resolv.conf holds while the tunnel is on.
  static const std::string& tunnel_resolv_conf();

protected:
  void delete_server_route(const std::string& server) override;
  bool undo(const nlohmann::json& change) override;
  const char* system_name() const override { return "linux"; }
  nlohmann::json auto_proxy_change() const override;

private:
  bool uses_resolvectl() const;
  // The tunnel interface's name, "" before the device exists.
  std::string tunnel_name() const;
  // The route command of one half route; `verb` is "add" or "del".
  void half_route(const char* verb, const char* family, const char* prefix, const char* peer);
  // The journal's changes of a tunnel-on, with the host's values now.
  nlohmann::json tunnel_changes(const std::string& hive_ip, bool ipv6, const nic& service);
  void dns_on();
  // Puts back what the journal's DNS change names.
  bool dns_restore(const nlohmann::json& change);
  std::string ipv6_switch(const std::string& device) const;
  void set_ipv6_disabled(const std::string& device, bool disabled);
  // Puts back what the journal's IPv6 change names.
  bool ipv6_restore(const nlohmann::json& change);
  // Removes a route the journal names when it is still there; one that is
  // gone (with the tunnel device, or by hand) is skipped.
  void delete_route_if_there(const std::string& family, const std::string& prefix,
                             const std::string& gateway, const std::string& device);
  const nlohmann::json* recorded(const std::string& name) const;

  host_net_linux_settings settings_;
};

}  // namespace varnik::platform
