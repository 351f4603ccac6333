// TCP throughput through the relay against the plain path, in one run:
// iperf3 from the client namespace of a namespace pair to a server in the
// server namespace, once through TUN -> engine (direct mode) -> hive ->
// target (203.0.113.1), once over the plain veth (198.18.0.1), with one
// stream and with eight. Needs root; run build/bin/core-relay-bench by hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "direct_host.h"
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

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (!direct_host::host::possible("iperf3")) {
    std::fprintf(stderr, "core-relay-bench: needs root, /dev/net/tun and iperf3\n");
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
