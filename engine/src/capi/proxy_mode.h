// The proxy run modes behind the C interface: the local SOCKS5 and HTTP
// proxies on the one engine loop. Not exported.
#pragma once

extern "C" {

// Proxy mode on the calling thread: brings the engine up (so that it also
// works without TunnelInit), starts the SOCKS5 proxy on (ip, socks_port)
// and then the HTTP proxy on (ip, http_port), and runs the loop until it
// stops. Returns the loop's result.
int ProxyLoop(const char* ip, const char* http_port, const char* socks_port);

// Device mode and proxy mode on the calling thread: the tunnel device (when
// one can be made) and the proxies on the default address and ports. It does
// not bring the engine up. Returns the loop's result.
int TunnelAndProxyLoop(void);
}

namespace varnik::capi {

// The address and ports of ProxyNewLoopWithoutStatus and of the
// device-and-proxy mode.
inline constexpr const char* default_proxy_ip = "127.0.0.1";
inline constexpr const char* default_http_port = "9876";
inline constexpr const char* default_socks_port = "1234";

// The proxy half of the device-and-proxy mode, run after the device is set
// up: the proxies on the default address and ports, then the loop on the
// calling thread. It does not bring the engine up.
int proxy_default_loop();

}  // namespace varnik::capi
