#include "env/env.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>

#include "async/net/configure.h"
#include "async/net/dns/dns_system.h"
#include "async/net/ssl.h"
#include "async/net/tunnel/udp_srv.h"
#include "env/tls_certkey.h"
#include "object.h"
#include "platform/host/host_net.h"

namespace varnik::env {

// Never destroyed, like mainevt below.
std::string& app = *new std::string;
std::string& program = *new std::string;
std::string& dir = *new std::string;
std::string& dir_tls = *new std::string;
int status = 0;

// Deliberately leaked, see env.h.
const std::shared_ptr<async::event>& mainevt =
    *new std::shared_ptr<async::event>(async::event::make());

nic_table& nics()
{
  // Leaked like mainevt: a detached loop thread may outlive static
  // destruction, and the signal path of the device modes still reads it.
  static nic_table& table = *new nic_table;
  return table;
}

nic_map& physics_nic = nics().physics;
std::shared_ptr<nic>& virtual_nic = nics().virtual_device;

namespace {
std::atomic<bool> once{false};

// The process's name as the C library reports it, not a path.
std::string program_name()
{
  return program_invocation_short_name ? program_invocation_short_name : "";
}
}  // namespace

int init_path()
{
  const std::string name = program_name();
  char cwd[256] = {};
  const std::string folder = getcwd(cwd, sizeof cwd) ? cwd : "";
  app = folder + "/" + name;
  program = name;
  std::transform(program.begin(), program.end(), program.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  dir = app.substr(0, app.rfind('/') + 1);
  dir_tls = dir + "tls/";
  return 0;
}

std::shared_ptr<nic> get_default_device()
{
  return nics().default_device();
}

void load_network_env()
{
  platform::host().load_network_env();
}

void load_network_dns()
{
  platform::host().load_network_dns();
}

void set_max_limit_handle()
{
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return;
  limit.rlim_cur = 10240;
  // A hard limit below 10240 refuses the whole change; the soft value
  // then stays where it was.
  setrlimit(RLIMIT_NOFILE, &limit);
}

int init_tunnel_env()
{
  set_max_limit_handle();
  load_network_env();
  load_network_dns();
  return 0;
}

void init()
{
  bool expected = false;
  if (!once.compare_exchange_strong(expected, true))
    return;
  status = 0;
  init_path();
  async::net::tls_init();
  init_tls_certkey();
  object_mgr::unique().init();
  async::net::configure::init();
  // The UDP flow relay serves every UDP port the stack meets from now on;
  // its DNS hand-off needs the fast path's sockets.
  async::net::tunnel::udp_srv::set_maker(&async::net::tunnel::udp_srv::create);
  async::net::dns_system::init();
}

int loop()
{
  return mainevt->loop();
}

}  // namespace varnik::env
