// DNS queries per second through the engine's fast path (a crafted query
// into the user-space stack, scrambled to hive on loopback, forwarded by hive
// to a local resolver, and the answer back out of the stack) against direct
// queries from a plain UDP socket to the same resolver, one query in flight
// at a time and 64 at once, printed as ratios at the end, with the CPU time
// the process (the engine, hive and the resolver, or the asker and the
// resolver) spent per query: on a busy machine the rates move, that figure
// hardly does. Run build/bin/core-dns-bench by hand (root is not needed).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <uv.h>

#include "async/net/configure.h"
#include "async/net/dns/dns_system.h"
#include "async/net/packet/nic_mgr.h"
#include "async/net/tunnel/udp_srv.h"
#include "env/env.h"
#include "hive/server.h"
#include "ratio_reporter.h"
#include "tls_peer.h"
#include "udp_peer.h"

namespace {

namespace configure = varnik::async::net::configure;
namespace tunnel = varnik::async::net::tunnel;

const std::string query(
    "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x05"
    "bench\x04test\x00\x00\x01\x00\x01",
    28);

constexpr int in_flight = 64;

// CPU time of the whole process so far, every thread, in seconds.
double process_cpu()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The process's CPU time per query since `start`, as the counter
// cpu_us/query; the benchmark has set its items processed.
void count_cpu(benchmark::State& state, double start)
{
  const double queries = static_cast<double>(state.items_processed());
  if (queries > 0)
    state.counters["cpu_us/query"] = 1e6 * (process_cpu() - start) / queries;
}

// The query with another id.
std::string query_with_id(uint16_t id)
{
  std::string q = query;
  q[0] = static_cast<char>(id >> 8);
  q[1] = static_cast<char>(id & 0xff);
  return q;
}

// An IPv4 UDP packet from 10.0.0.2:`source_port` to 10.53.0.1:53 (a stack
// address only: the fast path never sends to it), carrying `dns`. The UDP
// checksum 0 means none.
std::vector<uint8_t> query_packet(uint16_t source_port = 40000, const std::string& dns = query)
{
  std::vector<uint8_t> p(28 + dns.size(), 0);
  const uint16_t total = static_cast<uint16_t>(p.size());
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  p[8] = 64;
  p[9] = 17;
  const uint8_t from[4] = {10, 0, 0, 2}, to[4] = {10, 53, 0, 1};
  std::memcpy(&p[12], from, 4);
  std::memcpy(&p[16], to, 4);
  uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2)
    sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  p[10] = static_cast<uint8_t>(~sum >> 8);
  p[11] = static_cast<uint8_t>(~sum);
  p[20] = static_cast<uint8_t>(source_port >> 8);
  p[21] = static_cast<uint8_t>(source_port & 0xff);
  p[23] = 53;
  const uint16_t udp_length = static_cast<uint16_t>(8 + dns.size());
  p[24] = static_cast<uint8_t>(udp_length >> 8);
  p[25] = static_cast<uint8_t>(udp_length);
  std::memcpy(&p[28], dns.data(), dns.size());
  return p;
}

struct fast_path {
  fast_path()
  {
    if (!dns.failure().empty())
      std::fprintf(stderr, "dns bench: %s\n", dns.failure().c_str());
    // hive has read its certificate once it has started; the folder goes
    // with `keys`.
    const test_tls::pki keys("dns-bench");
    if (!keys.ok)
      std::fprintf(stderr, "dns bench: make-certs failed\n");
    hive::server_config config;
    config.server_name = "hive.test";
    config.cert_file = keys.cert();
    config.key_file = keys.key();
    config.resolver = "127.0.0.1:" + std::to_string(dns.port());
    // The bench reads no event: hive keeping each query's two would grow
    // its heap throughout the run.
    config.keep_events = false;
    server = std::make_unique<hive::server>(config);
    server->start();
    configure::option("LinkupLimit", "0");
    configure::option("HiveIP", "127.0.0.1");
    configure::option("HivePort", std::to_string(server->tls_port()));
    configure::option("DNSProtocol", "udp");
    tunnel::udp_srv::set_maker(&tunnel::udp_srv::create);
    varnik::async::net::dns_system::init();
    tunnel::nic_mgr::unique().init([this](const uint8_t*, int) { ++answers; });
  }
  ~fast_path() { server->stop(); }

  // The resolver both sides ask.
  test_peers::udp_peer dns{"127.0.0.1", 0, &test_peers::answer_of};
  std::unique_ptr<hive::server> server;
  int answers = 0;
};

fast_path& bench_fast_path()
{
  static fast_path f;
  return f;
}

void BM_fast_path_query(benchmark::State& state)
{
  fast_path& f = bench_fast_path();
  const std::vector<uint8_t> packet = query_packet();
  uv_loop_t* loop = varnik::env::mainevt->base();
  const double cpu_start = process_cpu();
  for (auto _ : state) {
    const int before = f.answers;
    tunnel::nic_mgr::unique().input(packet.data(), static_cast<int>(packet.size()));
    // Bounded: a lost answer ends the wait after 100 loop turns (each at
    // most one 100 ms stack tick).
    for (int turns = 0; f.answers == before && turns < 100; ++turns)
      uv_run(loop, UV_RUN_ONCE);
  }
  state.SetItemsProcessed(state.iterations());
  count_cpu(state, cpu_start);
}

// 64 queries from 64 source ports go in at once; the iteration ends once
// all their answers are out (or after 100 loop turns).
void BM_fast_path_64_in_flight(benchmark::State& state)
{
  fast_path& f = bench_fast_path();
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < in_flight; ++i)
    packets.push_back(query_packet(static_cast<uint16_t>(41000 + i),
                                   query_with_id(static_cast<uint16_t>(0x4000 + i))));
  uv_loop_t* loop = varnik::env::mainevt->base();
  const double cpu_start = process_cpu();
  for (auto _ : state) {
    const int until = f.answers + in_flight;
    for (const auto& packet : packets)
      tunnel::nic_mgr::unique().input(packet.data(), static_cast<int>(packet.size()));
    for (int turns = 0; f.answers < until && turns < 100; ++turns)
      uv_run(loop, UV_RUN_ONCE);
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
  count_cpu(state, cpu_start);
}

int resolver_socket()
{
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(bench_fast_path().dns.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

void BM_direct_query(benchmark::State& state)
{
  const int fd = resolver_socket();
  char buffer[2048];
  const double cpu_start = process_cpu();
  for (auto _ : state) {
    ::send(fd, query.data(), query.size(), 0);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) == 1)
      ::recv(fd, buffer, sizeof buffer, 0);
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  count_cpu(state, cpu_start);
}

// 64 queries with distinct ids sent at once on one socket, then their
// answers (each wait bounded by a second).
void BM_direct_64_in_flight(benchmark::State& state)
{
  const int fd = resolver_socket();
  std::vector<std::string> queries;
  for (int i = 0; i < in_flight; ++i)
    queries.push_back(query_with_id(static_cast<uint16_t>(0x4000 + i)));
  char buffer[2048];
  const double cpu_start = process_cpu();
  for (auto _ : state) {
    for (const std::string& q : queries)
      ::send(fd, q.data(), q.size(), 0);
    for (int got = 0; got < in_flight; ++got) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1)
        break;
      ::recv(fd, buffer, sizeof buffer, 0);
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * in_flight);
  count_cpu(state, cpu_start);
}

BENCHMARK(BM_fast_path_query)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_direct_query)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fast_path_64_in_flight)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_direct_64_in_flight)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double fast = reporter.time_of("BM_fast_path_query");
  const double direct = reporter.time_of("BM_direct_query");
  if (fast > 0 && direct > 0)
    std::printf(
        "fast path queries per second / direct queries per second: %.2f "
        "(latency %.0f us / %.0f us = %.2f)\n",
        direct / fast, fast * 1e6, direct * 1e6, fast / direct);
  const double fast_64 = reporter.time_of("BM_fast_path_64_in_flight");
  const double direct_64 = reporter.time_of("BM_direct_64_in_flight");
  if (fast_64 > 0 && direct_64 > 0)
    std::printf("64 in flight: fast path queries per second / direct queries per second: %.2f\n",
                direct_64 / fast_64);
  struct pair {
    const char* label;
    const char* fast;
    const char* direct;
  };
  for (const pair& p :
       {pair{"one at a time", "BM_fast_path_query", "BM_direct_query"},
        pair{"64 in flight", "BM_fast_path_64_in_flight", "BM_direct_64_in_flight"}}) {
    const double fast_cpu = reporter.counter_of(p.fast, "cpu_us/query");
    const double direct_cpu = reporter.counter_of(p.direct, "cpu_us/query");
    if (fast_cpu > 0 && direct_cpu > 0)
      std::printf("%s: CPU per query, fast path %.1f us / direct %.1f us = %.2f\n", p.label,
                  fast_cpu, direct_cpu, fast_cpu / direct_cpu);
  }
  benchmark::Shutdown();
  return 0;
}
