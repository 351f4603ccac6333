// The host-network layer: everything the engine changes on the host to carry
// its traffic (the tunnel device, the routes into it, the DNS servers, IPv6,
// the system auto-proxy) and what it reads of the host first (the network
// services with their gateways and DNS servers). One interface with a macOS
// implementation (host_net_macos: the system's command-line tools) and a
// Linux one (host_net_linux: TUN, iproute2, resolv.conf or resolvectl,
// sysctl), which is the one a Linux process uses.
//
// Every change a sequence makes is first written to the host-state journal
// (host_journal), so that it can be undone after any death of the process;
// a leftover record is replayed before the next change (replay_journal).
// Each command has the runner's time limit: a sequence whose command did not
// end stops, undoes what it did and reports the failure, so no sequence
// hangs on a stuck tool.
//
// Everything here runs on the host's control thread (the caller of TunnelOn,
// TunnelOff, ProxyOn, ProxyOff or a device run mode) and blocks it while the
// commands run. Nothing here touches the engine loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "env/nic.h"
#include "platform/host/command_runner.h"
#include "platform/host/host_journal.h"

namespace varnik::platform {

class host_net {
public:
  // `nics` is where the loaders keep the host's services and the device
  // record; `runner` runs every command. Both outlive this object.
  host_net(nic_table& nics, command_runner& runner) : nics_(nics), runner_(runner) {}
  virtual ~host_net() = default;

  // Creates the tunnel device with the addresses of tunnel_plan and stores
  // its record in the table. Returns its descriptor, or -1 when no device
  // could be made. Packets on it carry the engine's 4-byte family framing
  // (sys_read, sys_write).
  virtual int create_tunnel_device() = 0;
  // Host route to `server` through the default service's IPv4 gateway.
  virtual void configure_tunnel_remote(const std::string& server) = 0;
  // Points the default service's auto-proxy at `url`, or turns it off for ""
  // and "off". Returns 0, or 5005 when no default service is known.
  virtual int flush_proxy(const std::string& url) = 0;
  // The tunnel-on sequence: host route to the server, the two half default
  // routes into the tunnel, IPv6 routes (or IPv6 off), the DNS servers.
  // False when it could not be completed (the journal could not be written,
  // or a command did not end within its limit): whatever it changed has been
  // undone again.
  virtual bool tunnel_on(const std::string& hive_ip, bool ipv6) = 0;
  // The tunnel-off sequence: undoes tunnel_on, whatever the IPv6 option,
  // with the earlier values the journal holds. False when a command did not
  // end: the journal keeps what is left for the next replay.
  virtual bool tunnel_off(const std::string& hive_ip) = 0;

  // Reads the host's services with a default IPv4 gateway into the table.
  virtual void load_network_env() = 0;
  // Reads the DNS servers of every recorded service (see nic::keep_dns).
  virtual void load_network_dns() = 0;

  // The proxy-on sequence: the auto-proxy URL of the local HTTP proxy on
  // `port` (empty before the proxy has started: the URL then has nothing
  // between the colon and "/proxy"). False as for tunnel_on.
  bool proxy_on(const std::string& port);
  // The proxy-off sequence: auto-proxy off, then the host route to the
  // server removed. False as for tunnel_off.
  bool proxy_off(const std::string& hive_ip);

  // Undoes what a record left by an earlier process names, exactly: a route
  // that is gone is skipped, a value the user has changed since is kept
  // (and logged). The record goes once everything is undone; when a step
  // fails it stays for the next attempt, and the result is false. A record
  // of this process, or of an engine that still runs, is not a leftover and
  // stays as it is.
  bool replay_journal();

  nic_table& nics() { return nics_; }
  host_journal& journal() { return journal_; }

protected:
  // Removes the host route to the server (already checked by
  // server_address).
  virtual void delete_server_route(const std::string& server) = 0;
  // Undoes one change of a record (an object of its "changes"). False when
  // a command did not end or a file could not be written.
  virtual bool undo(const nlohmann::json& change) = 0;
  // The name of the system in the records ("linux", "macos").
  virtual const char* system_name() const = 0;
  // The auto-proxy change of a record for the default service.
  virtual nlohmann::json auto_proxy_change() const = 0;

  // The runner's commands for the sequences: a command that does not end
  // within its limit marks the step under way failed (and, while a change
  // is being made, the step's later commands are skipped).
  void run(const argv_t& argv);
  std::string exec(const argv_t& argv);
  // Starts the journal's record of a sequence: its changes, in the order
  // they will be made. False (with a log line) when it could not be written.
  bool begin(const char* mode, nlohmann::json changes, const char* where);
  // Makes the change `name` with `make`; the journal records it as done
  // when every command of it ended. False otherwise.
  bool step(const std::string& name, const std::function<void()>& make);
  // Undoes the change `name` with `restore` (a step of an off sequence); it
  // leaves the journal when every command of it ended. False otherwise.
  bool unstep(const std::string& name, const std::function<void()>& restore);
  // The ends of the tunnel sequences: a tunnel-on that was not `made`
  // undoes what it changed; a tunnel-off that `ended` removes the record.
  // Both return their argument.
  bool end_tunnel_on(bool made);
  bool end_tunnel_off(bool ended);
  // A process that never turned the tunnel on has only what an earlier one
  // left: tunnel-off replays that first.
  void begin_tunnel_off();
  // Undoes the changes of the journal's current record, the last first: the
  // ones done and the one after them, which may have been under way when
  // the record's process ended. `whose` names the record in the log.
  bool undo_record(const std::string& whose);

  // The record's earlier value `key` of change `name` when the host still
  // holds the value the change set (`now`); otherwise `now` itself. A second
  // tunnel-on of one process keeps the user's values this way, not the
  // tunnel's.
  std::string earlier_value(const std::string& name, const std::string& key,
                            const std::string& now) const;

  // Whether `hive_ip` may reach a command: an IP literal. A host name not yet
  // resolved, or anything else (a value starting with "-" that a tool would
  // read as an option), is refused with a log line naming `where`.
  static bool server_address(const std::string& hive_ip, const char* where);
  // The default service when a host route to `server` can go through its
  // IPv4 gateway; an empty pointer when there is no such service or the
  // address is refused.
  std::shared_ptr<nic> remote_gateway(const std::string& server) const;

  nic_table& nics_;
  command_runner& runner_;
  host_journal journal_;
  // Whether a command of the step under way did not end in time.
  bool step_failed_ = false;
  // Whether a change is being made (step): its later commands are not run
  // once one did not end. A restore goes on with the rest instead.
  bool making_ = false;
};

// The process's host-network layer (the Linux implementation on Linux, the
// macOS one on macOS), working on the environment's table and the system
// runner. Tests install their own with set_host.
host_net& host();
// Replaces the process's layer; an empty pointer restores the default one.
void set_host(std::unique_ptr<host_net> layer);

// The four sequences with the engine's options ("HiveIP", "IPv6" and the HTTP
// proxy's port), for TunnelOn, _tunnel_off, ProxyOn and ProxyOff to apply
// on their calling thread after posting their loop tasks. Each runs in full
// every time; the journal is the only host state the engine keeps. Each
// returns what its sequence returns.
bool host_tunnel_on();
bool host_tunnel_off();
bool host_proxy_on();
bool host_proxy_off();
// The process layer's replay_journal, for TunnelInit in a root process and
// for the on paths before their first change.
bool host_replay_journal();

}  // namespace varnik::platform

// The device and the two single host changes under the names the run modes
// use, on the process's layer.
int CreateTunnelDevice();
void ConfigureTunnelRemote(const std::string& server);
int FlushProxy(const std::string& url);
