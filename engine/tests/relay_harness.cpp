/*
 * Runs the UDP relay and the DNS code inside one process, between a simulated network card, a hive
 * server and a resolver on loopback. Tests put packets in with send; packets coming out of the
 * stack are collected in one shared list, from which the reply functions pick those for a given
 * endpoint while they turn the event loop. The bench is built once, on first use, and the fixture
 * sets options, caches and collected packets back before each test. Nothing moves unless a test
 * runs the loop.
 */
#include "relay_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <uv.h>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/dns/dns_system.h"
#include "async/net/packet/nic_mgr.h"
#include "async/net/packet/udp_mgr.h"
#include "async/net/socket.h"
#include "async/net/tunnel/tunnel_udp_shared.h"
#include "async/net/tunnel/udp_srv.h"
#include "env/env.h"
#include "tls_peer.h"

namespace relay_harness {

namespace net = varnik::async::net;
namespace configure = varnik::async::net::configure;
namespace tunnel = varnik::async::net::tunnel;
namespace dns_system = varnik::async::net::dns_system;

namespace {

std::vector<stack_harness::bytes> output;
uint32_t fake_now = 0;

uint32_t fake_clock()
{
  return fake_now;
}

std::string text_of(const endpoint& e)
{
  return ip_text(e) + ":" + std::to_string(e.port);
}

// Takes the UDP packets (protocol 17) for this endpoint out of the list and leaves the others in
// their order, so a test can wait for one program without losing another's replies.
std::vector<reply> take_replies(const endpoint& to)
{
  std::vector<reply> got;
  std::vector<stack_harness::bytes> rest;
  for (stack_harness::bytes& packet : output) {
    const stack_harness::parsed p = stack_harness::parse(packet);
    if (p.protocol == 17 && p.to.ip == to.ip && p.to.port == to.port)
      got.push_back({text_of(p.from), text_of(p.to), p.payload});
    else
      rest.push_back(std::move(packet));
  }
  output = std::move(rest);
  return got;
}

}  // namespace

std::string ip_text(const endpoint& e)
{
  char ip[INET6_ADDRSTRLEN] = {};
  inet_ntop(e.ip.size() == 16 ? AF_INET6 : AF_INET, e.ip.data(), ip, sizeof ip);
  std::string text = ip;
  // Hex digits of an IPv6 address become capitals, as in 2001:DB8::1. flow_between builds its key
  // from this text, so the spelling decides whether a flow is found.
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

tunnel::tunnel_udp_shared* flow_between(const endpoint& program, const endpoint& destination)
{
  uint64_t id = 0;
  const std::string key =
      tunnel::udp_mgr::flow_key(ip_text(program), std::to_string(program.port),
                                ip_text(destination), std::to_string(destination.port));
  if (!tunnel::udp_mgr::unique().query(key, id))
    return nullptr;
  // The cast gives null if the id belongs to an object of another type, so callers see the same
  // result as for no flow.
  return dynamic_cast<tunnel::tunnel_udp_shared*>(varnik::object_mgr::unique().query(id));
}

std::unique_ptr<udp_peer> echo_peer()
{
  auto peer = std::make_unique<udp_peer>("127.0.0.1", 0, [](const std::string& d) { return d; });
  EXPECT_EQ(peer->failure(), "");
  return peer;
}

uint16_t id_of(const std::string& message)
{
  // Without the casts to uint8_t a byte of 0x80 or more could be negative and spoil the other
  // half. The message must have at least two bytes.
  return static_cast<uint16_t>(static_cast<uint8_t>(message[0]) << 8 |
                               static_cast<uint8_t>(message[1]));
}

std::string query_of(uint16_t id, const std::string& name)
{
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xff);
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  size_t start = 0;
  // Writes each label behind its length: "hive.test" becomes 4 hive 4 test. At the last label find
  // returns npos, which min turns into the end of the name, and start then passes the size and
  // ends the loop.
  while (start <= name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    q += static_cast<char>(dot - start);
    q += name.substr(start, dot - start);
    start = dot + 1;
  }
  // The zero byte that ends the name, then type 1 (A) and class 1 (IN).
  q += std::string("\x00\x00\x01\x00\x01", 5);
  return q;
}

bench& up()
{
  // Destroyed at exit: hive stops, then the resolver, then the PKI goes.
  static bench b = [] {
    bench made;
    const unsigned pid = static_cast<unsigned>(getpid());
    made.resolver_ip = "127.53." + std::to_string((pid >> 8) & 0xff) + "." +
                       std::to_string(1 + (pid & 0xff) % 254);
    made.resolver = std::make_unique<udp_peer>(made.resolver_ip, 53, &answer_of);
    EXPECT_EQ(made.resolver->failure(), "");
    auto keys = std::make_shared<test_tls::pki>("relay");
    made.keys = keys;
    EXPECT_TRUE(keys->ok);
    // OpenSSL takes its default CA file from this variable, so it has to be set before the client
    // side loads its certificates.
    setenv("SSL_CERT_FILE", keys->ca().c_str(), 1);
    hive::server_config config;
    config.server_name = "hive.test";
    config.cert_file = keys->cert();
    config.key_file = keys->key();
    config.resolver = made.resolver_ip + ":53";
    made.hive = std::make_unique<hive::server>(config);
    made.hive->start();

    configure::option("LinkupLimit", "0");
    tunnel::udp_srv::set_maker(&tunnel::udp_srv::create);
    dns_system::init();
    tunnel::nic_mgr::unique().init(
        [](const uint8_t* packet, int length) { output.emplace_back(packet, packet + length); });
    return made;
  }();
  return b;
}

int send(const endpoint& from, const endpoint& to, const std::string& payload)
{
  const stack_harness::bytes packet = stack_harness::udp_packet(from, to, payload);
  return tunnel::nic_mgr::unique().input(packet.data(), static_cast<int>(packet.size()));
}

endpoint resolver_endpoint()
{
  return stack_harness::v4(up().resolver_ip.c_str(), 53);
}

void run_until(const std::function<bool()>& done, int limit_ms)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  uv_loop_t* loop = varnik::env::mainevt->base();
  // The stack's 100 ms tick keeps the loop from blocking for longer.
  while (!done() && std::chrono::steady_clock::now() < deadline)
    uv_run(loop, UV_RUN_ONCE);
}

std::vector<reply> replies_to(const endpoint& to, size_t count, int limit_ms)
{
  std::vector<reply> got;
  run_until(
      [&] {
        // Taking replies removes them from the list, so they are gathered across turns. The result
        // can hold more than count, or fewer when the time runs out.
        for (reply& r : take_replies(to))
          got.push_back(std::move(r));
        return got.size() >= count;
      },
      limit_ms);
  return got;
}

std::vector<reply> replies_during(const endpoint& to, int ms)
{
  // A count that cannot be reached makes the wait last its full time, which is how a test shows
  // that nothing more arrives.
  return replies_to(to, SIZE_MAX, ms);
}

void use_fake_clock()
{
  // Starting from the stack's current time keeps times recorded before the switch from appearing
  // to jump.
  fake_now = sys_now();
  tunnel::tunnel_udp_shared::set_clock(&fake_clock);
  dns_system::set_clock(&fake_clock);
}

void advance(uint32_t ms)
{
  fake_now += ms;
}

void use_real_clock()
{
  tunnel::tunnel_udp_shared::set_clock(nullptr);
  dns_system::set_clock(nullptr);
}

void fixture::SetUp()
{
  bench& b = up();
  // The hive server is shared by all tests, so a fault switched on by one would otherwise carry
  // over into the next.
  b.hive->faults().drop_dns = false;
  configure::option("Hive", "hive.test");
  configure::option("HiveIP", "127.0.0.1");
  configure::option("HivePort", std::to_string(b.hive->tls_port()));
  configure::option("UID", "user-1");
  configure::option("ForceRouting", "on");
  configure::option("DNSProtocol", "udp");
  dns_system::dns_cache_map.clear();
  dns_system::dns_fast_success_count = 0;
  dns_system::dns_fast_failure_count = 0;
  output.clear();
}

void fixture::TearDown()
{
  use_real_clock();
}

uint16_t host_port(const tunnel::tunnel_udp_shared& flow)
{
  // 0 stands for a flow that has no outer socket.
  if (!flow.outer_udp)
    return 0;
  return static_cast<uint16_t>(std::stoul(flow.outer_udp->local.port));
}

uint16_t fast_path_port()
{
  const net::udp* socket = dns_system::server_socket();
  return socket ? static_cast<uint16_t>(std::stoul(socket->local.port)) : 0;
}

}  // namespace relay_harness
