#include "capi/proxy_mode.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "async/net/proxy/http_proxy.h"
#include "async/net/proxy/socks.h"
#include "capi/run_modes.h"
#include "core.h"
#include "env/env.h"
#include "log.h"

namespace varnik::capi {

namespace {

// Set by the proxy run modes; they own the proxies until the process ends.
// Never destroyed: the loop thread still runs the proxies while the host
// process exits and destroys its static objects.
std::string& ip = *new std::string;
std::string& http_port = *new std::string;
std::string& socks_port = *new std::string;
std::shared_ptr<async::net::socks>& socks = *new std::shared_ptr<async::net::socks>;
std::shared_ptr<async::net::http_proxy>& proxy = *new std::shared_ptr<async::net::http_proxy>;

// Runs on the thread that is about to run the loop, before it does, so the
// registry is touched by the loop thread only.
int start_and_loop()
{
  {
    // Settled however the start ends, so that ProxyOn never waits for
    // proxies that will not come.
    struct settle_at_end {
      ~settle_at_end() { settle_proxies(); }
    } settle;
    socks = std::make_shared<async::net::socks>();
    proxy = std::make_shared<async::net::http_proxy>();
    socks->start(ip, socks_port, env::mainevt);
    proxy->start(ip, http_port, env::mainevt);
  }
  return env::loop();
}

}  // namespace

int proxy_default_loop()
{
  ip = default_proxy_ip;
  http_port = default_http_port;
  socks_port = default_socks_port;
  return start_and_loop();
}

}  // namespace varnik::capi

extern "C" {

int ProxyLoop(const char* ip, const char* http_port, const char* socks_port)
{
  int result = -1;
  varnik::guard("ProxyLoop", [&] {
    varnik::env::init();
    varnik::capi::ip = ip;
    varnik::capi::http_port = http_port;
    varnik::capi::socks_port = socks_port;
    result = varnik::capi::start_and_loop();
  });
  return result;
}

int TunnelAndProxyLoop(void)
{
  int result = -1;
  varnik::guard("TunnelAndProxyLoop", [&] {
    // A device that cannot be made is not reported: the proxies run alone.
    const int device = varnik::capi::_tunnel_create();
    if (device > 0)
      varnik::capi::_tunnel_fd_start(device);
    result = varnik::capi::proxy_default_loop();
  });
  return result;
}

void TunnelAndProxyNewLoopWithoutStatus(void)
{
  varnik::guard("TunnelAndProxyNewLoopWithoutStatus", [] {
    varnik::capi::announce_device();
    varnik::capi::announce_proxies();
    try {
      std::thread([] { TunnelAndProxyLoop(); }).detach();
    } catch (const std::system_error&) {
      // No thread: neither the device nor the proxies run.
      varnik::capi::settle_device();
      varnik::capi::settle_proxies();
    }
  });
}

void ProxyNewLoopWithoutStatus(void)
{
  varnik::guard("ProxyNewLoopWithoutStatus", [] {
    varnik::capi::announce_proxies();
    try {
      std::thread([] {
        ProxyLoop(varnik::capi::default_proxy_ip, varnik::capi::default_http_port,
                  varnik::capi::default_socks_port);
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the proxies do not run, and the host hears nothing, as
      // with a proxy that cannot listen.
      varnik::capi::settle_proxies();
    }
  });
}

}  // extern "C"
