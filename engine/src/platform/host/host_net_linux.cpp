#include "platform/host/host_net_linux.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "async/net/addr.h"
#include "env/network_text.h"
#include "log.h"
#include "platform/utun_io.h"

namespace varnik::platform {

namespace tp = tunnel_plan;

namespace {

std::string read_file(const std::string& path, bool& found)
{
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes into the existing file rather than replacing it: resolv.conf may be
// a symbolic link or (in a network namespace) a bind mount, and both must
// stay what they are.
bool write_in_place(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.flush();
  if (!out)
    log_line("host write " + path + " " + std::strerror(errno));
  return static_cast<bool>(out);
}

// Interface names come from iproute2's output; one that could leave the
// sysctl folder is never used as a path.
bool plain_interface_name(const std::string& name)
{
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos &&
         name != "." && name != "..";
}

bool ip_literal(const std::string& text)
{
  return async::net::addr::is_ipv4(text) || async::net::addr::is_ipv6(text);
}

// The half routes a record may name: the tunnel's own four, through its
// peers.
bool half_route_of_the_tunnel(const std::string& family, const std::string& prefix,
                              const std::string& gateway)
{
  if (family == "-4")
    return (prefix == "0.0.0.0/1" || prefix == "128.0.0.0/1") && gateway == tp::ipv4_peer;
  return family == "-6" && (prefix == "::/1" || prefix == "8000::/1") && gateway == tp::ipv6_peer;
}

std::string trimmed(std::string text)
{
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

host_net_linux::host_net_linux(nic_table& nics, command_runner& runner,
                               host_net_linux_settings settings)
    : host_net(nics, runner), settings_(std::move(settings))
{
  if (settings_.session_bus == "-") {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    settings_.session_bus = bus ? bus : "";
  }
}

const std::string& host_net_linux::tunnel_resolv_conf()
{
  // Never destroyed: the signal path may restore the host while the process
  // exits.
  static const std::string& text =
      *new std::string(std::string("# The tunnel's DNS server. The engine puts the earlier file "
                                   "back when the tunnel goes off.\n"
                                   "nameserver ") +
                       tp::ipv4_dns + "\n");
  return text;
}

int host_net_linux::create_tunnel_device()
{
  const int fd = open(settings_.tun_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    log_line("tun open " + settings_.tun_path + " " + std::strerror(errno));
    return -1;
  }
  // IFF_TUN without IFF_NO_PI: every packet carries the kernel's 4-byte
  // packet information in the place of the utun header. sys_read skips it
  // as it is; sys_write fills it in the kernel's form once the device
  // header is set below. With IFF_VNET_HDR a virtio-net header follows it,
  // and the kernel may leave segmentation and checksums of what it sends to
  // the device to the engine, as towards a network card that offloads them:
  // far less work per byte on both sides.
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_VNET_HDR;
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    log_line(std::string("tun set interface ") + std::strerror(errno));
    close(fd);
    return -1;
  }
  const std::string name = request.ifr_name;
  // The run mode turns the offloads on (set_device_offload) where the
  // engine's stack takes the packets; until then the header is all zeros.
  set_device_header(device_header::tun_offload);
  exec({settings_.ip, "-4", "addr", "add", tp::ipv4_address, "peer",
        std::string(tp::ipv4_peer) + "/32", "dev", name});
  exec({settings_.ip, "-6", "addr", "add", tp::ipv6_address, "peer",
        std::string(tp::ipv6_peer) + "/" + tp::ipv6_prefix_length, "dev", name, "nodad"});
  exec({settings_.ip, "link", "set", "dev", name, "mtu", tp::mtu, "up"});
  nics_.record_tunnel_device(name);
  return fd;
}

void host_net_linux::configure_tunnel_remote(const std::string& server)
{
  const auto service = remote_gateway(server);
  if (!service)
    return;
  // "replace" adds the host route, or points an existing one at the current
  // gateway, in one step.
  exec({settings_.ip, "route", "replace", server, "via", service->ipv4_gateway, "dev",
        service->device});
}

int host_net_linux::flush_proxy(const std::string& url)
{
  if (!nics_.default_device())
    return 5005;
  if (settings_.session_bus.empty() || access(settings_.gsettings.c_str(), X_OK) != 0) {
    log_line(
        "flush proxy: no desktop session proxy settings here, the system proxy stays as it is");
    return 0;
  }
  const std::string schema = "org.gnome.system.proxy";
  if (!url.empty() && url != "off") {
    run({settings_.gsettings, "set", schema, "autoconfig-url", url});
    run({settings_.gsettings, "set", schema, "mode", "auto"});
  } else {
    run({settings_.gsettings, "set", schema, "mode", "none"});
  }
  return 0;
}

nlohmann::json host_net_linux::auto_proxy_change() const
{
  if (!nics_.default_device() || settings_.session_bus.empty() ||
      access(settings_.gsettings.c_str(), X_OK) != 0)
    return nullptr;
  return {{"change", "auto_proxy"}, {"kind", "gsettings"}};
}

std::string host_net_linux::tunnel_name() const
{
  return nics_.virtual_device ? nics_.virtual_device->name : "";
}

void host_net_linux::half_route(const char* verb, const char* family, const char* prefix,
                                const char* peer)
{
  argv_t argv{settings_.ip, family, "route", verb, prefix, "via", peer};
  // Added routes name the device, so that the peer is looked up on it;
  // deleting needs only the prefix and the gateway (the device may be gone).
  // The kernel makes no route to an IPv6 peer address, so the IPv6 peer is
  // declared on-link.
  const std::string device = tunnel_name();
  if (std::strcmp(verb, "add") == 0 && !device.empty()) {
    argv.push_back("dev");
    argv.push_back(device);
    if (std::strcmp(family, "-6") == 0)
      argv.push_back("onlink");
  }
  run(argv);
}

nlohmann::json host_net_linux::tunnel_changes(const std::string& hive_ip, bool ipv6,
                                              const nic& service)
{
  nlohmann::json changes = nlohmann::json::array();
  if (const auto gateway = remote_gateway(hive_ip))
    changes.push_back({{"change", "server_route"},
                       {"server", hive_ip},
                       {"gateway", gateway->ipv4_gateway},
                       {"device", gateway->device}});
  nlohmann::json routes =
      nlohmann::json::array({nlohmann::json::array({"-4", "0.0.0.0/1", tp::ipv4_peer}),
                             nlohmann::json::array({"-4", "128.0.0.0/1", tp::ipv4_peer})});
  if (ipv6) {
    routes.push_back(nlohmann::json::array({"-6", "::/1", tp::ipv6_peer}));
    routes.push_back(nlohmann::json::array({"-6", "8000::/1", tp::ipv6_peer}));
  }
  changes.push_back({{"change", "half_routes"}, {"routes", std::move(routes)}});
  if (plain_interface_name(service.device)) {
    nlohmann::json change{
        {"change", "ipv6"}, {"device", service.device}, {"set", ipv6 ? "0\n" : "1\n"}};
    const std::string now = ipv6_switch(service.device);
    if (!now.empty())
      change["before"] = earlier_value("ipv6", "before", now);
    changes.push_back(std::move(change));
  }
  if (uses_resolvectl()) {
    if (!tunnel_name().empty())
      changes.push_back({{"change", "dns"}, {"kind", "resolvectl"}, {"link", tunnel_name()}});
  } else {
    bool found = false;
    const std::string now = read_file(settings_.resolv_conf, found);
    if (found)
      changes.push_back({{"change", "dns"},
                         {"kind", "resolv_conf"},
                         {"before", earlier_value("dns", "before", now)},
                         {"set", tunnel_resolv_conf()}});
  }
  return changes;
}

bool host_net_linux::tunnel_on(const std::string& hive_ip, bool ipv6)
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
  if (!begin("tunnel", tunnel_changes(hive_ip, ipv6, *service), "tunnel on"))
    return false;
  const std::string device = service->device;
  const bool made = step("server_route", [&] { configure_tunnel_remote(hive_ip); }) &&
                    step("half_routes",
                         [&] {
                           half_route("add", "-4", "0.0.0.0/1", tp::ipv4_peer);
                           half_route("add", "-4", "128.0.0.0/1", tp::ipv4_peer);
                           if (ipv6) {
                             half_route("add", "-6", "::/1", tp::ipv6_peer);
                             half_route("add", "-6", "8000::/1", tp::ipv6_peer);
                           }
                         }) &&
                    step("ipv6", [&] { set_ipv6_disabled(device, !ipv6); }) &&
                    step("dns", [&] { dns_on(); });
  return end_tunnel_on(made);
}

bool host_net_linux::tunnel_off(const std::string& hive_ip)
{
  begin_tunnel_off();
  const auto service = nics_.default_device();
  if (!service)
    return true;
  bool ended = unstep("half_routes", [&] {
    half_route("del", "-4", "0.0.0.0/1", tp::ipv4_peer);
    half_route("del", "-4", "128.0.0.0/1", tp::ipv4_peer);
    half_route("del", "-6", "::/1", tp::ipv6_peer);
    half_route("del", "-6", "8000::/1", tp::ipv6_peer);
  });
  if (!hive_ip.empty() && server_address(hive_ip, "tunnel off"))
    ended = unstep("server_route", [&] { delete_server_route(hive_ip); }) && ended;
  ended = unstep("dns",
                 [&] {
                   if (const nlohmann::json* change = recorded("dns")) {
                     if (!dns_restore(*change))
                       step_failed_ = true;
                   } else if (uses_resolvectl() && !tunnel_name().empty()) {
                     run({settings_.resolvectl, "revert", tunnel_name()});
                   }
                 }) &&
          ended;
  const std::string device = service->device;
  ended = unstep("ipv6",
                 [&] {
                   if (const nlohmann::json* change = recorded("ipv6");
                       change && change->value("device", "") == device) {
                     if (!ipv6_restore(*change))
                       step_failed_ = true;
                   } else {
                     set_ipv6_disabled(device, false);
                   }
                 }) &&
          ended;
  return end_tunnel_off(ended);
}

const nlohmann::json* host_net_linux::recorded(const std::string& name) const
{
  const host_journal::record* record = journal_.current();
  if (!record || !record->contains("changes"))
    return nullptr;
  for (const nlohmann::json& change : (*record)["changes"])
    if (change.value("change", "") == name)
      return &change;
  return nullptr;
}

void host_net_linux::delete_server_route(const std::string& server)
{
  exec({settings_.ip, "route", "del", server});
}

void host_net_linux::delete_route_if_there(const std::string& family, const std::string& prefix,
                                           const std::string& gateway, const std::string& device)
{
  const std::string routes = exec({settings_.ip, family, "route", "show", "exact", prefix});
  const std::string via = "via " + gateway + " ";
  if (routes.find(via) == std::string::npos ||
      (!device.empty() && routes.find("dev " + device + " ") == std::string::npos &&
       routes.find("dev " + device + "\n") == std::string::npos)) {
    log_line("host: the route " + prefix + " " + trimmed(via) + " is gone, skipped");
    return;
  }
  argv_t argv{settings_.ip, family, "route", "del", prefix, "via", gateway};
  if (!device.empty()) {
    argv.push_back("dev");
    argv.push_back(device);
  }
  run(argv);
}

bool host_net_linux::undo(const nlohmann::json& change)
{
  const std::string name = change.value("change", "");
  if (name == "server_route") {
    const std::string server = change.value("server", "");
    const std::string gateway = change.value("gateway", "");
    const std::string device = change.value("device", "");
    if (!ip_literal(server) || !ip_literal(gateway) || !plain_interface_name(device)) {
      log_line("host: the journal's server route is not one the engine makes, skipped");
      return true;
    }
    delete_route_if_there(server.find(':') == std::string::npos ? "-4" : "-6", server, gateway,
                          device);
    return true;
  }
  if (name == "half_routes") {
    for (const nlohmann::json& route : change.value("routes", nlohmann::json::array())) {
      if (!route.is_array() || route.size() != 3 || !route[0].is_string() ||
          !route[1].is_string() || !route[2].is_string())
        continue;
      const std::string family = route[0];
      const std::string prefix = route[1];
      const std::string gateway = route[2];
      if (half_route_of_the_tunnel(family, prefix, gateway))
        delete_route_if_there(family, prefix, gateway, "");
    }
    return true;
  }
  if (name == "ipv6")
    return ipv6_restore(change);
  if (name == "dns")
    return dns_restore(change);
  if (name == "auto_proxy") {
    if (!settings_.session_bus.empty() && access(settings_.gsettings.c_str(), X_OK) == 0)
      run({settings_.gsettings, "set", "org.gnome.system.proxy", "mode", "none"});
    return true;
  }
  log_line("host: the journal names an unknown change " + name + ", skipped");
  return true;
}

bool host_net_linux::uses_resolvectl() const
{
  using kind = host_net_linux_settings::dns_kind;
  if (settings_.dns != kind::automatic)
    return settings_.dns == kind::resolvectl;
  struct stat info {};
  return stat(settings_.resolved_dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         access(settings_.resolvectl.c_str(), X_OK) == 0;
}

void host_net_linux::dns_on()
{
  if (uses_resolvectl()) {
    // The tunnel link gets the tunnel's server and the catch-all routing
    // domain, so systemd-resolved sends every query there; the user's links
    // keep their own settings untouched.
    const std::string device = tunnel_name();
    if (device.empty()) {
      log_line("dns on: no tunnel device for resolvectl, DNS left as it is");
      return;
    }
    run({settings_.resolvectl, "dns", device, tp::ipv4_dns});
    run({settings_.resolvectl, "domain", device, "~."});
    run({settings_.resolvectl, "default-route", device, "yes"});
    run({settings_.resolvectl, "flush-caches"});
    return;
  }
  bool found = false;
  read_file(settings_.resolv_conf, found);
  // Without a resolv.conf there is no earlier file to put back later, so
  // none is made in its place either. The earlier text is in the journal.
  if (!found) {
    log_line("dns on: no " + settings_.resolv_conf + ", DNS left as it is");
    return;
  }
  write_in_place(settings_.resolv_conf, tunnel_resolv_conf());
}

bool host_net_linux::dns_restore(const nlohmann::json& change)
{
  if (change.value("kind", "") == "resolvectl") {
    const std::string link = change.value("link", "");
    if (plain_interface_name(link))
      run({settings_.resolvectl, "revert", link});
    return true;
  }
  if (!change.contains("before") || !change["before"].is_string())
    return true;
  const std::string before = change["before"];
  const std::string set = change.value("set", "");
  bool found = false;
  const std::string now = read_file(settings_.resolv_conf, found);
  if (found && now == set)
    return write_in_place(settings_.resolv_conf, before);
  if (!found || now != before)
    log_line("host: " + settings_.resolv_conf +
             " was changed since the tunnel set it, the user's version is kept");
  return true;
}

std::string host_net_linux::ipv6_switch(const std::string& device) const
{
  bool found = false;
  const std::string text =
      read_file(settings_.ipv6_conf_dir + "/" + device + "/disable_ipv6", found);
  return found ? text : "";
}

bool host_net_linux::ipv6_restore(const nlohmann::json& change)
{
  const std::string device = change.value("device", "");
  if (!plain_interface_name(device))
    return true;
  const std::string now = ipv6_switch(device);
  const std::string set = change.value("set", "");
  const std::string before = change.value("before", "0\n");
  // An interface that is gone took its switch with it.
  if (now.empty() || now == before)
    return true;
  if (now != set) {
    log_line("host: IPv6 of " + device + " was changed since the tunnel set it, kept");
    return true;
  }
  return write_in_place(settings_.ipv6_conf_dir + "/" + device + "/disable_ipv6", before);
}

void host_net_linux::set_ipv6_disabled(const std::string& device, bool disabled)
{
  if (!plain_interface_name(device))
    return;
  write_in_place(settings_.ipv6_conf_dir + "/" + device + "/disable_ipv6",
                 disabled ? "1\n" : "0\n");
}

void host_net_linux::load_network_env()
{
  const auto ipv4 =
      env::parse_default_routes(exec({settings_.ip, "-4", "route", "show", "default"}));
  const auto ipv6 =
      env::parse_default_routes(exec({settings_.ip, "-6", "route", "show", "default"}));
  bool first = true;
  std::vector<std::string> seen;
  // The kernel lists default routes by preference (lowest metric first), so
  // the first route of an interface is the one its traffic takes.
  for (const env::default_route& route : ipv4) {
    if (std::find(seen.begin(), seen.end(), route.device) != seen.end())
      continue;
    seen.push_back(route.device);
    std::string gateway6;
    for (const env::default_route& route6 : ipv6)
      if (route6.device == route.device && gateway6.empty())
        gateway6 = route6.gateway;
    nics_.record(route.device, route.device, route.gateway, gateway6, first);
  }
}

void host_net_linux::load_network_dns()
{
  const bool resolved = uses_resolvectl();
  for (auto& [key, service] : nics_.physics) {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    if (resolved) {
      env::parse_resolvectl_dns(exec({settings_.resolvectl, "dns", service->device}), ipv4, ipv6);
    } else {
      bool found = false;
      env::parse_resolv_conf(read_file(settings_.resolv_conf, found), ipv4, ipv6);
    }
    service->keep_dns(std::move(ipv4), std::move(ipv6));
  }
}

}  // namespace varnik::platform
