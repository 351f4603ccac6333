// Many concurrent TCP flows held open through TUN -> engine (direct mode) ->
// hive -> target for a long time: FLOWS connections (default 10,000) from
// the client namespace to an echo target in the server namespace, held for
// HOLD seconds (default 600), then each one asked for an echo. Prints one
// line: how many flows were alive at the end, the engine process's peak
// memory, and its open descriptors before the flows and once they closed.
// Needs root; run by hand:
//
//   build/bin/core-flows-bench [FLOWS [HOLD]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "direct_host.h"
#include "proc_status.h"

namespace {

direct_host::host bench_host("fb");
constexpr uint16_t target_port = 9000;

int open_descriptors()
{
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// An echo server in the server namespace on 203.0.113.1: it accepts every
// connection hive makes and sends back what arrives. Runs on a thread of its
// own, which alone enters that namespace, until `stop`.
class echo_target {
public:
  bool start()
  {
    std::atomic<int> ready{0};
    thread_ = std::thread([this, &ready] {
      const int ns = open(("/run/netns/" + bench_host.pair + "-s").c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        ready = -1;
        return;
      }
      close(ns);
      listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(target_port);
      inet_pton(AF_INET, "203.0.113.1", &a.sin_addr);
      if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4096) != 0) {
        ready = -1;
        return;
      }
      ready = 1;
      serve();
    });
    while (ready == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready == 1;
  }

  void stop()
  {
    stopping_ = true;
    if (thread_.joinable())
      thread_.join();
  }

  int connections() const { return open_; }

private:
  void serve()
  {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{EPOLLIN, {}};
    ev.data.fd = listener_;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener_, &ev);
    std::vector<epoll_event> events(256);
    char buffer[4096];
    while (!stopping_) {
      const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          for (int c; (c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            epoll_event add{EPOLLIN, {}};
            add.data.fd = c;
            epoll_ctl(ep, EPOLL_CTL_ADD, c, &add);
            ++open_;
          }
          continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
          (void)!write(fd, buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(fd);
          --open_;
        }
      }
    }
    close(ep);
    close(listener_);
  }

  std::thread thread_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_{0};
};

// Raises both limits of open files as far as root may: each flow holds a
// program socket, the engine's socket to hive and the target's socket here,
// and two in hive, which inherits the limit.
void raise_open_files(rlim_t wanted)
{
  rlimit files{wanted, wanted};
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
  std::signal(SIGPIPE, SIG_IGN);
  const rlim_t files = static_cast<rlim_t>(flows) * 4 + 4096;
  raise_open_files(files);
  if (!direct_host::host::possible("socat")) {
    std::fprintf(stderr, "core-flows-bench: needs root, /dev/net/tun and socat\n");
    return 1;
  }
  std::string failed = bench_host.up("--max-streams " + std::to_string(flows + 1024));
  if (failed.empty())
    failed = bench_host.connect();
  // The engine keeps its own soft limit at start; the flows need more.
  raise_open_files(files);
  echo_target target;
  if (failed.empty() && !target.start())
    failed = "echo target";
  if (!failed.empty()) {
    std::fprintf(stderr, "core-flows-bench: %s\n", failed.c_str());
    bench_host.down();
    _exit(1);
  }

  const int descriptors_before = open_descriptors();
  const long before_kib = bench::memory_kib(0, "VmRSS");
  bench::reset_peak_memory();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(target_port);
  inet_pton(AF_INET, "203.0.113.1", &a.sin_addr);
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
  const double open_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int reached = target.connections();

  std::this_thread::sleep_for(std::chrono::seconds(hold_seconds));
  const int alive = echoing(fds);
  const long peak_kib = bench::memory_kib(0, "VmHWM");

  for (const int fd : fds)
    close(fd);
  // The flows are gone once the target has seen every one of them close.
  for (int i = 0; i < 1200 && target.connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int left_at_target = target.connections();
  // The engine closes its sockets to hive as its flows end.
  int descriptors_after = open_descriptors();
  for (int i = 0; i < 600 && descriptors_after > descriptors_before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    descriptors_after = open_descriptors();
  }
  std::printf("%d TCP flows through TUN (%zu connected, %d reached the target in %.1f s), held %d s: "
              "%d alive at the end; peak %ld KiB resident (%ld KiB above the start); "
              "descriptors %d before, %d after they closed (%d left at the target)\n",
              flows, fds.size(), reached, open_seconds, hold_seconds, alive, peak_kib, peak_kib - before_kib,
              descriptors_before, descriptors_after, left_at_target);
  std::fflush(stdout);
  target.stop();
  bench_host.down();
  // The engine's loop runs on a detached thread that never ends.
  _exit(alive == flows && descriptors_after <= descriptors_before ? 0 : 1);
}
