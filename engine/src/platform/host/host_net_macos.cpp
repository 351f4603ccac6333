#include "platform/host/host_net_macos.h"

#include "env/network_text.h"

#if defined(__APPLE__)
#include <net/if_utun.h>
#include <sys/ioctl.h>
#include <sys/kern_control.h>
#include <sys/socket.h>
#include <sys/sys_domain.h>
#include <unistd.h>

#include <cstring>
#endif

namespace varnik::platform {

namespace tp = tunnel_plan;

host_net_macos::host_net_macos(nic_table& nics, command_runner& runner, utun_opener opener)
    : host_net(nics, runner), opener_(opener ? std::move(opener) : utun_opener(open_utun))
{
}

int host_net_macos::open_utun(std::string& name)
{
#if defined(__APPLE__)
  for (unsigned unit = 1; unit <= 255; ++unit) {
    const int fd = socket(PF_SYSTEM, SOCK_DGRAM, SYSPROTO_CONTROL);
    if (fd < 0)
      continue;
    ctl_info info{};
    std::strncpy(info.ctl_name, UTUN_CONTROL_NAME, sizeof info.ctl_name - 1);
    sockaddr_ctl address{};
    address.sc_len = sizeof address;
    address.sc_family = AF_SYSTEM;
    address.ss_sysaddr = AF_SYS_CONTROL;
    address.sc_unit = unit;
    if (ioctl(fd, CTLIOCGINFO, &info) == 0) {
      address.sc_id = info.ctl_id;
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char text[32] = {};
        socklen_t length = sizeof text;
        name = getsockopt(fd, SYSPROTO_CONTROL, UTUN_OPT_IFNAME, text, &length) == 0 ? text : "";
        return fd;
      }
    }
    close(fd);
  }
#else
  (void)name;
#endif
  return -1;
}

int host_net_macos::create_tunnel_device()
{
  std::string name;
  const int fd = opener_(name);
  if (fd < 0 || name.empty())
    return fd;
  runner_.exec({ifconfig, name, "inet", tp::ipv4_address, tp::ipv4_peer, "mtu", tp::mtu,
                "netmask", tp::ipv4_netmask, "up"});
  runner_.exec({ifconfig, name, "inet6", tp::ipv6_address, tp::ipv6_peer, "mtu", tp::mtu,
                "prefixlen", tp::ipv6_prefix_length, "up"});
  nics_.record_tunnel_device(name);
  return fd;
}

void host_net_macos::configure_tunnel_remote(const std::string& server)
{
  const auto service = remote_gateway(server);
  if (!service)
    return;
  runner_.exec({route, "add", "-host", server, service->ipv4_gateway});
  // An older host route to the server now points at the current gateway.
  runner_.exec({route, "change", "-host", server, service->ipv4_gateway});
}

int host_net_macos::flush_proxy(const std::string& url)
{
  const auto service = nics_.default_device();
  if (!service)
    return 5005;
  if (!url.empty() && url != "off")
    runner_.run({networksetup, "-setautoproxyurl", service->name, url});
  else
    runner_.run({networksetup, "-setautoproxystate", service->name, "off"});
  return 0;
}

void host_net_macos::half_routes(const char* verb, bool ipv6)
{
  if (ipv6) {
    runner_.run({route, verb, "-inet6", "-net", "::/1", tp::ipv6_peer});
    runner_.run({route, verb, "-inet6", "-net", "8000::/1", tp::ipv6_peer});
  } else {
    runner_.run({route, verb, "-net", "0.0.0.0/1", tp::ipv4_peer});
    runner_.run({route, verb, "-net", "128.0.0.0/1", tp::ipv4_peer});
  }
}

void host_net_macos::tunnel_on(const std::string& hive_ip, bool ipv6)
{
  const auto service = nics_.default_device();
  // Without a usable server address the half routes would also catch the
  // tunnel's own connection to the server: nothing is changed then.
  if (!service || !server_address(hive_ip, "tunnel on"))
    return;
  const std::string& s = service->name;
  configure_tunnel_remote(hive_ip);
  half_routes("add", false);
  if (ipv6) {
    half_routes("add", true);
    runner_.run({networksetup, "-setv6automatic", s});
  } else {
    runner_.run({networksetup, "-setv6off", s});
  }
  runner_.run({sudo, networksetup, "-setdnsservers", s, tp::ipv4_dns});
  runner_.run({sudo, dscacheutil, "-flushcache"});
}

void host_net_macos::tunnel_off(const std::string& hive_ip)
{
  const auto service = nics_.default_device();
  if (!service)
    return;
  const std::string& s = service->name;
  half_routes("delete", false);
  half_routes("delete", true);
  if (!hive_ip.empty() && server_address(hive_ip, "tunnel off"))
    runner_.run({route, "delete", "-host", hive_ip});
  argv_t dns{sudo, networksetup, "-setdnsservers", s};
  for (std::string& server : service->get_dns_text())
    dns.push_back(std::move(server));
  runner_.run(dns);
  runner_.run({networksetup, "-setv6automatic", s});
}

void host_net_macos::delete_server_route(const std::string& server)
{
  runner_.exec({route, "delete", "-host", server});
}

void host_net_macos::load_network_env()
{
  const auto services = env::parse_service_order(runner_.exec({networksetup, "-listnetworkserviceorder"}));
  bool first = true;
  for (const auto& [port, device] : services) {
    const std::string fields = env::netstat_gateways(runner_.exec({netstat, "-nr"}), device);
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    env::extract_ip(fields, ipv4, ipv6);
    if (ipv4.empty())
      continue;
    nics_.record(port, device, ipv4.back(), ipv6.empty() ? "" : ipv6.back(), first);
  }
}

void host_net_macos::load_network_dns()
{
  for (auto& [key, service] : nics_.physics) {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    env::extract_ip(runner_.exec({sudo, networksetup, "-getdnsservers", service->name}), ipv4, ipv6);
    service->keep_dns(std::move(ipv4), std::move(ipv6));
  }
}

}  // namespace varnik::platform
