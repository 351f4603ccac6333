// Readers of what the host's network tools print: the service order and
// routing table of the macOS tools, and iproute2's default routes,
// resolv.conf and resolvectl on Linux. Pure functions over captured text, so
// that each format is tested from fixtures.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varnik::env {

// Appends the addresses found in a tool's output, one candidate per line
// ended by a line feed (text after the last line feed is not used). Each line
// keeps only 0-9, a-f, A-F, ":" and "."; a "%" ends the candidate, so a zone
// suffix ("fe80::1%en0") is dropped rather than read as hexadecimal digits.
// An empty candidate and one already accepted in this call add nothing.
void extract_ip(const std::string& text, std::vector<std::string>& ipv4,
                std::vector<std::string>& ipv6);

// The (hardware-port name, interface name) pairs of
// "networksetup -listnetworkserviceorder", in the order printed.
std::vector<std::pair<std::string, std::string>> parse_service_order(const std::string& text);

// From "netstat -rn": the second field of every line that holds "default",
// "UG" and `device`, one per line, ready for extract_ip.
std::string netstat_gateways(const std::string& text, const std::string& device);

// One default route of "ip route show default" or "ip -6 route show
// default": the interface and the next hop. Routes without a next hop ("dev
// wg0 scope link") are not listed.
struct default_route {
  std::string device;
  std::string gateway;
  bool operator==(const default_route&) const = default;
};
std::vector<default_route> parse_default_routes(const std::string& text);

// The "nameserver" lines of a resolv.conf, in order.
void parse_resolv_conf(const std::string& text, std::vector<std::string>& ipv4,
                       std::vector<std::string>& ipv6);

// The servers of "resolvectl dns LINK" ("Link 2 (eth0): 192.0.2.1 ...").
void parse_resolvectl_dns(const std::string& text, std::vector<std::string>& ipv4,
                          std::vector<std::string>& ipv6);

}  // namespace varnik::env
