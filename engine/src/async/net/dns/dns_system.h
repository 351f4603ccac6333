// DNS forwarding on the fast path: each query the machine sends to port 53
// or 5353 goes, scrambled, as one UDP datagram to the tunnel server
// (HiveIP:HivePort), and the server's answer goes back to the asking
// program through the user-space stack, as if from the server it asked.
// The same socket carries the attach and detach commands. The fast path's
// successes and failures move DNSProtocol between the fast path only, both
// paths and the TLS relay only. Loop thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "async/net/addr.h"

namespace varnik::async::net {

class udp;

// One query waiting for its answer.
class _dns_cache {
public:
  virtual ~_dns_cache() = default;

  // Where the program sent the query, and from where.
  addr server;
  addr client;
  uint32_t created = 0;
  // The program's own message id (the first two bytes as they lay in its
  // query), put back into the answer: the query leaves with an id of the
  // fast path's own, unique among the waiting queries, so that two programs
  // that chose the same id each get their own answer.
  uint16_t program_id = 0;
};

namespace dns_system {

using clock_fn = uint32_t (*)();

// Queries are given up after this age, counting one fast failure each.
inline constexpr uint32_t query_limit_ms = 5001;
// The counting window of the fast successes and failures.
inline constexpr uint32_t window_ms = 59999;

// Waiting queries by the id they left with (first two bytes as in memory).
extern std::map<uint16_t, std::shared_ptr<_dns_cache>>& dns_cache_map;
extern std::atomic<uint32_t> dns_fast_success_count;
extern std::atomic<uint32_t> dns_fast_failure_count;
extern uint32_t dns_fast_begin_success_timestamp;

// Once per process (later calls do nothing): makes and opens dns_cc (the
// in-stack endpoint) and dns_ss (the host socket towards the server).
void init();
// The host socket towards the server, null before init.
udp* server_socket();

// Command 1 (attach) or 0 (detach) for the target, unless DNSProtocol is "tls".
void attach(const std::string& target);
void detach(const std::string& target);
// Builds, scrambles and sends one command datagram to HiveIP:HivePort.
void dns_cmd(const std::string& target, uint8_t command);
// The command datagram before scrambling: its length mod 256, the command
// byte, and {"target":T,"name":U} as JSON with both texts escaped.
std::string command_datagram(const std::string& target, const std::string& name, uint8_t command);

// Forwards one query on the fast path. `server` is where the program sent it,
// `client` the program's address.
void query(const addr& server, const addr& client, const void* data, size_t length);

void on_dns_fast_success();
void on_dns_fast_failure();
void switch_dns_protocol();

// The scramble key of a datagram of that length: (length mod 256) OR the mask.
uint8_t scramble_key(size_t length);

// The clock of the query ages and the counting window; null restores
// sys_now. Tests set it.
void set_clock(clock_fn clock);

}  // namespace dns_system
}  // namespace varnik::async::net
