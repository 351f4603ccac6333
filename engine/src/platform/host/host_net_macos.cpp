/*
 * Turns tunnel operations on macOS into argument vectors for the system tools, run through the
 * base class. tunnel_on first describes its changes as JSON, then makes them step by step: server
 * route, half routes, IPv6, DNS. tunnel_off reverses them directly, while undo reverses one
 * described change at a time, reading the same keys that tunnel_on wrote. All of these take the
 * network service from the adapter table, which load_network_env and load_network_dns fill, so the
 * loaders have to run before a tunnel is switched.
 */
#include "platform/host/host_net_macos.h"

#include "async/net/addr.h"
#include "env/network_text.h"
#include "log.h"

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
{}

int host_net_macos::open_utun(std::string& name)
{
#if defined(__APPLE__)
  // Unit numbers are one above the interface number, so unit 1 asks for utun0. A unit that is
  // already taken refuses the connect, and the loop goes on to the next with a fresh socket.
  for (unsigned unit = 1; unit <= 255; ++unit) {
    const int fd = socket(PF_SYSTEM, SOCK_DGRAM, SYSPROTO_CONTROL);
    if (fd < 0)
      continue;
    ctl_info info{};
    // The structure starts zeroed and one byte is held back, so the copied name keeps its
    // terminator.
    std::strncpy(info.ctl_name, UTUN_CONTROL_NAME, sizeof info.ctl_name - 1);
    sockaddr_ctl address{};
    address.sc_len = sizeof address;
    address.sc_family = AF_SYSTEM;
    address.ss_sysaddr = AF_SYS_CONTROL;
    address.sc_unit = unit;
    // The kernel hands out control ids at run time, so the name has to be resolved to an id before
    // connect can address the control.
    if (ioctl(fd, CTLIOCGINFO, &info) == 0) {
      address.sc_id = info.ctl_id;
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char text[32] = {};
        socklen_t length = sizeof text;
        // From here the caller owns the descriptor: the device lives only as long as it stays
        // open. A name that cannot be read does not fail the call, it only leaves the name empty.
        name = getsockopt(fd, SYSPROTO_CONTROL, UTUN_OPT_IFNAME, text, &length) == 0 ? text : "";
        return fd;
      }
    }
    // Reached when the lookup or the connect failed. Without this close, a full search would leave
    // up to 255 sockets open.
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
  // With a descriptor but no name there is no interface to give to ifconfig, so the descriptor
  // goes back with no address set and nothing recorded.
  if (fd < 0 || name.empty())
    return fd;
  exec({ifconfig, name, "inet", tp::ipv4_address, tp::ipv4_peer, "mtu", tp::mtu, "netmask",
        tp::ipv4_netmask, "up"});
  exec({ifconfig, name, "inet6", tp::ipv6_address, tp::ipv6_peer, "mtu", tp::mtu, "prefixlen",
        tp::ipv6_prefix_length, "up"});
  nics_.record_tunnel_device(name);
  return fd;
}

void host_net_macos::configure_tunnel_remote(const std::string& server)
{
  const auto service = remote_gateway(server);
  if (!service)
    return;
  // The add fails when a route to the server already exists, which is why a change follows. After
  // a fresh add, the change merely sets the same gateway again.
  exec({route, "add", "-host", server, service->ipv4_gateway});
  // An older host route to the server now points at the current gateway.
  exec({route, "change", "-host", server, service->ipv4_gateway});
}

int host_net_macos::flush_proxy(const std::string& url)
{
  const auto service = nics_.default_device();
  if (!service)
    return 5005;
  // An empty URL and "off" mean the same: the automatic proxy is switched off. The return value
  // tells only whether there was a default device, not how the command ended.
  if (!url.empty() && url != "off")
    run({networksetup, "-setautoproxyurl", service->name, url});
  else
    run({networksetup, "-setautoproxystate", service->name, "off"});
  return 0;
}

void host_net_macos::half_routes(const char* verb, bool ipv6)
{
  if (ipv6) {
    run({route, verb, "-inet6", "-net", "::/1", tp::ipv6_peer});
    run({route, verb, "-inet6", "-net", "8000::/1", tp::ipv6_peer});
  } else {
    run({route, verb, "-net", "0.0.0.0/1", tp::ipv4_peer});
    run({route, verb, "-net", "128.0.0.0/1", tp::ipv4_peer});
  }
}

bool host_net_macos::tunnel_on(const std::string& hive_ip, bool ipv6)
{
  const auto service = nics_.default_device();
  // Without a usable server address the half routes would also catch the
  // tunnel's own connection to the server: nothing is changed then.
  if (!service || !server_address(hive_ip, "tunnel on"))
    return true;
  if (!replay_journal()) {
    log_line(
        "tunnel on: the changes an earlier process left could not all be undone, nothing is "
        "changed");
    return false;
  }
  const std::string s = service->name;
  // undo chooses its branch by "change" and reads the other keys by name, so a name or key altered
  // here has to be altered there too.
  nlohmann::json changes = nlohmann::json::array();
  // The server route is listed only when a gateway is found. configure_tunnel_remote makes the
  // same check and runs no command without one.
  if (const auto gateway = remote_gateway(hive_ip))
    changes.push_back(
        {{"change", "server_route"}, {"server", hive_ip}, {"gateway", gateway->ipv4_gateway}});
  changes.push_back({{"change", "half_routes"}, {"ipv6", ipv6}});
  changes.push_back({{"change", "ipv6"}, {"service", s}, {"set", ipv6 ? "automatic" : "off"}});
  // The servers the loader read before this tunnel-on, as tunnel-off gives
  // them back.
  changes.push_back({{"change", "dns"}, {"service", s}, {"before", service->get_dns_text()}});
  // The list is handed over before the first command runs, so that a process that ends halfway
  // leaves a record of what to undo.
  if (!begin("tunnel", std::move(changes), "tunnel on"))
    return false;
  // The server's host route has to come before the half routes, or the tunnel's own connection
  // would be drawn into the tunnel. The && chain stops at the first step that fails, and
  // end_tunnel_on is told the outcome.
  const bool made = step("server_route", [&] { configure_tunnel_remote(hive_ip); }) &&
                    step("half_routes",
                         [&] {
                           half_routes("add", false);
                           if (ipv6)
                             half_routes("add", true);
                         }) &&
                    step("ipv6",
                         [&] {
                           // When the tunnel carries no IPv6, the protocol is switched off on the
                           // service, so that IPv6 traffic cannot leave beside the tunnel.
                           if (ipv6)
                             run({networksetup, "-setv6automatic", s});
                           else
                             run({networksetup, "-setv6off", s});
                         }) &&
                    step("dns", [&] {
                      run({sudo, networksetup, "-setdnsservers", s, tp::ipv4_dns});
                      // Drops cached answers that came from the earlier servers.
                      run({sudo, dscacheutil, "-flushcache"});
                    });
  return end_tunnel_on(made);
}

bool host_net_macos::tunnel_off(const std::string& hive_ip)
{
  begin_tunnel_off();
  const auto service = nics_.default_device();
  if (!service)
    return true;
  const std::string s = service->name;
  bool ended = unstep("half_routes", [&] {
    half_routes("delete", false);
    // This call is not told whether the tunnel carried IPv6, so both families are deleted; a route
    // that was not there only makes the tool fail.
    half_routes("delete", true);
  });
  if (!hive_ip.empty() && server_address(hive_ip, "tunnel off"))
    ended = unstep("server_route", [&] { run({route, "delete", "-host", hive_ip}); }) && ended;
  // The call stands to the left of "&& ended" so that it runs even after an earlier reversal
  // failed. The other way round, one failure would skip the rest.
  ended = unstep("dns",
                 [&] {
                   argv_t dns{sudo, networksetup, "-setdnsservers", s};
                   for (std::string& server : service->get_dns_text())
                     dns.push_back(std::move(server));
                   run(dns);
                 }) &&
          ended;
  ended = unstep("ipv6", [&] { run({networksetup, "-setv6automatic", s}); }) && ended;
  return end_tunnel_off(ended);
}

// Describes the automatic proxy setting in the form that undo accepts, or gives null when there is
// no default device to name.
nlohmann::json host_net_macos::auto_proxy_change() const
{
  const auto service = nics_.default_device();
  if (!service)
    return nullptr;
  return {{"change", "auto_proxy"}, {"service", service->name}};
}

// Every branch returns true, even for an entry that is unknown or unusable: such an entry is
// skipped, not counted as a failure. Missing keys fall back to empty text or false.
bool host_net_macos::undo(const nlohmann::json& change)
{
  const std::string name = change.value("change", "");
  const std::string s = change.value("service", "");
  if (name == "server_route") {
    const std::string server = change.value("server", "");
    // Only a literal IP address becomes an argument of route; other text from the journal is
    // dropped.
    if (async::net::addr::is_ipv4(server) || async::net::addr::is_ipv6(server))
      run({route, "delete", "-host", server});
    return true;
  }
  if (name == "half_routes") {
    // A route that is gone makes route fail harmlessly.
    half_routes("delete", false);
    if (change.value("ipv6", false))
      half_routes("delete", true);
    return true;
  }
  // The service is one argument of networksetup; a name that could be read
  // as an option never reaches it.
  if (s.empty() || s[0] == '-') {
    if (name == "ipv6" || name == "dns" || name == "auto_proxy")
      log_line("host: the journal's service for " + name + " is not a service name, skipped");
    return true;
  }
  if (name == "ipv6") {
    run({networksetup, "-setv6automatic", s});
    return true;
  }
  if (name == "dns") {
    // Only servers the tunnel set are replaced; servers the user chose
    // since stay.
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    env::extract_ip(exec({sudo, networksetup, "-getdnsservers", s}), ipv4, ipv6);
    // The list counts as the tunnel's only when it is exactly the one tunnel server. One more
    // server beside it, or a list the tunnel never got to set, is left alone.
    if (ipv4 != std::vector<std::string>{tp::ipv4_dns} || !ipv6.empty()) {
      log_line("host: the DNS servers of " + s + " were changed since the tunnel set them, kept");
      return true;
    }
    argv_t dns{sudo, networksetup, "-setdnsservers", s};
    for (const nlohmann::json& server : change.value("before", nlohmann::json::array()))
      if (server.is_string() && (server == "Empty" || async::net::addr::is_ipv4(server) ||
                                 async::net::addr::is_ipv6(server)))
        dns.push_back(server);
    // Four words are the bare command and the service, so no stored server passed the check.
    // "Empty" is the word with which networksetup clears the list. One valid address among the
    // stored entries makes five words, and nothing is added.
    if (dns.size() == 4)
      dns.push_back("Empty");
    run(dns);
    return true;
  }
  if (name == "auto_proxy") {
    run({networksetup, "-setautoproxystate", s, "off"});
    return true;
  }
  log_line("host: the journal names an unknown change " + name + ", skipped");
  return true;
}

void host_net_macos::delete_server_route(const std::string& server)
{
  exec({route, "delete", "-host", server});
}

void host_net_macos::load_network_env()
{
  const auto services = env::parse_service_order(exec({networksetup, "-listnetworkserviceorder"}));
  bool first = true;
  for (const auto& [port, device] : services) {
    const std::string fields = env::netstat_gateways(exec({netstat, "-nr"}), device);
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    env::extract_ip(fields, ipv4, ipv6);
    // A service without an IPv4 gateway is left out of the table, while a missing IPv6 gateway is
    // recorded as empty text. Where several are found, the last one is taken.
    if (ipv4.empty())
      continue;
    nics_.record(port, device, ipv4.back(), ipv6.empty() ? "" : ipv6.back(), first);
  }
}

void host_net_macos::load_network_dns()
{
  // Goes through the services already in the table, so it finds nothing to read until the table
  // has been filled.
  for (auto& [key, service] : nics_.physics) {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    env::extract_ip(exec({sudo, networksetup, "-getdnsservers", service->name}), ipv4, ipv6);
    service->keep_dns(std::move(ipv4), std::move(ipv6));
  }
}

}  // namespace varnik::platform
