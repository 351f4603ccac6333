// What the engine knows about its process, the process loop, and the
// one-time initialisation that brings the engine up in a fixed order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/event.h"
#include "env/nic.h"

namespace varnik::env {

// The working directory, "/", and the program name.
extern std::string& app;
// The program name in lower case.
extern std::string& program;
// `app` up to and including its last "/".
extern std::string& dir;
// `dir` followed by "tls/".
extern std::string& dir_tls;
// The engine status word: 0 once init has run.
extern int status;

// The one engine loop of the process, made while the library is loaded. It
// is never destroyed: a detached loop thread may still run inside it while
// the process exits.
extern const std::shared_ptr<async::event>& mainevt;

// Once per process (whoever calls first): paths, the TLS pairs, the
// registry sweep, options.
void init();
// Runs the process loop on the calling thread until it stops.
int loop();
// Fills app, program, dir and dir_tls; returns 0.
int init_path();

// The host's network services and the engine's own device (see nic_table).
// They are used only from the host's control thread (the caller of TunnelOn,
// TunnelOff, ProxyOn and ProxyOff), so they have no lock.
nic_table& nics();
// The host's services with a default IPv4 gateway by name, plus "default".
extern nic_map& physics_nic;
// The engine's tunnel device, once CreateTunnelDevice has made it.
extern std::shared_ptr<nic>& virtual_nic;

// The entry "default" of physics_nic, or an empty pointer.
std::shared_ptr<nic> get_default_device();
// Reads the network services and their gateways into physics_nic, through
// the process's host-network layer (the tools of the host's system). Records
// of services that have no gateway now stay; "default" changes only when
// this run finds a service.
void load_network_env();
// Reads the DNS servers of every recorded service.
void load_network_dns();
// Raises the descriptor limit, then load_network_env and load_network_dns;
// returns 0. TunnelOn and ProxyOn call it just before they change the host.
int init_tunnel_env();
// Raises the soft limit of open files to 10240, keeping the hard limit. A
// failure is ignored.
void set_max_limit_handle();

}  // namespace varnik::env
