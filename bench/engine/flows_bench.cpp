// Many concurrent TCP flows held open through TUN -> engine (direct mode) ->
// hive -> target for a long time: FLOWS connections (default 10,000) from
// the client namespace to an echo target in the server namespace, held for
// HOLD seconds (default 600), then each one asked for an echo. Prints one
// line: how many flows were alive at the end, the engine process's peak
// memory, and its open descriptors before the flows and once they closed.
// QUEUE, when given, is the TUN device's queue length (the kernel's default
// is 500): the flows close all at once, and a queue much shorter than their
// number drops many of the programs' FINs on the way to the engine, as a
// busy machine does with thousands of flows. Needs root; run by hand:
//
//   build/bin/core-flows-bench [FLOWS [HOLD [QUEUE]]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "direct_host.h"
#include "proc_status.h"

namespace {

direct_host::host bench_host("fb");
constexpr uint16_t target_port = 9000;

// What this process's descriptors refer to, one text each.
std::vector<std::string> descriptor_targets()
{
  std::vector<std::string> targets;
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", e))
    targets.push_back(entry.path().filename().string() + " -> " +
                      std::filesystem::read_symlink(entry.path(), e).string());
  return targets;
}

int open_descriptors()
{
  return static_cast<int>(descriptor_targets().size());
}

// The packets the TUN device dropped on their way to the engine (its queue
// was full), -1 when unknown.
long device_drops(const std::string& device)
{
  const std::string stats = direct_host::output_of("ip -j -s link show dev " + device);
  const size_t tx = stats.find("\"tx\":{");
  const size_t dropped = tx == std::string::npos ? tx : stats.find("\"dropped\":", tx);
  return dropped == std::string::npos ? -1 : std::atol(stats.c_str() + dropped + 10);
}

// An echo server in the server namespace on 203.0.113.1: it accepts every
// connection hive makes and sends back what arrives. It runs in a child
// process, made before the engine starts, so that its sockets count against
// a limit of open files of their own: each flow holds a program socket and
// the engine's socket to hive here, a socket at the target, and two in hive,
// and a machine's hard limit (20,000 on some) would otherwise stop the
// flows at a third of it. The counters live in memory both processes share.
class echo_target {
public:
  bool start()
  {
    void* shared =
        mmap(nullptr, sizeof(counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
      return false;
    counters_ = new (shared) counters;
    child_ = fork();
    if (child_ < 0)
      return false;
    if (child_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int ns = open(("/run/netns/" + bench_host.pair + "-s").c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        counters_->ready = -1;
        _exit(1);
      }
      close(ns);
      const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(target_port);
      inet_pton(AF_INET, "203.0.113.1", &a.sin_addr);
      if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          listen(listener, 4096) != 0) {
        counters_->ready = -1;
        _exit(1);
      }
      counters_->ready = 1;
      serve(listener);
      _exit(0);
    }
    while (counters_->ready == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return counters_->ready == 1;
  }

  void stop()
  {
    if (child_ <= 0)
      return;
    counters_->stopping = true;
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  int connections() const { return counters_->open; }

private:
  struct counters {
    std::atomic<int> ready{0};
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
  };

  void serve(int listener)
  {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{EPOLLIN, {}};
    ev.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    std::vector<epoll_event> events(256);
    char buffer[4096];
    while (!counters_->stopping) {
      const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener) {
          for (int c;
               (c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            epoll_event add{EPOLLIN, {}};
            add.data.fd = c;
            epoll_ctl(ep, EPOLL_CTL_ADD, c, &add);
            ++counters_->open;
          }
          continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
          (void)!write(fd, buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(fd);
          --counters_->open;
        }
      }
    }
  }

  pid_t child_ = -1;
  counters* counters_ = nullptr;
};

// Raises both limits of open files as far as root may: each flow holds a
// program socket and the engine's socket to hive here, one in the target and
// two in hive, which inherit the limit. Hive's two per flow make the hard
// limit over two the most flows a machine can hold.
void raise_open_files(rlim_t wanted)
{
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_max >= wanted) {
    files.rlim_cur = std::max(files.rlim_cur, wanted);
    setrlimit(RLIMIT_NOFILE, &files);
    return;
  }
  files = {wanted, wanted};
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

// Sends a byte on every flow and waits for its echo; the flows that answered.
int echoing(const std::vector<int>& fds)
{
  int alive = 0;
  for (const int fd : fds) {
    char byte = 'x';
    if (write(fd, &byte, 1) != 1)
      continue;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1 && read(fd, &byte, 1) == 1 && byte == 'x')
      ++alive;
  }
  return alive;
}

}  // namespace

int main(int argc, char** argv)
{
  const int flows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int hold_seconds = argc > 2 ? std::atoi(argv[2]) : 600;
  const int device_queue = argc > 3 ? std::atoi(argv[3]) : 0;
  std::signal(SIGPIPE, SIG_IGN);
  const rlim_t files = static_cast<rlim_t>(flows) * 4 + 4096;
  raise_open_files(files);
  if (!direct_host::host::possible("socat")) {
    std::fprintf(stderr, "core-flows-bench: needs root, /dev/net/tun and socat\n");
    return 1;
  }
  std::string failed = bench_host.up("--max-streams " + std::to_string(flows + 1024));
  // Made while this process has no other thread yet.
  echo_target target;
  if (failed.empty() && !target.start())
    failed = "echo target";
  if (failed.empty())
    failed = bench_host.connect();
  if (failed.empty() && device_queue > 0 &&
      direct_host::run("ip link set dev " + bench_host.device + " txqueuelen " +
                       std::to_string(device_queue)) != 0)
    failed = "device queue length";
  // The engine keeps its own soft limit at start; the flows need more.
  raise_open_files(files);
  if (!failed.empty()) {
    std::fprintf(stderr, "core-flows-bench: %s\n", failed.c_str());
    bench_host.down();
    _exit(1);
  }

  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(target_port);
  inet_pton(AF_INET, "203.0.113.1", &a.sin_addr);
  // One flow first, closed again: what the engine opens once for good on
  // its first flow (libuv's spare descriptor) is then part of the start.
  {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      echoing({fd});
    close(fd);
    for (int i = 0; i < 100 && target.connections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::vector<std::string> targets_before = descriptor_targets();
  const int descriptors_before = static_cast<int>(targets_before.size());
  const long before_kib = bench::memory_kib(0, "VmRSS");
  bench::reset_peak_memory();
  std::vector<int> fds;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < flows; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      fds.push_back(fd);
    else
      close(fd);
  }
  // Every flow is open once the target has its connection.
  for (int i = 0; i < 1200 && target.connections() < flows; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double open_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int reached = target.connections();

  std::this_thread::sleep_for(std::chrono::seconds(hold_seconds));
  const int alive = echoing(fds);
  const long peak_kib = bench::memory_kib(0, "VmHWM");

  const long drops_before_close = device_drops(bench_host.device);
  for (const int fd : fds)
    close(fd);
  // The flows are gone once the target has seen every one of them close.
  // A program's FIN lost on the way in is sent again by the machine for a
  // minute or two; a flow whose every copy was lost ends once the engine's
  // keepalive probes find the program's socket gone, a few minutes later.
  const auto closed_at = std::chrono::steady_clock::now();
  for (int i = 0; i < 6000 && target.connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double close_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
  const long drops_after_close = device_drops(bench_host.device);
  const int left_at_target = target.connections();
  // The engine closes its sockets to hive as its flows end.
  int descriptors_after = open_descriptors();
  for (int i = 0; i < 600 && descriptors_after > descriptors_before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    descriptors_after = open_descriptors();
  }
  if (descriptors_after > descriptors_before)
    for (const std::string& target : descriptor_targets())
      if (std::find(targets_before.begin(), targets_before.end(), target) == targets_before.end())
        std::printf("descriptor open after the flows: %s\n", target.c_str());
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  std::printf("open files: hard limit %llu\n", static_cast<unsigned long long>(limit.rlim_max));
  if (drops_before_close >= 0 && drops_after_close >= 0)
    std::printf("the TUN device dropped %ld packets towards the engine while the flows closed\n",
                drops_after_close - drops_before_close);
  std::printf(
      "%d TCP flows through TUN (%zu connected, %d reached the target in %.1f s), held %d s: "
      "%d alive at the end; peak %ld KiB resident (%ld KiB above the start); "
      "descriptors %d before, %d after they closed (%d left at the target after %.1f s)\n",
      flows, fds.size(), reached, open_seconds, hold_seconds, alive, peak_kib,
      peak_kib - before_kib, descriptors_before, descriptors_after, left_at_target, close_seconds);
  std::fflush(stdout);
  target.stop();
  bench_host.down();
  // The engine's loop runs on a detached thread that never ends.
  _exit(alive == flows && descriptors_after <= descriptors_before ? 0 : 1);
}
