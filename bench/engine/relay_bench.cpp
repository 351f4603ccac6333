// TCP throughput through the relay against the plain path, in one run:
// iperf3 from the client namespace of a namespace pair to a server in the
// server namespace, once through TUN -> engine (direct mode) -> hive ->
// target (203.0.113.1), once over the plain veth (198.18.0.1), with one
// stream and with eight; then the engine process's peak memory with 1,000
// open TCP flows, per flow. Needs root; run build/bin/core-relay-bench by
// hand.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "direct_host.h"
#include "proc_status.h"
#include "ratio_reporter.h"

namespace {

using direct_host::output_of;

direct_host::host bench_host("rb");
constexpr int seconds = 4;

// Received bits per second of one iperf3 run, 0 when it failed.
double iperf3(const std::string& target, int streams)
{
  const std::string json = output_of("iperf3 -J -c " + target + " -t " + std::to_string(seconds) +
                                     " -P " + std::to_string(streams) + " 2>/dev/null");
  const size_t sum = json.find("\"sum_received\"");
  const size_t at = sum == std::string::npos ? sum : json.find("\"bits_per_second\":", sum);
  return at == std::string::npos ? 0 : std::stod(json.substr(at + 18));
}

// One iteration is one iperf3 run; the time reported is that of a gibibyte
// at the measured rate, so that ratios of times are ratios of throughput.
void measure(benchmark::State& state, const std::string& target)
{
  const int streams = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double bps = iperf3(target, streams);
    if (bps <= 0) {
      state.SkipWithError("iperf3 failed");
      return;
    }
    state.SetIterationTime(8.0 * (1 << 30) / bps);
    state.counters["Mbit/s"] = bps / 1e6;
  }
}

void BM_relay(benchmark::State& state)
{
  measure(state, "203.0.113.1");
}
void BM_veth(benchmark::State& state)
{
  measure(state, "198.18.0.1");
}
BENCHMARK(BM_relay)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_veth)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A listener in the server namespace on 203.0.113.1 that never accepts: its
// backlog holds every connection hive makes, so each flow stays open and
// idle. Made on a thread of its own, which alone enters that namespace.
int idle_target(uint16_t port)
{
  int fd = -1;
  std::thread([&] {
    const int ns = open(("/run/netns/" + bench_host.pair + "-s").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
      return;
    close(ns);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "203.0.113.1", &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4096) != 0) {
      close(fd);
      fd = -1;
    }
  }).join();
  return fd;
}

// Peak memory of the engine's process (this one: device pump and engine)
// while `flows` TCP flows are open through TUN -> engine -> hive -> target:
// each flow holds its in-stack endpoint, its TLS socket to hive and the
// relay's state. The time reported is that of opening them all.
void BM_open_flows_memory(benchmark::State& state)
{
  const int flows = static_cast<int>(state.range(0));
  const int target = idle_target(9000);
  if (target < 0) {
    state.SkipWithError("idle target");
    return;
  }
  for (auto _ : state) {
    const int streams_before = bench_host.hive_streams();
    const long before_kib = bench::memory_kib(0, "VmRSS");
    bench::reset_peak_memory();
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> fds;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9000);
    inet_pton(AF_INET, "203.0.113.1", &a.sin_addr);
    for (int i = 0; i < flows; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      timeval limit{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        fds.push_back(fd);
      else
        close(fd);
    }
    // A flow is open once hive has its head: its TLS stream is up.
    int open_flows = 0;
    for (int i = 0; i < 600 && open_flows < flows; ++i) {
      open_flows = bench_host.hive_streams() - streams_before;
      if (open_flows < flows)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const long peak_kib = bench::memory_kib(0, "VmHWM");
    for (int fd : fds)
      close(fd);
    if (open_flows < flows) {
      const std::string failure = std::to_string(fds.size()) + " connected, " +
                                  std::to_string(open_flows) + " reached hive";
      state.SkipWithError(failure.c_str());
      break;
    }
    state.counters["flows"] = open_flows;
    state.counters["peak_KiB"] = static_cast<double>(peak_kib);
    state.counters["bytes_per_flow"] = 1024.0 * static_cast<double>(peak_kib - before_kib) / flows;
    std::printf("%d open flows: peak %ld KiB resident, %ld KiB above the start (%.0f bytes per flow)\n",
                flows, peak_kib, peak_kib - before_kib,
                1024.0 * static_cast<double>(peak_kib - before_kib) / flows);
  }
  close(target);
}
BENCHMARK(BM_open_flows_memory)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  // A write to a connection its peer has reset fails instead of ending us.
  std::signal(SIGPIPE, SIG_IGN);
  // Each open flow holds two descriptors here (the program's socket and the
  // engine's socket to hive) and two in hive, which inherits this limit.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (!direct_host::host::possible("iperf3 socat")) {
    std::fprintf(stderr, "core-relay-bench: needs root, /dev/net/tun, iperf3 and socat\n");
    return 1;
  }
  std::string failed = bench_host.up();
  if (failed.empty() && !(bench_host.start(bench_host.server("iperf3 -s -B 203.0.113.1")) &&
                          bench_host.start(bench_host.server("iperf3 -s -B 198.18.0.1"))))
    failed = "iperf3 servers";
  if (failed.empty())
    failed = bench_host.connect();
  if (!failed.empty()) {
    std::fprintf(stderr, "core-relay-bench: %s\n", failed.c_str());
    bench_host.down();
    _exit(1);
  }
  bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* streams : {"1", "8"}) {
    const double relay = reporter.time_of(std::string("BM_relay/") + streams);
    const double veth = reporter.time_of(std::string("BM_veth/") + streams);
    if (relay > 0 && veth > 0)
      std::printf("%s stream(s): relay throughput / plain veth = %.3f\n", streams, veth / relay);
  }
  std::fflush(stdout);
  bench_host.down();
  // The engine's loop runs on a detached thread that never ends.
  _exit(0);
}
