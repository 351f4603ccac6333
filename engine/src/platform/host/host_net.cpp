#include "platform/host/host_net.h"

#include "async/net/addr.h"
#include "async/net/configure.h"
#include "async/net/tcp.h"
#include "env/env.h"
#include "log.h"

#include <mutex>

#if defined(__APPLE__)
#include "platform/host/host_net_macos.h"
#else
#include "platform/host/host_net_linux.h"
#endif

namespace varnik::platform {

namespace {

namespace configure = async::net::configure;

std::unique_ptr<host_net> make_default()
{
#if defined(__APPLE__)
  return std::make_unique<host_net_macos>(env::nics(), system_runner());
#else
  return std::make_unique<host_net_linux>(env::nics(), system_runner());
#endif
}

std::unique_ptr<host_net>& current()
{
  // Never destroyed, like the command runner it uses.
  static std::unique_ptr<host_net>& layer = *new std::unique_ptr<host_net>;
  return layer;
}

// Guards the making and the replacing of the layer: the loop thread of a
// starter and the host's thread calling TunnelOn may ask for it at once the
// first time, and two layers made side by side would leave one caller with
// a destroyed one.
std::mutex& current_lock()
{
  static std::mutex& lock = *new std::mutex;
  return lock;
}

std::string hive_ip()
{
  return configure::read(configure::hiveip);
}

}  // namespace

void host_net::proxy_on(const std::string& port)
{
  flush_proxy("http://127.0.0.1:" + port + "/proxy");
}

void host_net::proxy_off(const std::string& hive_ip)
{
  flush_proxy("");
  if (!hive_ip.empty() && server_address(hive_ip, "proxy off"))
    delete_server_route(hive_ip);
}

bool host_net::server_address(const std::string& hive_ip, const char* where)
{
  if (async::net::addr::is_ipv4(hive_ip) || async::net::addr::is_ipv6(hive_ip))
    return true;
  log_line(std::string(where) + " refused: HiveIP is not an IP address");
  return false;
}

std::shared_ptr<nic> host_net::remote_gateway(const std::string& server) const
{
  auto service = nics_.default_device();
  if (!service || service->ipv4_gateway.empty() || !server_address(server, "tunnel remote"))
    return nullptr;
  return service;
}

host_net& host()
{
  std::lock_guard<std::mutex> hold(current_lock());
  if (!current())
    current() = make_default();
  return *current();
}

void set_host(std::unique_ptr<host_net> layer)
{
  std::lock_guard<std::mutex> hold(current_lock());
  current() = std::move(layer);
}

void host_tunnel_on()
{
  // Named before the half routes exist, so that no socket made in between
  // follows them into the tunnel; without a default service nothing is
  // routed into the tunnel and no socket is bound.
  const auto service = host().nics().default_device();
  async::net::set_outbound_device(service ? service->device : "");
  host().tunnel_on(hive_ip(), configure::ipv6.load() != 0);
}

void host_tunnel_off()
{
  host().tunnel_off(hive_ip());
  // Cleared once the half routes are gone, for the same reason.
  async::net::set_outbound_device("");
}

void host_proxy_on()
{
  host().proxy_on(configure::read(configure::proxy_port));
}

void host_proxy_off()
{
  host().proxy_off(hive_ip());
}

}  // namespace varnik::platform

int CreateTunnelDevice()
{
  return varnik::platform::host().create_tunnel_device();
}

void ConfigureTunnelRemote(const std::string& server)
{
  varnik::platform::host().configure_tunnel_remote(server);
}

int FlushProxy(const std::string& url)
{
  return varnik::platform::host().flush_proxy(url);
}
