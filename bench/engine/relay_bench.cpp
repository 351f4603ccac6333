// TCP throughput through the relay against the plain path, in one run:
// iperf3 from the client namespace of a namespace pair to a server in the
// server namespace, once through TUN -> engine (direct mode) -> hive ->
// target (203.0.113.1), once over the plain veth (198.18.0.1), with one
// stream and with eight, and the bound that the stack's window sets for one
// stream (window / round trip through the tunnel); new flows per second
// (connect, one request, the answer, close) both ways; then the engine
// process's peak memory with 1,000 open TCP flows, per flow. Needs root;
// run build/bin/core-relay-bench by hand.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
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

// User and system time of this process so far, all threads.
double process_cpu_seconds()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds_of = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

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
    const double cpu_before = process_cpu_seconds();
    const double bps = iperf3(target, streams);
    const double cpu = process_cpu_seconds() - cpu_before;
    if (bps <= 0) {
      state.SkipWithError("iperf3 failed");
      return;
    }
    state.SetIterationTime(8.0 * (1 << 30) / bps);
    state.counters["Mbit/s"] = bps / 1e6;
    // What this process (the device pump and the engine; iperf3 and hive
    // are processes of their own) spent per gibibyte moved: unlike the
    // rate, it hardly moves with the load of the rest of the machine.
    state.counters["cpu_ms/GiB"] = 1000.0 * cpu / (bps * seconds / 8.0 / (1 << 30));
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

// The receive window and send buffer of the engine's stack: one stream
// cannot move more than a window per round trip.
constexpr double stack_window_bytes = 11680;

// Runs `fn` on a thread of its own in the server namespace.
template <class F>
void in_server_namespace(F fn)
{
  std::thread([&] {
    const int ns = open(("/run/netns/" + bench_host.pair + "-s").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
      return;
    close(ns);
    fn();
  }).join();
}

int listen_any(uint16_t port, int backlog)
{
  int fd = -1;
  in_server_namespace([&] {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
      close(fd);
      fd = -1;
    }
  });
  return fd;
}

sockaddr_in ipv4(const char* ip, uint16_t port)
{
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// One short exchange on a new connection: a request, the whole answer
// (the target closes after it), close. Whether the answer came.
bool one_flow(const sockaddr_in& target)
{
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool answered = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
      send(fd, "ping\n", 5, MSG_NOSIGNAL) == 5) {
    char reply[16];
    size_t got = 0;
    ssize_t n;
    while ((n = recv(fd, reply + got, sizeof reply - got, 0)) > 0)
      got += static_cast<size_t>(n);
    answered = got == 5 && std::string(reply, 5) == "pong\n";
  }
  close(fd);
  return answered;
}

// The target of the flow benchmarks: answers every request line with one
// line and closes; a few threads in the server namespace, until it goes.
// Each thread waits in accept, where the kernel wakes one of them for a
// connection (a poll would wake them all, and all but one for nothing).
class flow_target {
public:
  static constexpr uint16_t port = 9001;

  flow_target() : listener_(listen_any(port, 4096))
  {
    for (int i = 0; i < 4 && listener_ >= 0; ++i)
      threads_.emplace_back([this] { serve(); });
  }
  ~flow_target()
  {
    stopping_ = true;
    // Ends the accepts that wait.
    if (listener_ >= 0)
      shutdown(listener_, SHUT_RDWR);
    for (auto& t : threads_)
      t.join();
    if (listener_ >= 0)
      close(listener_);
  }
  bool ok() const { return listener_ >= 0; }

private:
  void serve()
  {
    while (!stopping_) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0)
        continue;
      char request[16];
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, 5000) == 1 && recv(fd, request, sizeof request, 0) > 0)
        send(fd, "pong\n", 5, MSG_NOSIGNAL);
      close(fd);
    }
  }

  int listener_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// New flows per second with some clients at once (16), or one at a time to
// show what one flow's set-up and end cost in time, for two seconds; the
// time reported is that of 1,000 flows.
void measure_flows(benchmark::State& state, const char* ip)
{
  flow_target target;
  if (!target.ok()) {
    state.SkipWithError("flow target");
    return;
  }
  const sockaddr_in where = ipv4(ip, flow_target::port);
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const int streams_before = bench_host.hive_streams();
    const int resumed_before = bench_host.hive_resumed_streams();
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    const double cpu_before = process_cpu_seconds();
    const double loop_before = direct_host::loop_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(2);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        while (std::chrono::steady_clock::now() < end)
          ++(one_flow(where) ? done : failed);
      });
    for (auto& t : threads)
      t.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = process_cpu_seconds() - cpu_before;
    const double loop_cpu = direct_host::loop_cpu_seconds() - loop_before;
    if (done.load() == 0) {
      state.SkipWithError("no flow completed");
      return;
    }
    state.SetIterationTime(elapsed * 1000.0 / static_cast<double>(done.load()));
    state.counters["flows/s"] = static_cast<double>(done.load()) / elapsed;
    state.counters["ms_per_flow"] = elapsed * 1000.0 * clients / static_cast<double>(done.load());
    state.counters["failed"] = static_cast<double>(failed.load());
    // What this process (the clients and the target, and through the relay
    // also the device pump and the engine) spent per flow: on a busy
    // machine the rate falls, this figure hardly moves. Through the relay
    // less the same over veth, it is the engine's cost of one flow.
    state.counters["cpu_us/flow"] = 1e6 * cpu / static_cast<double>(done.load());
    // The engine loop thread's own share: one loop cannot start more flows
    // a second than a second holds of these, however many processors the
    // rest may use. Over veth it is the loop's idle cost.
    state.counters["loop_us/flow"] = 1e6 * loop_cpu / static_cast<double>(done.load());
    // Through the relay, the share of flows whose TLS session to hive
    // resumed with a ticket rather than a full handshake.
    const int streams = bench_host.hive_streams() - streams_before;
    if (streams > 0)
      state.counters["resumed"] =
          static_cast<double>(bench_host.hive_resumed_streams() - resumed_before) / streams;
  }
}

void BM_relay_new_flows(benchmark::State& state)
{
  measure_flows(state, "203.0.113.1");
}
void BM_veth_new_flows(benchmark::State& state)
{
  measure_flows(state, "198.18.0.1");
}
BENCHMARK(BM_relay_new_flows)
    ->Arg(16)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_veth_new_flows)
    ->Arg(16)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The round trip through TUN -> engine -> hive -> target and back, as the
// median of 200 one-byte echoes on one open flow (the target is socat's
// echo); the window bound of one stream follows from it.
void BM_relay_round_trip(benchmark::State& state)
{
  const sockaddr_in where = ipv4("203.0.113.1", 9002);
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
      close(fd);
      state.SkipWithError("echo target");
      return;
    }
    std::vector<double> trips;
    char byte = 'x';
    for (int i = 0; i < 200; ++i) {
      const auto sent = std::chrono::steady_clock::now();
      if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || recv(fd, &byte, 1, 0) != 1)
        break;
      trips.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
    }
    close(fd);
    if (trips.size() < 200) {
      state.SkipWithError("echo lost");
      return;
    }
    std::sort(trips.begin(), trips.end());
    const double rtt = trips[trips.size() / 2];
    state.SetIterationTime(rtt);
    state.counters["rtt_us"] = rtt * 1e6;
    state.counters["window_bound_Mbit/s"] = 8 * stack_window_bytes / rtt / 1e6;
  }
}
BENCHMARK(BM_relay_round_trip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A listener in the server namespace on 203.0.113.1 that never accepts: its
// backlog holds every connection hive makes, so each flow stays open and
// idle. Made on a thread of its own, which alone enters that namespace.
int idle_target(uint16_t port)
{
  int fd = -1;
  in_server_namespace([&] {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = ipv4("203.0.113.1", port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4096) != 0) {
      close(fd);
      fd = -1;
    }
  });
  return fd;
}

// Opens `count` TCP flows to the idle target on port 9000, adding their
// descriptors to `fds`; how many of them reached hive within a minute. A
// flow is open once hive has its head: its TLS stream is up.
int open_idle_flows(int count, std::vector<int>& fds)
{
  const int streams_before = bench_host.hive_streams();
  const sockaddr_in a = ipv4("203.0.113.1", 9000);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
      fds.push_back(fd);
    else
      close(fd);
  }
  int opened = 0;
  for (int i = 0; i < 600 && opened < count; ++i) {
    opened = bench_host.hive_streams() - streams_before;
    if (opened < count)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return opened;
}

// The engine's resident memory once the allocator has given back its free
// pages: what stays is what is held.
long trimmed_kib()
{
  malloc_trim(0);
  return bench::memory_kib(0, "VmRSS");
}

// Peak memory of the engine's process (this one: device pump and engine)
// while `flows` TCP flows are open through TUN -> engine -> hive -> target:
// each flow holds its in-stack endpoint, its TLS socket to hive and the
// relay's state. The figures are those of `flows` more flows on top of a
// first batch that stays open meanwhile: the first flows bring what the
// engine makes once (the shared TLS context and its trust store, the
// handshake pool's threads with their allocator heaps and caches), which
// is no cost of a flow, and the start is taken trimmed, as the idle figure
// is, so that free memory left by earlier cases neither counts nor hides
// what the flows hold. The time reported is that of opening them all.
void BM_open_flows_memory(benchmark::State& state)
{
  const int flows = static_cast<int>(state.range(0));
  constexpr int first_batch = 64;
  const int target = idle_target(9000);
  if (target < 0) {
    state.SkipWithError("idle target");
    return;
  }
  for (auto _ : state) {
    std::vector<int> fds;
    const int first_open = open_idle_flows(first_batch, fds);
    const long before_kib = trimmed_kib();
    bench::reset_peak_memory();
    const auto start = std::chrono::steady_clock::now();
    const int open_flows = open_idle_flows(flows, fds);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const long peak_kib = bench::memory_kib(0, "VmHWM");
    // The peak includes what the handshakes of the opening needed at once;
    // trimmed, what stays resident is what the open flows hold while idle.
    const long idle_kib = trimmed_kib();
    for (int fd : fds)
      close(fd);
    if (first_open < first_batch || open_flows < flows) {
      const std::string failure = std::to_string(fds.size()) + " connected, " +
                                  std::to_string(first_open + open_flows) + " reached hive";
      state.SkipWithError(failure.c_str());
      break;
    }
    state.counters["flows"] = open_flows;
    state.counters["peak_KiB"] = static_cast<double>(peak_kib);
    state.counters["bytes_per_flow"] = 1024.0 * static_cast<double>(peak_kib - before_kib) / flows;
    state.counters["idle_bytes_per_flow"] =
        1024.0 * static_cast<double>(idle_kib - before_kib) / flows;
    std::printf(
        "%d open flows: peak %ld KiB resident, %ld KiB above the start (%.0f bytes per flow)\n",
        flows, peak_kib, peak_kib - before_kib,
        1024.0 * static_cast<double>(peak_kib - before_kib) / flows);
    std::printf(
        "%d open idle flows: %ld KiB resident, %ld KiB above the start (%.0f bytes per flow)\n",
        flows, idle_kib, idle_kib - before_kib,
        1024.0 * static_cast<double>(idle_kib - before_kib) / flows);
  }
  close(target);
}
BENCHMARK(BM_open_flows_memory)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
                          bench_host.start(bench_host.server("iperf3 -s -B 198.18.0.1")) &&
                          bench_host.start(bench_host.server(
                              "socat TCP-LISTEN:9002,bind=203.0.113.1,reuseaddr,fork PIPE")) &&
                          bench_host.server_listens("9002")))
    failed = "iperf3 servers and the echo target";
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
  const double one = reporter.time_of("BM_relay/1");
  const double eight = reporter.time_of("BM_relay/8");
  const double rtt = reporter.time_of("BM_relay_round_trip");
  if (one > 0 && eight > 0)
    std::printf("relay: 8 streams / 1 stream = %.2f\n", one / eight);
  if (one > 0 && rtt > 0) {
    // A gibibyte takes `one` seconds; the bound moves a window per trip.
    const double bound_bps = 8 * stack_window_bytes / rtt;
    const double one_bps = 8.0 * (1 << 30) / one;
    std::printf(
        "1 stream: %.0f Mbit/s of a window bound of %.0f Mbit/s (%.0f us round trip) = %.2f\n",
        one_bps / 1e6, bound_bps / 1e6, rtt * 1e6, one_bps / bound_bps);
  }
  const double relay_flows = reporter.time_of("BM_relay_new_flows/16/");
  const double veth_flows = reporter.time_of("BM_veth_new_flows/16/");
  if (relay_flows > 0 && veth_flows > 0)
    std::printf(
        "new flows per second (16 clients): relay %.0f, plain veth %.0f, relay / veth = %.3f\n",
        1000.0 / relay_flows, 1000.0 / veth_flows, veth_flows / relay_flows);
  const double relay_cpu = reporter.counter_of("BM_relay_new_flows/16/", "cpu_us/flow");
  const double veth_cpu = reporter.counter_of("BM_veth_new_flows/16/", "cpu_us/flow");
  if (relay_cpu > 0 && veth_cpu > 0)
    std::printf(
        "CPU per new flow (16 clients): relay %.0f us, plain veth %.0f us, the engine's "
        "share (relay - veth) %.0f us\n",
        relay_cpu, veth_cpu, relay_cpu - veth_cpu);
  const double loop_cpu = reporter.counter_of("BM_relay_new_flows/16/", "loop_us/flow");
  if (loop_cpu > 0)
    std::printf(
        "engine loop thread per new flow (16 clients): %.0f us, at most %.0f new flows a second "
        "on one loop\n",
        loop_cpu, 1e6 / loop_cpu);
  // With one client the time of 1,000 flows is that of one flow in ms.
  const double relay_one = reporter.time_of("BM_relay_new_flows/1/");
  const double veth_one = reporter.time_of("BM_veth_new_flows/1/");
  if (relay_one > 0 && veth_one > 0)
    std::printf("one flow, one at a time: relay %.2f ms, plain veth %.3f ms, relay / veth = %.1f\n",
                relay_one, veth_one, relay_one / veth_one);
  std::fflush(stdout);
  bench_host.down();
  // The engine's loop runs on a detached thread that never ends.
  _exit(0);
}
