/*
 * Carries each service's saved DNS servers from one loader run to the next. A run replaces records
 * with new objects: record copies the old lists over, and keep_dns later replaces them or leaves
 * them for get_dns_text.
 */
#include "env/nic.h"

#include <algorithm>

namespace varnik {

std::vector<std::string> nic::get_dns_text()
{
  if (ipv4_dns.empty() && ipv6_dns.empty()) {
    dns_text = {"Empty"};
  } else {
    dns_text = ipv4_dns;
    dns_text.insert(dns_text.end(), ipv6_dns.begin(), ipv6_dns.end());
  }
  return dns_text;
}

void nic::keep_dns(std::vector<std::string> ipv4, std::vector<std::string> ipv6)
{
  // The IPv4 list alone decides, and a match leaves both saved lists untouched.
  if (std::find(ipv4.begin(), ipv4.end(), tunnel_plan::ipv4_dns) != ipv4.end())
    return;
  ipv4_dns = std::move(ipv4);
  ipv6_dns = std::move(ipv6);
}

std::shared_ptr<nic> nic_table::default_device() const
{
  const auto found = physics.find("default");
  return found == physics.end() ? nullptr : found->second;
}

void nic_table::record(std::string name, std::string device, std::string ipv4_gateway,
                       std::string ipv6_gateway, bool& first)
{
  auto made = std::make_shared<nic>(name, std::move(device), std::move(ipv4_gateway),
                                    std::move(ipv6_gateway));
  if (const auto earlier = physics.find(name); earlier != physics.end()) {
    made->ipv4_dns = earlier->second->ipv4_dns;
    made->ipv6_dns = earlier->second->ipv6_dns;
  }
  // Must follow the copy above, since this assignment drops the map's hold on the earlier record.
  physics[name] = made;
  if (first) {
    // Both keys share one object, so DNS servers saved through either are seen through both.
    physics["default"] = made;
    first = false;
  }
}

void nic_table::record_tunnel_device(const std::string& name)
{
  auto made = std::make_shared<nic>(name, "tun", tunnel_plan::ipv4_peer, tunnel_plan::ipv6_peer);
  made->ipv4_dns.push_back(tunnel_plan::ipv4_dns);
  made->ipv6_dns.push_back(tunnel_plan::ipv6_dns);
  virtual_device = made;
}

}  // namespace varnik
