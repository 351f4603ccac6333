#include "capi/run_modes.h"

#include <atomic>

#include "async/net/configure.h"
#include "async/net/packet/nic_mgr.h"
#include "async/net/tunnel/tcp_srv.h"

namespace {

// Set by a run mode before its loop runs, read on the loop thread; atomic
// because the host may start the mode from any thread.
std::atomic<tunnel_output_fn> output{nullptr};

}  // namespace

extern "C" void TunnelOutput(const void* packet, int length)
{
  if (const tunnel_output_fn out = output.load())
    out(packet, length);
}

namespace varnik::capi {

void _tunnel_direct_start(tunnel_output_fn out)
{
  output.store(out);
  if (async::net::configure::tunnel_mode.load() != 0)
    return;
  async::net::tunnel::install_tcp_relay();
  async::net::tunnel::nic_mgr::unique().init(
      [](const uint8_t* packet, int length) { TunnelOutput(packet, length); });
}

}  // namespace varnik::capi
