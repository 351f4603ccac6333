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

// The saved copy is the engine's own file: written whole under another name
// and renamed, so that a crash never leaves half a copy.
bool write_replacing(const std::string& path, const std::string& bytes)
{
  const std::string part = path + ".part";
  if (!write_in_place(part, bytes))
    return false;
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    log_line("host rename " + path + " " + std::strerror(errno));
    return false;
  }
  return true;
}

// Interface names come from iproute2's output; one that could leave the
// sysctl folder is never used as a path.
bool plain_interface_name(const std::string& name)
{
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos &&
         name != "." && name != "..";
}

}  // namespace

host_net_linux::host_net_linux(nic_table& nics, command_runner& runner,
                               host_net_linux_settings settings)
    : host_net(nics, runner), settings_(std::move(settings))
{
  if (settings_.resolv_conf_saved.empty())
    settings_.resolv_conf_saved = settings_.resolv_conf + ".core-saved";
  if (settings_.session_bus == "-") {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    settings_.session_bus = bus ? bus : "";
  }
}

const std::string& host_net_linux::tunnel_resolv_conf()
{
  // Never destroyed: the signal path may restore the host while the process
  // exits.
  static const std::string& text = *new std::string(
      std::string("# The tunnel's DNS server. The engine puts the earlier file back when the tunnel goes off.\n"
                  "nameserver ") + tp::ipv4_dns + "\n");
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
  // header is set below.
  ifreq request{};
  request.ifr_flags = IFF_TUN;
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    log_line(std::string("tun set interface ") + std::strerror(errno));
    close(fd);
    return -1;
  }
  const std::string name = request.ifr_name;
  set_device_header(device_header::tun_packet_info);
  runner_.exec({settings_.ip, "-4", "addr", "add", tp::ipv4_address, "peer",
                std::string(tp::ipv4_peer) + "/32", "dev", name});
  runner_.exec({settings_.ip, "-6", "addr", "add", tp::ipv6_address, "peer",
                std::string(tp::ipv6_peer) + "/" + tp::ipv6_prefix_length, "dev", name, "nodad"});
  runner_.exec({settings_.ip, "link", "set", "dev", name, "mtu", tp::mtu, "up"});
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
  runner_.exec({settings_.ip, "route", "replace", server, "via", service->ipv4_gateway, "dev",
                service->device});
}

int host_net_linux::flush_proxy(const std::string& url)
{
  if (!nics_.default_device())
    return 5005;
  if (settings_.session_bus.empty() || access(settings_.gsettings.c_str(), X_OK) != 0) {
    log_line("flush proxy: no desktop session proxy settings here, the system proxy stays as it is");
    return 0;
  }
  const std::string schema = "org.gnome.system.proxy";
  if (!url.empty() && url != "off") {
    runner_.run({settings_.gsettings, "set", schema, "autoconfig-url", url});
    runner_.run({settings_.gsettings, "set", schema, "mode", "auto"});
  } else {
    runner_.run({settings_.gsettings, "set", schema, "mode", "none"});
  }
  return 0;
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
  runner_.run(argv);
}

void host_net_linux::tunnel_on(const std::string& hive_ip, bool ipv6)
{
  const auto service = nics_.default_device();
  // Without a usable server address the half routes would also catch the
  // tunnel's own connection to the server: nothing is changed then.
  if (!service || !server_address(hive_ip, "tunnel on"))
    return;
  configure_tunnel_remote(hive_ip);
  half_route("add", "-4", "0.0.0.0/1", tp::ipv4_peer);
  half_route("add", "-4", "128.0.0.0/1", tp::ipv4_peer);
  if (ipv6) {
    half_route("add", "-6", "::/1", tp::ipv6_peer);
    half_route("add", "-6", "8000::/1", tp::ipv6_peer);
  }
  set_ipv6_disabled(service->device, !ipv6);
  dns_on();
}

void host_net_linux::tunnel_off(const std::string& hive_ip)
{
  const auto service = nics_.default_device();
  if (!service)
    return;
  half_route("del", "-4", "0.0.0.0/1", tp::ipv4_peer);
  half_route("del", "-4", "128.0.0.0/1", tp::ipv4_peer);
  half_route("del", "-6", "::/1", tp::ipv6_peer);
  half_route("del", "-6", "8000::/1", tp::ipv6_peer);
  if (!hive_ip.empty() && server_address(hive_ip, "tunnel off"))
    delete_server_route(hive_ip);
  dns_off();
  set_ipv6_disabled(service->device, false);
}

void host_net_linux::delete_server_route(const std::string& server)
{
  runner_.exec({settings_.ip, "route", "del", server});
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
    runner_.run({settings_.resolvectl, "dns", device, tp::ipv4_dns});
    runner_.run({settings_.resolvectl, "domain", device, "~."});
    runner_.run({settings_.resolvectl, "default-route", device, "yes"});
    runner_.run({settings_.resolvectl, "flush-caches"});
    return;
  }
  bool found = false;
  const std::string current = read_file(settings_.resolv_conf, found);
  // Without a resolv.conf there is no copy to put back later, so none is
  // made in its place either.
  if (!found) {
    log_line("dns on: no " + settings_.resolv_conf + ", DNS left as it is");
    return;
  }
  // A second tunnel-on finds the tunnel's own file: the user's copy saved by
  // the first one stays.
  if (current != tunnel_resolv_conf() && !write_replacing(settings_.resolv_conf_saved, current))
    return;
  write_in_place(settings_.resolv_conf, tunnel_resolv_conf());
}

void host_net_linux::dns_off()
{
  if (uses_resolvectl()) {
    const std::string device = tunnel_name();
    if (!device.empty())
      runner_.run({settings_.resolvectl, "revert", device});
    return;
  }
  bool found = false;
  const std::string saved = read_file(settings_.resolv_conf_saved, found);
  // Nothing saved: the tunnel was not on (or was turned off already), and
  // the file stays as it is.
  if (!found)
    return;
  if (write_in_place(settings_.resolv_conf, saved))
    std::remove(settings_.resolv_conf_saved.c_str());
}

void host_net_linux::set_ipv6_disabled(const std::string& device, bool disabled)
{
  if (!plain_interface_name(device))
    return;
  write_in_place(settings_.ipv6_conf_dir + "/" + device + "/disable_ipv6", disabled ? "1\n" : "0\n");
}

void host_net_linux::load_network_env()
{
  const auto ipv4 = env::parse_default_routes(runner_.exec({settings_.ip, "-4", "route", "show", "default"}));
  const auto ipv6 = env::parse_default_routes(runner_.exec({settings_.ip, "-6", "route", "show", "default"}));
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
      env::parse_resolvectl_dns(runner_.exec({settings_.resolvectl, "dns", service->device}), ipv4, ipv6);
    } else {
      bool found = false;
      env::parse_resolv_conf(read_file(settings_.resolv_conf, found), ipv4, ipv6);
    }
    service->keep_dns(std::move(ipv4), std::move(ipv6));
  }
}

}  // namespace varnik::platform
