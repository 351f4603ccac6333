// A host of the engine's direct mode for end-to-end tests and benchmarks, in
// a namespace pair of its own (testing/netns/netns-pair): hive runs in the
// server namespace; this process enters the client namespace, makes a TUN
// device routed to the targets (203.0.113.0/24), loads libcore.so as a host
// does, runs TunnelDirectLoop (tunnel mode 0) on a thread and pumps the
// device's packets into TunnelInputAsync and the engine's packets back into
// the device. The engine's loop cannot be stopped: a process that used the
// host ends with _exit once it has called `down`.
//
// Users define CORE_LIBRARY_PATH, HIVE_PROGRAM, MAKE_CERTS and NETNS_PAIR.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace direct_host {

inline int run(const std::string& command)
{
  return std::system(command.c_str());
}

inline std::string output_of(const std::string& command)
{
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The engine as libcore.so exports it.
struct engine_api {
  int (*init)(const char*, const char*, const char*, const char*, const char*) = nullptr;
  void (*option)(const char*, const char*) = nullptr;
  void (*input)(const void*, int) = nullptr;
  void (*input_complete)() = nullptr;
  int (*direct_loop)(void (*)(const void*, int)) = nullptr;
};

inline engine_api api;
inline int tun_fd = -1;
// The CPU clock of the engine's loop thread, once it runs.
inline std::atomic<clockid_t> loop_clock{-1};

// The CPU time the engine's loop thread has spent so far; 0 before it runs.
inline double loop_cpu_seconds()
{
  timespec t{};
  const clockid_t clock = loop_clock.load();
  if (clock == -1 || clock_gettime(clock, &t) != 0)
    return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The header in front of each packet of a device made with IFF_VNET_HDR
// (Linux's struct virtio_net_hdr, whose header does not compile as C++).
struct virtio_net_header {
  uint8_t flags = 0;
  uint8_t gso_type = 0;
  uint16_t header_length = 0;
  uint16_t gso_size = 0;
  uint16_t checksum_start = 0;
  uint16_t checksum_offset = 0;
};
static_assert(sizeof(virtio_net_header) == 10);
// The packet's checksums are known good: the receiving kernel skips them.
constexpr uint8_t virtio_net_data_valid = 2;

// The device speaks with a virtio-net header in front of each packet (see
// make_device). Going out, it says that the engine's checksums are complete,
// so that the kernel does not check them again.
inline void to_device(const void* packet, int length)
{
  virtio_net_header header;
  header.flags = virtio_net_data_valid;
  iovec parts[2] = {{&header, sizeof header},
                    {const_cast<void*>(packet), static_cast<size_t>(length)}};
  // A full device queue drops the packet, as a link would.
  if (writev(tun_fd, parts, 2) < 0)
    return;
}

// Every batch the device has ready goes in with one TunnelInputAsyncComplete.
// A packet comes as the kernel sent it: a TCP packet may be many segments at
// once, and its transport checksum may be unfinished; the engine takes both.
inline void pump_device()
{
  static char packet[65536];
  for (;;) {
    pollfd p{tun_fd, POLLIN, 0};
    if (poll(&p, 1, -1) != 1)
      continue;
    int batch = 0;
    ssize_t n;
    virtio_net_header header;
    iovec parts[2] = {{&header, sizeof header}, {packet, sizeof packet}};
    while (batch < 64 && (n = readv(tun_fd, parts, 2)) > static_cast<ssize_t>(sizeof header)) {
      api.input(packet, static_cast<int>(n - static_cast<ssize_t>(sizeof header)));
      ++batch;
    }
    if (batch > 0)
      api.input_complete();
  }
}

class host {
public:
  static constexpr const char* hive_port = "4433";

  // `tag`: at most 4 letters; the pair's name adds the process id.
  explicit host(const std::string& tag)
      : pair(tag + std::to_string(getpid() % 1000000)),
        dir("/tmp/core-" + tag + "-" + std::to_string(getpid()))
  {
    keep_inherited_descriptors();
  }

  // Root, /dev/net/tun and the tools the targets use.
  static bool possible(const std::string& tools)
  {
    return geteuid() == 0 && access("/dev/net/tun", R_OK | W_OK) == 0 &&
           run("for t in " + tools + "; do command -v $t >/dev/null || exit 1; done") == 0;
  }

  // A command run in the server namespace.
  std::string server(const std::string& command) const
  {
    return std::string(NETNS_PAIR) + " s " + pair + " " + command;
  }

  // Starts a command in the background; `down` ends it.
  bool start(const std::string& command) const
  {
    return run(command + " >/dev/null 2>&1 & echo $! >> " + dir + "/pids") == 0;
  }

  // The pair, a test PKI and hive on 198.18.0.1 (with room for the
  // benchmarks' 1,000 open flows, and `hive_options` added to its command
  // line); "" or what failed.
  std::string up(const std::string& hive_options = "")
  {
    if (run(std::string(NETNS_PAIR) + " up " + pair) != 0)
      return "netns-pair up";
    made_ = true;
    if (run("mkdir -p " + dir + " && " + MAKE_CERTS + " " + dir +
            "/pki hive.test 198.18.0.1 >/dev/null 2>&1") != 0)
      return "make-certs";
    hive_command_ =
        server(std::string(HIVE_PROGRAM) + " --name hive.test --cert " + dir +
               "/pki/server.crt --key " + dir + "/pki/server.key --listen 198.18.0.1:" + hive_port +
               " --log " + dir + "/hive.jsonl --control " + dir +
               "/hive.sock --max-streams 2048 --ready-file " + dir + "/ready " + hive_options);
    return start_hive();
  }

  // Ends hive with SIGTERM, waits until it is gone and starts it again with
  // the same command line: the same port, and the same log, which the new
  // hive appends to; "" or what failed.
  std::string restart_hive()
  {
    if (hive_pid_ <= 0 || kill(hive_pid_, SIGTERM) != 0)
      return "hive is not running";
    // hive is no child of this process (the shell that started it has
    // ended): it counts as gone once it is a zombie or reaped.
    const std::string stat = "/proc/" + std::to_string(hive_pid_) + "/stat";
    for (int i = 0; i < 100 && !ended(stat); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ended(stat))
      return "hive did not stop";
    hive_pid_ = -1;
    return start_hive();
  }

  // Enters the client namespace (every thread and command of this process
  // lives there from now on), makes the device and starts the engine;
  // "" or what failed.
  std::string connect()
  {
    const int ns = open(("/run/netns/" + pair + "-c").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
      return "setns";
    close(ns);
    const std::string failed = make_device();
    return failed.empty() ? start_engine() : failed;
  }

  // A web target in the server namespace: socat listening at `listen` (its
  // TCP-LISTEN address, options included) answers every connection with the
  // file `response`. The answer reads the request head first: socat ends a
  // connection without sending anything when the request arrives after the
  // answering command has already exited (its write to the command fails).
  std::string web_target(const std::string& listen, const std::string& response) const
  {
    const std::string answer = dir + "/answer.sh";
    std::ofstream(answer) << "while read -r line && test ${#line} -gt 1; do :; done\n"
                          << "exec cat \"$1\"\n";
    return server("socat TCP-LISTEN:" + listen + ",reuseaddr,fork 'EXEC:sh " + answer + " " +
                  response + "'");
  }

  // Waits up to five seconds until something in the server namespace
  // listens on TCP `port`; whether it does.
  bool server_listens(const std::string& port) const
  {
    const std::string check = server("ss -Hltn 'sport = :" + port + "'") + " | grep -q LISTEN";
    for (int i = 0; i < 100; ++i) {
      if (run(check) == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Sends one fault command to hive's control socket; returns hive's answer
  // ("ok" or "error: ...").
  std::string hive_command(const std::string& command) const
  {
    std::string answer = output_of("printf '%s\\n' '" + command +
                                   "' | socat -t 5 - UNIX-CONNECT:" + dir + "/hive.sock");
    while (!answer.empty() && answer.back() == '\n')
      answer.pop_back();
    return answer;
  }

  // The number of streams hive has logged so far.
  int hive_streams() const
  {
    return std::atoi(output_of("grep -c '\"event\":\"stream\",' " + dir + "/hive.jsonl").c_str());
  }

  // Of those, the streams whose TLS session resumed an earlier one.
  int hive_resumed_streams() const
  {
    return std::atoi(output_of("grep '\"event\":\"stream\",' " + dir +
                               "/hive.jsonl | grep -c '\"resumed\":true'")
                         .c_str());
  }

  // Ends the background commands, removes the pair and the folder.
  void down()
  {
    if (!made_)
      return;
    // hive's log says how each stream ended, when a run needs explaining.
    if (getenv("RELAY_E2E_SHOW_HIVE_LOG"))
      run("head -c 3000 " + dir + "/hive.jsonl >&2");
    // The children of a forking server first: once their parent has gone
    // they would live on, holding whatever descriptors they inherited.
    run("for p in $(cat " + dir + "/pids); do pkill -P $p; done 2>/dev/null");
    run("kill $(cat " + dir + "/pids) 2>/dev/null");
    if (hive_pid_ > 0)
      kill(hive_pid_, SIGTERM);
    hive_pid_ = -1;
    run(std::string(NETNS_PAIR) + " down " + pair);
    run("rm -rf " + dir);
    made_ = false;
  }

  const std::string pair;
  const std::string dir;
  // The TUN device's name, once `connect` has made it.
  std::string device;

private:
  // The descriptors this process was given beyond the standard three (the
  // test suite's lock, held by the caller's flock, say) are not handed on to
  // the servers it starts: a server that outlives a test killed at its
  // time limit would otherwise hold the suite's lock for ever.
  static void keep_inherited_descriptors()
  {
    for (int fd = 3; fd < 1024; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }

  // Starts `hive_command_` in the background (netns-pair and `ip netns exec`
  // replace themselves with hive, so the shell's `$!` is hive's pid) and
  // waits for its ready file; "" or what failed.
  std::string start_hive()
  {
    const std::string ready = dir + "/ready";
    unlink(ready.c_str());
    hive_pid_ = std::atoi(output_of(hive_command_ + " >/dev/null 2>&1 & echo $!").c_str());
    if (hive_pid_ <= 0)
      return "hive start";
    for (int i = 0; i < 100 && access(ready.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return access(ready.c_str(), F_OK) == 0 ? "" : "hive did not become ready";
  }

  // Whether the process of /proc/PID/stat `stat` has ended.
  static bool ended(const std::string& stat)
  {
    FILE* file = std::fopen(stat.c_str(), "r");
    if (!file)
      return true;
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    const std::string fields(buffer, n);
    const size_t name_end = fields.rfind(')');
    return name_end == std::string::npos || fields.compare(name_end, 3, ") Z") == 0;
  }

  std::string make_device()
  {
    tun_fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun_fd < 0)
      return "open /dev/net/tun";
    ifreq request{};
    // With a virtio-net header the kernel may leave segmentation and
    // checksums of what it sends to the device to the reader, as it does
    // towards a network card that offloads them: far less work per byte on
    // both sides.
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
    std::strncpy(request.ifr_name, "rlt%d", IFNAMSIZ - 1);
    if (ioctl(tun_fd, TUNSETIFF, &request) != 0)
      return "TUNSETIFF";
    if (ioctl(tun_fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) != 0)
      return "TUNSETOFFLOAD";
    fcntl(tun_fd, F_SETFL, O_NONBLOCK);
    device = request.ifr_name;
    const std::string& name = device;
    if (run("ip addr add 10.77.0.2/24 dev " + name + " && ip link set " + name +
            " up && ip route add 203.0.113.0/24 dev " + name) != 0)
      return "device set-up";
    return "";
  }

  std::string start_engine()
  {
    setenv("SSL_CERT_FILE", (dir + "/pki/ca.crt").c_str(), 1);
    void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!core)
      return dlerror();
    api.init = reinterpret_cast<decltype(api.init)>(dlsym(core, "TunnelInit"));
    api.option = reinterpret_cast<decltype(api.option)>(dlsym(core, "TunnelOption"));
    api.input = reinterpret_cast<decltype(api.input)>(dlsym(core, "TunnelInputAsync"));
    api.input_complete =
        reinterpret_cast<decltype(api.input_complete)>(dlsym(core, "TunnelInputAsyncComplete"));
    api.direct_loop = reinterpret_cast<decltype(api.direct_loop)>(dlsym(core, "TunnelDirectLoop"));
    if (!api.init || !api.option || !api.input || !api.input_complete || !api.direct_loop)
      return "libcore.so lacks an export";
    api.init("brask", "e2e", "brask", "linux", "12");
    api.option("Hive", "hive.test");
    api.option("HiveIP", "198.18.0.1");
    api.option("HivePort", hive_port);
    api.option("LinkupLimit", "0");
    api.option("LinkdownLimit", "0");
    std::thread([] {
      clockid_t clock;
      if (pthread_getcpuclockid(pthread_self(), &clock) == 0)
        loop_clock = clock;
      api.direct_loop(&to_device);
    }).detach();
    std::thread(pump_device).detach();
    return "";
  }

  bool made_ = false;
  std::string hive_command_;
  pid_t hive_pid_ = -1;
};

}  // namespace direct_host
