// The exported C interface. Every function catches what the engine throws:
// nothing unwinds into the host.
#include "core.h"

#include <unistd.h>

#include <atomic>

#include "async/net/configure.h"
#include "capi/run_modes.h"
#include "env/env.h"
#include "log.h"
#include "platform/host/host_net.h"
#include "security/security.h"

namespace {

namespace configure = varnik::async::net::configure;

std::atomic<unsigned char> init_once{0};

}  // namespace

extern "C" {

const char* TunnelVersion(void)
{
  return "10.0.14";
}

int TunnelInit(const char* /*app*/, const char* device_name, const char* device_brand,
               const char* device_model, const char* device_os_version)
{
  unsigned char expected = 0;
  // The first caller swaps 0 for 1 and does the setup. A failed exchange copies the stored 1 into
  // expected, so a later call returns 1 at once, even while the first is still at work or after it
  // threw, since nothing sets the flag back.
  if (!init_once.compare_exchange_strong(expected, 1))
    return expected;
  // Stays 0 when a step throws before detect_loop has given its value.
  int result = 0;
  varnik::guard("TunnelInit", [&] {
    varnik::env::init();
    // A root host (the helper, the extension) calls this as it starts: host
    // changes that an earlier process left behind are undone now, not only
    // at the next tunnel-on.
    if (geteuid() == 0)
      varnik::platform::host_replay_journal();
    configure::write(configure::device_name, device_name);
    configure::write(configure::device_model, device_model);
    configure::write(configure::device_brand, device_brand);
    configure::write(configure::device_os_version, device_os_version);
    varnik::security::init();
    result = varnik::security::detect_loop();
  });
  return result;
}

void TunnelOption(const char* key, const char* value)
{
  varnik::guard("TunnelOption", [&] { configure::option(key, value); });
}

const char* TunnelProperty(const char* key)
{
  const char* result = "";
  varnik::guard("TunnelProperty", [&] { result = varnik::security::property(key); });
  return result;
}

int GetSystemStatus(void)
{
  return varnik::env::status;
}

void TunnelInputAsync(const void* packet, int length)
{
  varnik::guard("TunnelInputAsync", [&] { varnik::env::mainevt->input(packet, length); });
}

void TunnelInputAsyncComplete(void)
{
  varnik::guard("TunnelInputAsyncComplete", [&] { varnik::env::mainevt->input_complete(); });
}

// Can hold the calling thread for up to five seconds while an announced device is being made, then
// applies the host changes on that same thread; a failure there is logged, not returned.
void TunnelOn(void)
{
  varnik::guard("TunnelOn", [] { varnik::capi::_tunnel_on(); });
}

void TunnelOff(void)
{
  varnik::guard("TunnelOff", [] { varnik::capi::_tunnel_off(); });
}

void TunnelClose(void)
{
  varnik::guard("TunnelClose", [] { varnik::capi::_tunnel_off(); });
}

void TunnelNewLoopWithoutStatus(void)
{
  // The empty callback swallows both reports, 0 and 4002; a null would do as well, since
  // TunnelLoop tests the pointer.
  varnik::guard("TunnelNewLoopWithoutStatus", [] { TunnelNewLoop([](int) {}); });
}

void ProxyOn(void)
{
  varnik::guard("ProxyOn", [] { varnik::capi::_proxy_on(); });
}

void ProxyOff(void)
{
  varnik::guard("ProxyOff", [] { varnik::capi::_proxy_off(); });
}

int TunnelDirectLoop(void (*output)(const void* packet, int length))
{
  int result = 0;
  varnik::guard("TunnelDirectLoop", [&] {
    // Must come before the loop: it stores output and installs the receiver for the tunnel mode in
    // force now, so the mode has to be set before this call.
    varnik::capi::_tunnel_direct_start(output);
    result = varnik::env::loop();
  });
  return result;
}

}  // extern "C"
