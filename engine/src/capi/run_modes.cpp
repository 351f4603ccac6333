#include "capi/run_modes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "async/net/configure.h"
#include "async/net/dns/dns_system.h"
#include "async/net/packet/nic_mgr.h"
#include "async/net/tunnel/direct_tls.h"
#include "async/net/tunnel/tcp_srv.h"
#include "async/packet_sink.h"
#include "async/poll.h"
#include "capi/signals.h"
#include "env/env.h"
#include "log.h"
#include "platform/host/host_net.h"
#include "platform/utun_io.h"
#include "security/security.h"

namespace {

namespace configure = varnik::async::net::configure;
namespace tunnel = varnik::async::net::tunnel;

// Set by a run mode before its loop runs, read on the loop thread; atomic
// because the host may start the mode from any thread.
std::atomic<tunnel_output_fn> output{nullptr};
// The tunnel device of the device modes, -1 before one is made.
std::atomic<int> fd{-1};

// Something a starter's thread is still making when the host's next call
// may arrive. Never destroyed, since a starter's thread may settle it while
// the host process exits.
struct arrival {
  std::mutex mutex;
  std::condition_variable settled;
  bool coming = false;

  void announce()
  {
    std::lock_guard<std::mutex> lock(mutex);
    coming = true;
  }
  void settle()
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      coming = false;
    }
    settled.notify_all();
  }
  // False when it is still coming after `limit`.
  bool wait(std::chrono::seconds limit)
  {
    std::unique_lock<std::mutex> lock(mutex);
    return settled.wait_for(lock, limit, [this] { return !coming; });
  }
};

// The tunnel device of a device run mode: the routes into the tunnel name
// the device and its peer, so TunnelOn waits for it.
arrival& device = *new arrival;
// The local proxies of a starter that runs them: ProxyOn points the host at
// their ports, so it waits until they listen.
arrival& proxies = *new arrival;
// Longer than the device's creation with its three address commands takes,
// and than the proxies' two binds.
constexpr std::chrono::seconds arrival_wait{5};

bool direct_tls_mode()
{
  return configure::tunnel_mode.load() == 1;
}

// The device write, with the device's 4-byte header in front. A full device
// queue drops the packet, as a link would.
void write_device(const void* packet, int length)
{
  if (length > 0)
    sys_write(fd.load(), packet, static_cast<size_t>(length));
}

// The device's offloads follow the tunnel mode: only the user-space stack
// takes unsegmented packets, the direct session forwards packets whole. Set
// when the device mode starts and again at each TunnelOn, after the options.
void follow_tunnel_mode()
{
  const int device = fd.load();
  if (device >= 0 && !varnik::platform::set_device_offload(device, !direct_tls_mode()))
    varnik::log_line("tunnel device: the offloads do not follow the tunnel mode");
}

// Posts a task without argument to the engine loop; it runs once a loop runs.
void post(void (*task)())
{
  varnik::env::mainevt->send([task](void*) { task(); }, nullptr);
}

// Loop thread: reads the device until a read fails, then closes the poll and,
// once it is closed, the loop, so that the device mode returns.
void read_device(std::shared_ptr<varnik::object>)
{
  using varnik::async::poll;
  poll* device = poll::make_poll(varnik::make_object_id());
  device->open(varnik::env::mainevt, fd.load(), [](poll* opened, varnik::error) {
    opened->read([](poll* self, const void* data, size_t length, varnik::error e) {
      if (e.is_ok()) {
        varnik::async::packet::deliver_input(static_cast<const uint8_t*>(data),
                                             static_cast<int32_t>(length));
        return;
      }
      varnik::log_line("tunnel device " + e.text());
      self->close([](poll*) { varnik::env::mainevt->close(); });
    });
  });
}

}  // namespace

extern "C" void TunnelOutput(const void* packet, int length)
{
  if (const tunnel_output_fn out = output.load())
    out(packet, length);
}

extern "C" void TunnelLoop(tunnel_status_fn status)
{
  const int device = varnik::capi::_tunnel_create();
  if (device <= 0) {
    if (status)
      status(varnik::capi::status_no_device);
    return;
  }
  if (status)
    status(varnik::capi::status_device_ready);
  varnik::capi::_tunnel_fd_start(device);
  varnik::env::loop();
}

extern "C" void TunnelNewLoop(tunnel_status_fn status)
{
  varnik::capi::announce_device();
  try {
    std::thread(TunnelLoop, status).detach();
  } catch (const std::system_error& e) {
    // No thread: the device mode does not run, as when no device can be made.
    varnik::log_line(std::string("tunnel loop thread ") + e.what());
    varnik::capi::settle_device();
  }
}

namespace varnik::capi {

void _tunnel_direct_start(tunnel_output_fn out)
{
  output.store(out);
  if (direct_tls_mode()) {
    async::packet::set_direct_input(&tunnel::direct_tls_input);
    return;
  }
  tunnel::install_tcp_relay();
  tunnel::nic_mgr::unique().init(
      [](const uint8_t* packet, int length) { TunnelOutput(packet, length); });
}

void announce_device()
{
  device.announce();
}

void settle_device()
{
  device.settle();
}

void wait_for_device()
{
  if (!device.wait(arrival_wait))
    log_line("tunnel on: the tunnel device is not ready yet, routing without it");
}

void announce_proxies()
{
  proxies.announce();
}

void settle_proxies()
{
  proxies.settle();
}

int _tunnel_create()
{
  announce_device();
  install_signal_handler(&_tunnel_off);
  const int device = CreateTunnelDevice();
  fd.store(device);
  settle_device();
  return device;
}

void _tunnel_fd_start(int device)
{
  fd.store(device);
  follow_tunnel_mode();
  if (direct_tls_mode()) {
    output.store(&write_device);
    async::packet::set_direct_input(&tunnel::direct_tls_input);
  } else {
    tunnel::install_tcp_relay();
    tunnel::nic_mgr::unique().init(
        [](const uint8_t* packet, int length) { write_device(packet, length); });
  }
  env::mainevt->send(&read_device, nullptr);
}

void _tunnel_on()
{
  if (configure::read(configure::hiveip).empty())
    return;
  if (security::detect() != 0)
    return;
  // What an earlier process left is undone before the host is read, so that
  // the servers and values read are the user's, not that tunnel's.
  platform::host_replay_journal();
  env::init_tunnel_env();
  follow_tunnel_mode();
  if (direct_tls_mode())
    post([] { tunnel::direct_tls_start(); });
  else
    post([] { async::net::dns_system::attach(configure::read(configure::hive)); });
  wait_for_device();
  if (!platform::host_tunnel_on())
    log_line("tunnel on failed: the host is as it was before");
}

void _tunnel_off()
{
  if (direct_tls_mode())
    post([] { tunnel::direct_tls_stop(); });
  else
    post([] { async::net::dns_system::detach(configure::read(configure::hive)); });
  if (!platform::host_tunnel_off())
    log_line("tunnel off failed: a host command did not end, the journal keeps the rest");
}

void _proxy_on()
{
  if (security::detect() != 0)
    return;
  if (!proxies.wait(arrival_wait))
    log_line("proxy on: the local proxies do not listen yet");
  platform::host_replay_journal();
  env::init_tunnel_env();
  if (!platform::host_proxy_on())
    log_line("proxy on failed: the host is as it was before");
}

void _proxy_off()
{
  if (!platform::host_proxy_off())
    log_line("proxy off failed: a host command did not end, the journal keeps the rest");
}

}  // namespace varnik::capi
