// The network service record: one of the host's services (as the
// environment loader found it) or the engine's own tunnel device, and the
// fixed address plan of that device.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varnik {

// The tunnel device's addresses. The host side holds the .2 addresses, the
// peer (.1) is the gateway of every route into the tunnel, and .3 is the DNS
// server the host is pointed at while the tunnel is on.
namespace tunnel_plan {
inline constexpr const char* ipv4_address = "100.64.164.2";
inline constexpr const char* ipv4_peer = "100.64.164.1";
inline constexpr const char* ipv4_dns = "100.64.164.3";
inline constexpr const char* ipv4_netmask = "255.255.255.255";
inline constexpr const char* ipv6_address = "2000::10:10:10:2";
inline constexpr const char* ipv6_peer = "2000::10:10:10:1";
inline constexpr const char* ipv6_dns = "2000::10:10:10:3";
inline constexpr const char* ipv6_prefix_length = "128";
inline constexpr const char* mtu = "1500";
}  // namespace tunnel_plan

class nic {
public:
  nic() = default;
  nic(std::string name, std::string device, std::string ipv4_gateway, std::string ipv6_gateway)
      : name(std::move(name)),
        device(std::move(device)),
        ipv4_gateway(std::move(ipv4_gateway)),
        ipv6_gateway(std::move(ipv6_gateway))
  {}
  virtual ~nic() = default;

  // The DNS servers to give back to the service when the tunnel goes off:
  // the IPv4 servers, then the IPv6 servers, one argument each; or the single
  // argument "Empty" when the service had none of its own. Kept in dns_text.
  std::vector<std::string> get_dns_text();

  // Takes the DNS servers just read from the host as the service's own,
  // unless they hold the tunnel's server: then the tunnel is on already (a
  // second TunnelOn) and the lists saved before it stay, so that the next
  // TunnelOff gives the user's servers back rather than the tunnel's.
  void keep_dns(std::vector<std::string> ipv4, std::vector<std::string> ipv6);

  // The service's hardware-port name (the name networksetup knows it by);
  // for the device record, the tunnel interface's name.
  std::string name;
  // The interface name; "tun" for the device record.
  std::string device;
  std::string ipv4_gateway;
  std::string ipv6_gateway;
  std::vector<std::string> ipv4_dns;
  std::vector<std::string> ipv6_dns;
  std::vector<std::string> dns_text;
};

using nic_map = std::map<std::string, std::shared_ptr<nic>>;

// The records the host-network layer works on: the host's services with a
// default IPv4 gateway, keyed by name plus the key "default" (the same
// object as one of the others), and the engine's own device.
struct nic_table {
  nic_map physics;
  std::shared_ptr<nic> virtual_device;

  // The entry "default", or an empty pointer.
  std::shared_ptr<nic> default_device() const;

  // Stores a record of a service found by this loader run, carrying over the
  // DNS servers saved in an earlier record of that name (see keep_dns). The
  // first record of a run (`first` still true) becomes "default" as well.
  void record(std::string name, std::string device, std::string ipv4_gateway,
              std::string ipv6_gateway, bool& first);
  // Stores the record of the tunnel device `name` (device "tun", the peers
  // as gateways, the tunnel's DNS servers). Nothing else reads it.
  void record_tunnel_device(const std::string& name);
};

}  // namespace varnik
