// The device run modes in child processes of their own, since a run mode
// installs process-wide signal handlers and never gives its loop back:
// TunnelLoop's status (4002 where no tunnel device can be made, 0 with the
// device up), and what each handled signal does (the host's tunnel-off
// sequence first, then status 0 for a request to stop, death by the signal
// itself for a crash). Root; skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "async/net/configure.h"
#include "capi/run_modes.h"
#include "env/env.h"
#include "platform/host/host_net.h"
#include "platform/host/host_net_macos.h"
#include "platform/utun_io.h"

namespace {

namespace configure = varnik::async::net::configure;
namespace platform = varnik::platform;
using varnik::argv_t;

// What a child wrote into its pipe before it ended, and how it ended.
struct child_result {
  std::string written;
  int status = 0;
};

// Runs `body` in a child process that writes its findings into the given
// descriptor; the child never returns into the test program.
template <typename F>
child_result in_child(F body)
{
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return {};
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    body(out[1]);
    _exit(0);
  }
  close(out[1]);
  child_result result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    result.written.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  waitpid(child, &result.status, 0);
  return result;
}

void write_text(int fd, const std::string& text)
{
  if (write(fd, text.data(), text.size()) < 0)
    _exit(3);
}

std::string output_of(const char* command)
{
  std::string out;
  if (FILE* p = popen(command, "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    pclose(p);
  }
  return out;
}

bool can_make_namespaces()
{
  return geteuid() == 0 && access("/dev/net/tun", R_OK | W_OK) == 0;
}

// The status callback's report reaches the parent through this descriptor.
int status_pipe = -1;

// TunnelLoop's status in a child of its own network namespace, so that the
// device and its addresses vanish with the child. With `hide_device` a
// mount namespace puts an empty folder over /dev/net: no device can be made.
child_result tunnel_loop_status(bool hide_device)
{
  return in_child([hide_device](int fd) {
    status_pipe = fd;
    if (unshare(CLONE_NEWNET | (hide_device ? CLONE_NEWNS : 0)) != 0)
      _exit(4);
    if (hide_device && (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        mount("none", "/dev/net", "tmpfs", 0, nullptr) != 0))
      _exit(5);
    TunnelLoop([](int status) {
      write_text(status_pipe, "status " + std::to_string(status) + "\n");
      // With a device the loop would run for ever: the device's addresses are
      // what is left to see, then the child ends.
      if (status == 0) {
        write_text(status_pipe, output_of("ip -o addr show 2>&1"));
        _exit(0);
      }
    });
    write_text(fd, "returned\n");
  });
}

TEST(tunnel_loop, reports_4002_and_returns_when_no_device_can_be_made)
{
  if (!can_make_namespaces())
    GTEST_SKIP() << "needs root and /dev/net/tun";
  const child_result got = tunnel_loop_status(true);
  ASSERT_TRUE(WIFEXITED(got.status)) << got.written;
  EXPECT_EQ(WEXITSTATUS(got.status), 0);
  EXPECT_EQ(got.written, "status 4002\nreturned\n");
}

TEST(tunnel_loop, reports_0_with_the_device_up_and_addressed)
{
  if (!can_make_namespaces())
    GTEST_SKIP() << "needs root and /dev/net/tun";
  const child_result got = tunnel_loop_status(false);
  ASSERT_TRUE(WIFEXITED(got.status)) << got.written;
  EXPECT_EQ(got.written.rfind("status 0\n", 0), 0u) << got.written;
  EXPECT_NE(got.written.find("inet 100.64.164.2 peer 100.64.164.1/32"), std::string::npos)
      << got.written;
  EXPECT_NE(got.written.find("inet6 2000::10:10:10:2 peer 2000::10:10:10:1/128"), std::string::npos)
      << got.written;
}

// In tunnel mode "direct_tls" the device mode's output is the device itself:
// what the direct packet session hands to TunnelOutput is written to the
// descriptor with the 4-byte family header in front (a socket pair stands in
// for the device).
TEST(tunnel_fd_start, direct_tls_mode_writes_the_sessions_packets_to_the_device)
{
  const child_result got = in_child([](int fd) {
    int device[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, device) != 0)
      _exit(4);
    configure::option("TunnelMode", "direct_tls");
    varnik::platform::set_device_header(varnik::platform::device_header::utun_family);
    varnik::capi::_tunnel_fd_start(device[0]);
    const unsigned char packet[20] = {0x45, 0, 0, 20};
    TunnelOutput(packet, sizeof packet);
    unsigned char framed[64];
    const ssize_t n = recv(device[1], framed, sizeof framed, MSG_DONTWAIT);
    write_text(
        fd, std::to_string(n) + " " + std::to_string(framed[3]) + " " + std::to_string(framed[4]));
  });
  // 24 bytes: the header (family 2, IPv4) and then the packet's first byte.
  EXPECT_EQ(got.written, "24 2 69");
}

// A runner that writes each command it is given, one per line, into a pipe:
// the parent sees what the handler's restore ran even though the child dies.
class pipe_runner final : public varnik::command_runner {
public:
  explicit pipe_runner(int fd) : fd_(fd) {}
  using varnik::command_runner::exec;
  bool run(const argv_t& argv) override
  {
    write_text(fd_, join(argv));
    return true;
  }
  bool exec(const argv_t& argv, std::string& output) override
  {
    write_text(fd_, join(argv));
    output.clear();
    return true;
  }

private:
  static std::string join(const argv_t& argv)
  {
    std::string line;
    for (const std::string& word : argv)
      line += (line.empty() ? "" : " ") + word;
    return line + "\n";
  }
  int fd_;
};

struct signal_case {
  const char* name;
  int signal_number;
  bool crash;
};

class signal_handling : public ::testing::TestWithParam<signal_case> {};

// Each signal in a child that made its device through a macOS layer over the
// pipe runner (so nothing on this machine changes), with a default service
// and a server address known, as after TunnelOn.
TEST_P(signal_handling, restores_the_host_then_ends_the_process)
{
  const signal_case& c = GetParam();
  const child_result got = in_child([&c](int fd) {
    static pipe_runner runner(fd);
    platform::set_host(std::make_unique<platform::host_net_macos>(varnik::env::nics(), runner,
                                                                  [](std::string& name) {
                                                                    name = "utun7";
                                                                    return dup(2);
                                                                  }));
    bool first = true;
    varnik::env::nics().record("Ethernet", "en0", "192.168.1.1", "", first);
    configure::option("HiveIP", "198.18.0.1");
    if (varnik::capi::_tunnel_create() <= 0)
      _exit(6);
    // The crash is on purpose: no core file for it.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    write_text(fd, "-- signal\n");
    if (c.signal_number == SIGSEGV) {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    } else if (c.signal_number == SIGABRT) {
      std::abort();
    } else {
      kill(getpid(), c.signal_number);
    }
    // The restoring thread ends the process; a child still here after a
    // few seconds has not been ended by its signal.
    sleep(10);
    _exit(7);
  });
  const std::string after = got.written.substr(got.written.find("-- signal\n") + 10);
  EXPECT_NE(after.find("/sbin/route delete -net 0.0.0.0/1 100.64.164.1\n"), std::string::npos)
      << after;
  EXPECT_NE(after.find("/sbin/route delete -host 198.18.0.1\n"), std::string::npos) << after;
  EXPECT_NE(after.find("/usr/sbin/networksetup -setv6automatic Ethernet\n"), std::string::npos)
      << after;
  if (c.crash) {
    ASSERT_TRUE(WIFSIGNALED(got.status)) << "status " << got.status;
    EXPECT_EQ(WTERMSIG(got.status), c.signal_number);
  } else {
    ASSERT_TRUE(WIFEXITED(got.status)) << "status " << got.status;
    EXPECT_EQ(WEXITSTATUS(got.status), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(all, signal_handling,
                         ::testing::Values(signal_case{"hang_up", SIGHUP, false},
                                           signal_case{"interrupt", SIGINT, false},
                                           signal_case{"quit", SIGQUIT, false},
                                           signal_case{"terminate", SIGTERM, false},
                                           signal_case{"abort", SIGABRT, true},
                                           signal_case{"segmentation_fault", SIGSEGV, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
