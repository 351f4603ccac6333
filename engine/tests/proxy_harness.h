// What the proxy tests and the proxy benchmark share: the engine's loop on
// a thread of its own with both proxies on kernel-chosen ports, hive and a
// local web server (plain and TLS) for the name "site.test", which a private
// /etc/hosts in a mount namespace of the test process gives to everyone
// inside it (hive, the engine, curl).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "hive/server.h"

namespace httplib {
class Server;
class SSLServer;
}  // namespace httplib

namespace proxy_test {

// The names the private hosts file maps to 127.0.0.1.
inline constexpr const char* site = "site.test";
inline constexpr const char* tunnel_site = "via.tunnel.test";
// Read by the web servers at "/": a small page.
inline constexpr const char* page = "hello from site.test\n";
// The size of the web servers' "/big".
inline constexpr size_t big_size = size_t{100} << 20;

// Once per process, before any thread starts: a mount namespace with the
// private hosts file. False (with the reason) when the process may not.
bool enter_hosts_namespace(std::string& why);

// How far into "/big" the web servers have written (the end of the
// furthest piece handed to the network since the last reset).
size_t big_served();
void reset_big_served();

// The bytes at [offset, offset + n) of "/big".
std::string pattern_at(size_t offset, size_t n);
// SHA-256 of "/big", and of a file, as hex.
std::string big_sha256();
std::string file_sha256(const std::string& path);

// Everything a case runs against. Made on the test thread; the engine's
// objects are made on its loop thread.
class world {
public:
  // `token` becomes the option Token, so that tests can look for it.
  world(const std::string& pki_dir, const std::string& token);
  ~world();

  std::string ca() const;
  uint16_t http_port() const { return http_port_; }
  uint16_t socks_port() const { return socks_port_; }
  uint16_t web_port() const { return web_port_; }
  uint16_t tls_web_port() const { return tls_web_port_; }
  hive::server& hive() { return *hive_; }

private:
  std::string dir_;
  std::unique_ptr<hive::server> hive_;
  std::unique_ptr<httplib::Server> web_;
  std::unique_ptr<httplib::SSLServer> tls_web_;
  std::thread web_thread_;
  std::thread tls_web_thread_;
  uint16_t http_port_ = 0;
  uint16_t socks_port_ = 0;
  uint16_t web_port_ = 0;
  uint16_t tls_web_port_ = 0;
};

}  // namespace proxy_test
