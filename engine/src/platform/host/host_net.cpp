/*
 * Carries out the host changes of tunnel and proxy as named steps, each tied to an entry of the
 * journal. Commands go through run and exec, which note a failure in step_failed_; step and unstep
 * clear that flag, call the given function and update the journal only if the flag stayed clear.
 * When a sequence fails, or a record is left over from an earlier process, undo_record walks the
 * record backwards and restores each change. The free functions at the end pass configured values
 * to the single layer that host() makes on first use.
 */
#include "platform/host/host_net.h"

#include "async/net/addr.h"
#include "async/net/configure.h"
#include "async/net/tcp.h"
#include "env/env.h"
#include "log.h"

#include <unistd.h>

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
  auto layer = std::make_unique<host_net_macos>(env::nics(), system_runner());
#else
  auto layer = std::make_unique<host_net_linux>(env::nics(), system_runner());
#endif
  // Only root changes the host, and only root's record may drive a restore.
  if (geteuid() == 0)
    layer->journal().set_folder(host_journal::default_folder());
  return layer;
}

// The reference is to the shared slot itself, so callers hold current_lock while they read or
// replace it.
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

bool host_net::proxy_on(const std::string& port)
{
  if (!replay_journal())
    return false;
  // When this is null no record is begun, but flush_proxy below still runs.
  nlohmann::json change = auto_proxy_change();
  if (!change.is_null() && !begin("proxy", nlohmann::json::array({change}), "proxy on"))
    return false;
  if (!step("auto_proxy", [&] { flush_proxy("http://127.0.0.1:" + port + "/proxy"); })) {
    undo_record("this proxy-on");
    return false;
  }
  return true;
}

bool host_net::proxy_off(const std::string& hive_ip)
{
  bool ended = unstep("auto_proxy", [&] { flush_proxy(""); });
  // The route is removed even when the proxy step failed, so one stuck command does not keep the
  // other part from being undone. A HiveIP that is not an address only skips this part and leaves
  // the result alone.
  if (!hive_ip.empty() && server_address(hive_ip, "proxy off")) {
    // The flag may still hold the failure of the proxy step, which ended already remembers.
    step_failed_ = false;
    delete_server_route(hive_ip);
    ended = ended && !step_failed_;
  }
  // The mode is compared so that switching the proxy off leaves a tunnel's record in place.
  if (const auto* record = journal_.current();
      ended && record && record->value("mode", "") == "proxy")
    journal_.clear();
  return ended;
}

void host_net::run(const argv_t& argv)
{
  // After one failed command the rest of a step being made is skipped, because the step will be
  // undone anyway. During an undo making_ is false, so the remaining commands are still tried.
  if (step_failed_ && making_)
    return;
  if (!runner_.run(argv))
    step_failed_ = true;
}

std::string host_net::exec(const argv_t& argv)
{
  std::string output;
  // A skipped command gives "", the same as one that printed nothing; the caller's step learns the
  // difference from step_failed_.
  if (step_failed_ && making_)
    return output;
  if (!runner_.exec(argv, output))
    step_failed_ = true;
  return output;
}

bool host_net::begin(const char* mode, nlohmann::json changes, const char* where)
{
  if (journal_.begin(system_name(), mode, std::move(changes)))
    return true;
  log_line(std::string(where) + ": the host journal cannot be written, nothing is changed");
  return false;
}

bool host_net::step(const std::string& name, const std::function<void()>& make)
{
  step_failed_ = false;
  making_ = true;
  make();
  // Must be reset before any undoing starts, or run and exec would skip the very commands that
  // restore the host.
  making_ = false;
  if (step_failed_)
    return false;
  // Marked only after success. A step that failed halfway stays not done, and undo_record counts
  // it as the one under way.
  journal_.done(name);
  return true;
}

bool host_net::unstep(const std::string& name, const std::function<void()>& restore)
{
  step_failed_ = false;
  restore();
  if (step_failed_)
    return false;
  // On failure the entry stays in the record, so a later attempt can still restore it.
  journal_.undone(name);
  return true;
}

bool host_net::end_tunnel_on(bool made)
{
  if (made)
    return true;
  log_line("tunnel on: a host command did not end within its limit, undoing what was changed");
  // The outcome does not alter the result: the tunnel is not on either way, and a failed undo
  // keeps its remaining entries in the journal.
  undo_record("this tunnel-on");
  return false;
}

bool host_net::end_tunnel_off(bool ended)
{
  const host_journal::record* record = journal_.current();
  if (ended && record && record->value("mode", "") == "tunnel")
    journal_.clear();
  else if (!ended)
    log_line(
        "tunnel off: a host command did not end within its limit; the journal keeps the rest for "
        "the next start");
  return ended;
}

void host_net::begin_tunnel_off()
{
  // The result is not needed here: if the undoing fails, the adopted record stays current, and the
  // tunnel-off that follows can still consult it.
  if (!journal_.current())
    replay_journal();
}

bool host_net::undo_record(const std::string& whose)
{
  const host_journal::record* record = journal_.current();
  if (!record)
    return true;
  // A copy, because undone below erases entries from the live record while this loop goes by
  // index.
  const nlohmann::json changes = record->value("changes", nlohmann::json::array());
  // The changes are made in their order, so the done ones come first; the
  // one after them may have been under way.
  size_t count = 0;
  while (count < changes.size() && changes[count].value("done", false))
    ++count;
  // With a and b done and c and d not, count goes from 2 to 3, and c, b, a are undone in that
  // order. undo must therefore cope with a change that was never made or only half made.
  if (count < changes.size())
    ++count;
  std::string names;
  for (size_t i = 0; i < count; ++i)
    names += (names.empty() ? "" : ", ") + changes[i].value("change", std::string("?"));
  log_line("host: undoing the " + record->value("mode", std::string("?")) + " changes of " + whose +
           ": " + (names.empty() ? "none made" : names));
  for (size_t i = count; i-- > 0;) {
    const std::string name = changes[i].value("change", "");
    step_failed_ = false;
    // Stops at the first failure, so the entries that remain are still an unbroken run from the
    // start of the sequence.
    if (!undo(changes[i]) || step_failed_) {
      log_line("host: undoing " + name + " failed; the journal " + journal_.path() +
               " keeps the rest for the next attempt");
      return false;
    }
    journal_.undone(name);
  }
  journal_.clear();
  log_line("host: the changes of " + whose + " are undone");
  return true;
}

bool host_net::replay_journal()
{
  // A current record belongs to this process's own sequence and is no leftover.
  if (journal_.current())
    return true;
  auto leftover = journal_.read_file();
  if (!leftover)
    return true;
  if (host_journal::writer_alive(*leftover)) {
    log_line("host: the journal " + journal_.path() + " belongs to the running process " +
             std::to_string(leftover->value("pid", 0L)) + ", left as it is");
    return true;
  }
  if (leftover->value("system", "") != system_name()) {
    log_line("host: the journal " + journal_.path() + " is of another system, left as it is");
    return true;
  }
  // Adopted before the undoing, because undo_record works on the current record and each undone
  // entry must also leave the file.
  journal_.adopt(std::move(*leftover));
  return undo_record("an earlier process");
}

// Keeps the engine's own setting from being taken for the host's earlier one. If the change has
// "set" B and A under `key`, then `now` B gives A, while `now` C, set by someone else since, gives
// C.
std::string host_net::earlier_value(const std::string& name, const std::string& key,
                                    const std::string& now) const
{
  const host_journal::record* record = journal_.current();
  if (!record)
    return now;
  for (const nlohmann::json& change : record->value("changes", nlohmann::json::array()))
    if (change.value("change", "") == name && change.value("set", "") == now &&
        change.contains(key))
      return change.value(key, now);
  return now;
}

bool host_net::server_address(const std::string& hive_ip, const char* where)
{
  if (async::net::addr::is_ipv4(hive_ip) || async::net::addr::is_ipv6(hive_ip))
    return true;
  log_line(std::string(where) + " refused: HiveIP is not an IP address");
  return false;
}

// Null tells the caller to set no route: there is no default service, it has no IPv4 gateway, or
// `server` is not an address.
std::shared_ptr<nic> host_net::remote_gateway(const std::string& server) const
{
  auto service = nics_.default_device();
  if (!service || service->ipv4_gateway.empty() || !server_address(server, "tunnel remote"))
    return nullptr;
  return service;
}

// The lock covers only the lookup. The reference stays good until set_host replaces the layer,
// which destroys the old one.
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

bool host_tunnel_on()
{
  // Named before the half routes exist, so that no socket made in between
  // follows them into the tunnel; without a default service nothing is
  // routed into the tunnel and no socket is bound.
  const auto service = host().nics().default_device();
  async::net::set_outbound_device(service ? service->device : "");
  if (host().tunnel_on(hive_ip(), configure::ipv6.load() != 0))
    return true;
  // The tunnel did not come up, so new sockets must no longer be bound to the device.
  async::net::set_outbound_device("");
  return false;
}

bool host_tunnel_off()
{
  const bool ended = host().tunnel_off(hive_ip());
  // Cleared once the half routes are gone, for the same reason.
  async::net::set_outbound_device("");
  return ended;
}

bool host_proxy_on()
{
  return host().proxy_on(configure::read(configure::proxy_port));
}

bool host_proxy_off()
{
  return host().proxy_off(hive_ip());
}

bool host_replay_journal()
{
  return host().replay_journal();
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

// Calls flush_proxy without step or unstep, so nothing is marked in the journal on this path. With
// making_ false, a step_failed_ left from earlier makes run and exec skip nothing.
int FlushProxy(const std::string& url)
{
  return varnik::platform::host().flush_proxy(url);
}
