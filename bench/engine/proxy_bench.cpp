// The local SOCKS5 proxy against its peers, all on loopback in one run:
// 100 MiB downloads with curl through the engine and hive, through
// microsocks, through shadowsocks-libev's ss-local and ss-server, and
// straight without a proxy, from the same local web server, taken in turn
// several times and compared by their medians; then the memory that 1,000
// idle proxied connections take in the engine and in microsocks. Run as
// root (the test names live in a mount namespace of this process):
// build/bin/core-proxy-bench.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/net/configure.h"
#include "proxy_harness.h"
#include "proc_status.h"

extern char** environ;

namespace {

namespace configure = varnik::async::net::configure;

constexpr int idle_connections = 1000;

uint16_t free_port()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

// A peer program, stopped with SIGTERM when the object goes.
class program {
public:
  explicit program(std::vector<std::string> argv)
  {
    std::vector<char*> args;
    for (std::string& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    // Their logs (a line per connection) would bury the results.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &quiet, nullptr, args.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&quiet);
    // Give it a moment to listen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~program()
  {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

struct setup {
  setup()
  {
    std::string why;
    if (!proxy_test::enter_hosts_namespace(why)) {
      std::fprintf(stderr, "core-proxy-bench: %s (run as root)\n", why.c_str());
      std::exit(1);
    }
    dir = "/tmp/core-proxy-bench-" + std::to_string(getpid());
    std::system(("MAKE_CERTS_KEY=ec " MAKE_CERTS " " + dir +
                 " hive.test site.test 127.0.0.1 >/dev/null 2>&1")
                    .c_str());
    world = std::make_unique<proxy_test::world>(dir, "bench-token");
    microsocks_port = free_port();
    microsocks = std::make_unique<program>(std::vector<std::string>{
        "microsocks", "-i", "127.0.0.1", "-p", std::to_string(microsocks_port)});
    const uint16_t ss_port = free_port();
    ss_local_port = free_port();
    const std::vector<std::string> common = {
        "-s", "127.0.0.1",      "-p", std::to_string(ss_port),
        "-k", "bench-password", "-m", "chacha20-ietf-poly1305"};
    std::vector<std::string> server = {"ss-server"};
    server.insert(server.end(), common.begin(), common.end());
    std::vector<std::string> local = {"ss-local", "-l", std::to_string(ss_local_port), "-b",
                                      "127.0.0.1"};
    local.insert(local.end(), common.begin(), common.end());
    ss_server = std::make_unique<program>(server);
    ss_local = std::make_unique<program>(local);
  }
  ~setup() { std::system(("rm -rf " + dir).c_str()); }

  std::string dir;
  std::unique_ptr<proxy_test::world> world;
  uint16_t microsocks_port = 0;
  uint16_t ss_local_port = 0;
  std::unique_ptr<program> microsocks;
  std::unique_ptr<program> ss_server;
  std::unique_ptr<program> ss_local;
};

setup& env()
{
  static setup made;
  return made;
}

// The ways to download "/big" that the run compares, each through a SOCKS5
// port (0: straight, without a proxy).
struct peer {
  const char* name;
  uint16_t socks_port;
  std::vector<double> seconds;
};

// One download of "/big" with curl, through the SOCKS5 proxy on the port
// or straight for port 0: curl's own time of the transfer in seconds (the
// name look-up and connect included, curl's own start not), or a negative
// value when it failed.
double download_once(uint16_t socks_port)
{
  const std::string proxy =
      socks_port ? "--socks5-hostname 127.0.0.1:" + std::to_string(socks_port) + " " : "";
  const std::string command =
      "curl -sS --noproxy '' --max-time 300 -o /dev/null -w '%{time_total} %{size_download}' " +
      proxy + "http://site.test:" + std::to_string(env().world->web_port()) + "/big";
  FILE* out = popen(command.c_str(), "r");
  if (!out)
    return -1;
  double seconds = -1;
  unsigned long long size = 0;
  const int read = std::fscanf(out, "%lf %llu", &seconds, &size);
  if (pclose(out) != 0 || read != 2 || size != proxy_test::big_size)
    return -1;
  return seconds;
}

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Downloads through every peer in turn, `rounds` times, starting each round
// with the next peer: a load that comes and goes on a busy machine then
// falls on all of them alike, and the median of each peer's downloads
// leaves out the odd slow one.
bool measure_downloads(std::vector<peer>& peers, int rounds)
{
  configure::option("ForceRouting", "on");
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < peers.size(); ++i) {
      peer& p = peers[(round + i) % peers.size()];
      const double seconds = download_once(p.socks_port);
      if (seconds <= 0) {
        std::fprintf(stderr, "core-proxy-bench: the download through %s failed\n", p.name);
        return false;
      }
      p.seconds.push_back(seconds);
    }
  std::printf("%d downloads of %zu MiB each (curl's transfer time):\n", rounds,
              proxy_test::big_size >> 20);
  std::printf("  %-24s %9s %9s %9s %10s\n", "", "median ms", "min ms", "max ms", "MB/s");
  for (const peer& p : peers) {
    const double m = median(p.seconds);
    std::printf("  %-24s %9.1f %9.1f %9.1f %10.0f\n", p.name, m * 1e3,
                *std::min_element(p.seconds.begin(), p.seconds.end()) * 1e3,
                *std::max_element(p.seconds.begin(), p.seconds.end()) * 1e3,
                double(proxy_test::big_size) / m / 1e6);
  }
  return true;
}

// Opens n SOCKS5 connections to a holder that accepts and keeps them, and
// waits for each success reply; the sockets stay open until the result goes.
std::vector<int> open_idle(uint16_t socks_port, uint16_t target_port, int n)
{
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(socks_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      continue;
    }
    std::string request("\x05\x01\x00", 3);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char reply[12];
    recv(fd, reply, 2, MSG_WAITALL);
    const std::string name = "site.test";
    request = std::string("\x05\x01\x00\x03", 4) + static_cast<char>(name.size()) + name +
              static_cast<char>(target_port >> 8) + static_cast<char>(target_port & 0xff);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    recv(fd, reply, 10, MSG_WAITALL);
    fds.push_back(fd);
  }
  return fds;
}

// A listener with a deep backlog whose connections are never answered.
struct holder {
  holder()
  {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4096);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~holder() { close(fd); }
  int fd;
  uint16_t port;
};

void close_all(std::vector<int>& fds)
{
  for (int fd : fds)
    close(fd);
  fds.clear();
}

void report_idle_memory()
{
  holder target;
  // The engine goes direct here, so that only its own memory counts.
  configure::option("ForceRouting", "off");
  const long engine_before = bench::memory_kib(0, "VmRSS");
  std::vector<int> fds = open_idle(env().world->socks_port(), target.port, idle_connections);
  const long engine_after = bench::memory_kib(0, "VmRSS");
  const size_t engine_open = fds.size();
  close_all(fds);
  configure::option("ForceRouting", "on");

  const long micro_before = bench::memory_kib(env().microsocks->pid(), "VmRSS");
  fds = open_idle(env().microsocks_port, target.port, idle_connections);
  const long micro_peak = bench::memory_kib(env().microsocks->pid(), "VmHWM");
  const size_t micro_open = fds.size();
  close_all(fds);

  std::printf("\n%d idle proxied connections (engine %zu open, microsocks %zu open):\n",
              idle_connections, engine_open, micro_open);
  std::printf("  engine:     %ld KiB more resident (%.1f KiB each)\n", engine_after - engine_before,
              double(engine_after - engine_before) / idle_connections);
  std::printf("  microsocks: %ld KiB peak resident, %ld KiB more (%.1f KiB each)\n", micro_peak,
              micro_peak - micro_before, double(micro_peak - micro_before) / idle_connections);
}

}  // namespace

// Options: --rounds=N downloads through each peer (21); --only=NAME just
// the downloads through the peer of that name, without the memory report
// (e.g. "--only=engine" under perf).
int main(int argc, char** argv)
{
  signal(SIGPIPE, SIG_IGN);
  int rounds = 21;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0 && std::atoi(arg.c_str() + 9) > 0)
      rounds = std::atoi(arg.c_str() + 9);
    else if (arg.rfind("--only=", 0) == 0)
      only = arg.substr(7);
    else {
      std::fprintf(stderr, "usage: core-proxy-bench [--rounds=N] [--only=NAME]\n");
      return 2;
    }
  }
  std::vector<peer> peers = {{"engine", env().world->socks_port(), {}},
                             {"microsocks", env().microsocks_port, {}},
                             {"shadowsocks", env().ss_local_port, {}},
                             {"direct", 0, {}}};
  if (!only.empty()) {
    std::erase_if(peers, [&](const peer& p) { return p.name != only; });
    if (peers.empty()) {
      std::fprintf(stderr, "core-proxy-bench: no peer named %s\n", only.c_str());
      return 2;
    }
    return measure_downloads(peers, rounds) ? 0 : 1;
  }
  if (!measure_downloads(peers, rounds))
    return 1;
  // Each ratio is the median of the ratios within a round, whose downloads
  // came close together and met the same load.
  const auto ratio = [&](size_t numerator, size_t denominator) {
    std::vector<double> each;
    for (int round = 0; round < rounds; ++round)
      each.push_back(peers[numerator].seconds[round] / peers[denominator].seconds[round]);
    return median(each);
  };
  std::printf("\ndownload time, engine with hive (TLS) / microsocks (plain): %.2f\n", ratio(0, 1));
  std::printf("download time, engine with hive (TLS) / ss-local+ss-server (AEAD): %.2f\n",
              ratio(0, 2));
  std::printf("throughput, engine with hive (TLS) / ss-local+ss-server (AEAD): %.2f\n",
              ratio(2, 0));
  std::printf("throughput, engine with hive (TLS) / curl without a proxy: %.2f\n", ratio(3, 0));
  report_idle_memory();
  return 0;
}
