// Test bench of the UDP flow relay and the DNS fast path: crafted datagrams
// go into the user-space stack through the packet interface manager (no
// device), the relay's real listeners take them, and the host side is real:
// loopback sockets, testing/hive over TLS and on its scrambled DNS port, and
// a small resolver on loopback port 53 that hive forwards to. The process
// loop runs only inside run_until, on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hive/server.h"
#include "stack_harness.h"
#include "udp_peer.h"

namespace varnik::async::net::tunnel {
class tunnel_udp_shared;
}

namespace relay_harness {

using stack_harness::endpoint;

// The loopback UDP peers and the resolver's answers are shared with the
// benchmarks.
using test_peers::answer_of;
using test_peers::udp_peer;

// Echoes every datagram; on a port the kernel chooses.
std::unique_ptr<udp_peer> echo_peer();

// A query for `name`, type A, with that id (in network order).
std::string query_of(uint16_t id, const std::string& name);
// The id of a message, in network order.
uint16_t id_of(const std::string& message);

// What the process shares: the stack (with the relay's listeners), hive and
// the resolver. Made on first use, for the process.
struct bench {
  std::shared_ptr<void> keys;  // the test PKI that hive's certificate comes from
  std::string resolver_ip;     // 127.53.x.y, from the process id
  std::unique_ptr<udp_peer> resolver;
  std::unique_ptr<hive::server> hive;
};
bench& up();

// A datagram from a program into the stack; returns the stack's verdict.
int send(const endpoint& from, const endpoint& to, const std::string& payload);
// The resolver as the programs' DNS server.
endpoint resolver_endpoint();

// One UDP datagram the stack sent towards the machine.
struct reply {
  std::string from, to;  // "ip:port" as the stack wrote them
  std::string payload;
};
// Runs the loop until `done` holds or `limit_ms` (real time) has passed.
void run_until(const std::function<bool()>& done, int limit_ms = 5000);
// Runs the loop until `count` replies to `to` have come (or the limit).
std::vector<reply> replies_to(const endpoint& to, size_t count, int limit_ms = 5000);
// Runs the loop for `ms` and returns every reply to `to` meanwhile.
std::vector<reply> replies_during(const endpoint& to, int ms);

// An endpoint's IP text in the engine's address form (upper-case letters).
std::string ip_text(const endpoint& e);
// The open flow between the two ends, or null.
varnik::async::net::tunnel::tunnel_udp_shared* flow_between(const endpoint& program,
                                                            const endpoint& destination);

// The port of a direct flow's host socket (it is bound once it has sent).
uint16_t host_port(const varnik::async::net::tunnel::tunnel_udp_shared& flow);

// The port of the fast path's host socket (bound once it has sent).
uint16_t fast_path_port();

// A fake engine clock for the relay and the fast path: starts at sys_now
// and moves only by advance().
void use_fake_clock();
void advance(uint32_t ms);
void use_real_clock();

// Sets the options every case starts from, and a fresh drop-dns switch.
class fixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace relay_harness
