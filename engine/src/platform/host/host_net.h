// The host-network layer: everything the engine changes on the host to carry
// its traffic (the tunnel device, the routes into it, the DNS servers, IPv6,
// the system auto-proxy) and what it reads of the host first (the network
// services with their gateways and DNS servers). One interface with a macOS
// implementation (host_net_macos: the system's command-line tools) and a
// Linux one (host_net_linux: TUN, iproute2, resolv.conf or resolvectl,
// sysctl), which is the one a Linux process uses.
//
// Everything here runs on the host's control thread (the caller of TunnelOn,
// TunnelOff, ProxyOn, ProxyOff or a device run mode) and blocks it while the
// commands run. Nothing here touches the engine loop.
#pragma once

#include <memory>
#include <string>

#include "env/nic.h"
#include "platform/host/command_runner.h"

namespace varnik::platform {

class host_net {
public:
  // `nics` is where the loaders keep the host's services and the device
  // record; `runner` runs every command. Both outlive this object.
  host_net(nic_table& nics, command_runner& runner) : nics_(nics), runner_(runner) {}
  virtual ~host_net() = default;

  // Creates the tunnel device with the addresses of tunnel_plan and stores
  // its record in the table. Returns its descriptor, or -1 when no device
  // could be made. Packets on it carry the engine's 4-byte family framing
  // (sys_read, sys_write).
  virtual int create_tunnel_device() = 0;
  // Host route to `server` through the default service's IPv4 gateway.
  virtual void configure_tunnel_remote(const std::string& server) = 0;
  // Points the default service's auto-proxy at `url`, or turns it off for ""
  // and "off". Returns 0, or 5005 when no default service is known.
  virtual int flush_proxy(const std::string& url) = 0;
  // The tunnel-on sequence: host route to the server, the two half default
  // routes into the tunnel, IPv6 routes (or IPv6 off), the DNS servers.
  virtual void tunnel_on(const std::string& hive_ip, bool ipv6) = 0;
  // The tunnel-off sequence: undoes tunnel_on, whatever the IPv6 option.
  virtual void tunnel_off(const std::string& hive_ip) = 0;

  // Reads the host's services with a default IPv4 gateway into the table.
  virtual void load_network_env() = 0;
  // Reads the DNS servers of every recorded service (see nic::keep_dns).
  virtual void load_network_dns() = 0;

  // The proxy-on sequence: the auto-proxy URL of the local HTTP proxy on
  // `port` (empty before the proxy has started: the URL then has nothing
  // between the colon and "/proxy").
  void proxy_on(const std::string& port);
  // The proxy-off sequence: auto-proxy off, then the host route to the
  // server removed.
  void proxy_off(const std::string& hive_ip);

  nic_table& nics() { return nics_; }

protected:
  // Removes the host route to the server (already checked by
  // server_address).
  virtual void delete_server_route(const std::string& server) = 0;

  // Whether `hive_ip` may reach a command: an IP literal. A host name not yet
  // resolved, or anything else (a value starting with "-" that a tool would
  // read as an option), is refused with a log line naming `where`.
  static bool server_address(const std::string& hive_ip, const char* where);
  // The default service when a host route to `server` can go through its
  // IPv4 gateway; an empty pointer when there is no such service or the
  // address is refused.
  std::shared_ptr<nic> remote_gateway(const std::string& server) const;

  nic_table& nics_;
  command_runner& runner_;
};

// The process's host-network layer (the Linux implementation on Linux, the
// macOS one on macOS), working on the environment's table and the system
// runner. Tests install their own with set_host.
host_net& host();
// Replaces the process's layer; an empty pointer restores the default one.
void set_host(std::unique_ptr<host_net> layer);

// The four sequences with the engine's options ("HiveIP", "IPv6" and the HTTP
// proxy's port), for TunnelOn, _tunnel_off, ProxyOn and ProxyOff to apply
// on their calling thread after posting their loop tasks. Each runs in full
// every time: the engine keeps no on/off state of the host.
void host_tunnel_on();
void host_tunnel_off();
void host_proxy_on();
void host_proxy_off();

}  // namespace varnik::platform

// The device and the two single host changes under the names the run modes
// use, on the process's layer.
int CreateTunnelDevice();
void ConfigureTunnelRemote(const std::string& server);
int FlushProxy(const std::string& url);
