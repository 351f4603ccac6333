// The TCP flow relay end to end, in a namespace pair of its own
// (testing/netns/netns-pair): in the client namespace this process makes a
// TUN device routed to the targets (203.0.113.0/24), loads libcore.so as a
// host does, runs it in direct mode (tunnel mode 0) and pumps the device's
// packets into TunnelInputAsync and the engine's packets back into the
// device; hive and the web targets (socat) run in the server namespace. The
// targets exist only there, so every answer came through the tunnel.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

const std::string pair_name = "rl" + std::to_string(getpid() % 100000000);
const std::string dir = "/tmp/core-relay-e2e-" + std::to_string(getpid());
constexpr const char* hive_port = "4433";
constexpr size_t big_size = size_t{100} << 20;
constexpr size_t limited_size = size_t{16} << 20;

int run(const std::string& command)
{
  return std::system(command.c_str());
}

std::string output_of(const std::string& command)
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

std::string server(const std::string& command)
{
  return std::string(NETNS_PAIR) + " s " + pair_name + " " + command;
}

// A response file: a fixed HTTP head, then `size` random bytes.
std::string response_file(const std::string& name, size_t size)
{
  const std::string file = dir + "/" + name + ".http";
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  return run("printf '" + head + "' > " + file + " && head -c " + std::to_string(size) +
             " /dev/urandom >> " + file) == 0
             ? file
             : "";
}

// A socat web target in the server namespace answering every connection to
// `listen` with the response file. It reads the request away, so that its
// close is a FIN: a close with unread bytes would be a reset, which may
// throw away the response's tail before the peer has read it.
std::string web_target(const std::string& listen, const std::string& file)
{
  return server("socat TCP-LISTEN:" + listen + ",reuseaddr,fork 'SYSTEM:cat >/dev/null & exec cat " +
                file + "'");
}

// The checksum of a file's last `size` bytes (a response's body).
std::string body_checksum(const std::string& file, size_t size)
{
  return output_of("tail -c " + std::to_string(size) + " " + file + " | sha256sum");
}

// The engine as libcore.so exports it.
struct engine_api {
  int (*init)(const char*, const char*, const char*, const char*, const char*);
  void (*option)(const char*, const char*);
  void (*input)(const void*, int);
  void (*input_complete)();
  int (*direct_loop)(void (*)(const void*, int));
};

engine_api api{};
int tun_fd = -1;

void to_device(const void* packet, int length)
{
  if (write(tun_fd, packet, static_cast<size_t>(length)) < 0) {
    // A full device queue drops the packet, as a link would.
  }
}

// The host's side of direct mode: every batch the device has ready goes in
// with one TunnelInputAsyncComplete.
void pump_device()
{
  char packet[65536];
  for (;;) {
    pollfd p{tun_fd, POLLIN, 0};
    if (poll(&p, 1, -1) != 1)
      continue;
    int batch = 0;
    ssize_t n;
    while (batch < 64 && (n = read(tun_fd, packet, sizeof packet)) > 0) {
      api.input(packet, static_cast<int>(n));
      ++batch;
    }
    if (batch > 0)
      api.input_complete();
  }
}

// The whole set-up, once per process; the engine's loop thread cannot be
// stopped, so the process ends with _exit after the tests (see main).
class relay_world : public ::testing::Environment {
public:
  void SetUp() override
  {
    if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0 ||
        run("command -v socat >/dev/null && command -v curl >/dev/null") != 0) {
      skipped = true;
      return;
    }
    ASSERT_EQ(run(std::string(NETNS_PAIR) + " up " + pair_name), 0);
    up = true;
    ASSERT_EQ(run("mkdir -p " + dir + " && " + MAKE_CERTS + " " + dir +
                  "/pki hive.test 198.18.0.1 >/dev/null 2>&1"), 0);
    big = response_file("big", big_size);
    const std::string limited = response_file("limited", limited_size);
    const std::string small = response_file("small", 2);
    ASSERT_FALSE(big.empty() || limited.empty() || small.empty());
    start(server(std::string(HIVE_PROGRAM) + " --name hive.test --cert " + dir + "/pki/server.crt --key " +
                 dir + "/pki/server.key --listen 198.18.0.1:" + hive_port + " --log " + dir + "/hive.jsonl --ready-file " + dir +
                 "/ready"));
    start(web_target("8080,bind=203.0.113.1", big));
    start(web_target("8081", small));
    start(web_target("8082", small));
    start(web_target("8083,bind=203.0.113.1", limited));
    for (int i = 0; i < 100 && access((dir + "/ready").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(access((dir + "/ready").c_str(), F_OK), 0) << "hive did not start";

    enter_client_namespace();
    make_device();
    start_engine();
    ready = !::testing::Test::HasFatalFailure();
  }

  void TearDown() override
  {
    if (!up)
      return;
    // hive's log says how each stream ended, when a run needs explaining.
    if (getenv("RELAY_E2E_SHOW_HIVE_LOG"))
      run("head -c 3000 " + dir + "/hive.jsonl >&2");
    run("kill $(cat " + dir + "/pids) 2>/dev/null");
    run(std::string(NETNS_PAIR) + " down " + pair_name);
    run("rm -rf " + dir);
  }

  bool skipped = false;
  bool ready = false;
  std::string big;

private:
  void start(const std::string& command)
  {
    ASSERT_EQ(run(command + " >/dev/null 2>&1 & echo $! >> " + dir + "/pids"), 0);
  }

  // From here on every thread this process makes, and every command it
  // runs, lives in the client namespace.
  void enter_client_namespace()
  {
    const int ns = open(("/run/netns/" + pair_name + "-c").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ns, 0);
    ASSERT_EQ(setns(ns, CLONE_NEWNET), 0) << std::strerror(errno);
    close(ns);
  }

  void make_device()
  {
    tun_fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ASSERT_GE(tun_fd, 0);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "rlt%d", IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(tun_fd, TUNSETIFF, &request), 0) << std::strerror(errno);
    fcntl(tun_fd, F_SETFL, O_NONBLOCK);
    const std::string name = request.ifr_name;
    ASSERT_EQ(run("ip addr add 10.77.0.2/24 dev " + name + " && ip link set " + name +
                  " up && ip route add 203.0.113.0/24 dev " + name),
              0);
  }

  void start_engine()
  {
    setenv("SSL_CERT_FILE", (dir + "/pki/ca.crt").c_str(), 1);
    void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(core, nullptr) << dlerror();
    api.init = reinterpret_cast<decltype(api.init)>(dlsym(core, "TunnelInit"));
    api.option = reinterpret_cast<decltype(api.option)>(dlsym(core, "TunnelOption"));
    api.input = reinterpret_cast<decltype(api.input)>(dlsym(core, "TunnelInputAsync"));
    api.input_complete =
        reinterpret_cast<decltype(api.input_complete)>(dlsym(core, "TunnelInputAsyncComplete"));
    api.direct_loop = reinterpret_cast<decltype(api.direct_loop)>(dlsym(core, "TunnelDirectLoop"));
    ASSERT_TRUE(api.init && api.option && api.input && api.input_complete && api.direct_loop);
    api.init("brask", "e2e", "brask", "linux", "12");
    api.option("Hive", "hive.test");
    api.option("HiveIP", "198.18.0.1");
    api.option("HivePort", hive_port);
    api.option("LinkupLimit", "0");
    api.option("LinkdownLimit", "0");
    std::thread([] { api.direct_loop(&to_device); }).detach();
    std::thread(pump_device).detach();
  }

  bool up = false;
};

relay_world* world = nullptr;

class relay_e2e : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (world->skipped)
      GTEST_SKIP() << "needs root, /dev/net/tun, socat and curl";
    ASSERT_TRUE(world->ready) << "the namespaces, hive, the targets or the engine did not come up";
  }
  // curl's exit status, with what it wrote to standard output in `out`.
  static int curl(const std::string& args, std::string& out)
  {
    const std::string file = dir + "/curl.out";
    const int status = run("curl -s --max-time 60 -o /dev/null -w '%{http_code} %{speed_download}' " + args +
                           " > " + file);
    std::ifstream in(file);
    std::getline(in, out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// A large download through the tunnel arrives intact; its request left the
// program before the tunnel to hive was up.
TEST_F(relay_e2e, hundred_mebibytes_through_hive_arrive_intact)
{
  const std::string got = dir + "/got";
  const auto start = clock_type::now();
  ASSERT_EQ(run("curl -s --max-time 120 -o " + got + " http://203.0.113.1:8080/"), 0);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  std::printf("[ relay    ] 100 MiB in %.2f s (%.1f MiB/s)\n", seconds, 100 / seconds);
  EXPECT_EQ(output_of("sha256sum < " + got), body_checksum(world->big, big_size));
  run("rm -f " + got);
}

// 300 destinations (150 addresses, two ports each): every one answers.
TEST_F(relay_e2e, three_hundred_destinations_all_answer)
{
  // Twenty at a time; each line of the output is one destination's status.
  const std::string list = dir + "/destinations";
  run("for h in $(seq 1 150); do for p in 8081 8082; do echo 203.0.113.$h:$p; done; done > " + list);
  const std::string codes = output_of(
      "xargs -P 20 -I{} curl -s --max-time 30 -o /dev/null -w '%{http_code}\\n' http://{}/ < " + list);
  int answered = 0;
  for (size_t at = 0; (at = codes.find("200\n", at)) != std::string::npos; at += 4)
    ++answered;
  EXPECT_EQ(answered, 300);
}

// With the tunnel server unreachable the program's connection is closed at
// once (not left to time out); new flows work again once it is back.
TEST_F(relay_e2e, unreachable_tunnel_server_closes_the_connection)
{
  api.option("HivePort", "4434");
  std::string out;
  const auto start = clock_type::now();
  const int status = curl("--max-time 20 http://203.0.113.1:8081/", out);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  api.option("HivePort", hive_port);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 28) << "curl timed out instead of seeing its connection closed";
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(curl("http://203.0.113.1:8081/", out), 0);
}

// The download limit holds the rate near its value (a generous bound; the
// exact rate is reported).
TEST_F(relay_e2e, download_limit_holds_the_rate)
{
  constexpr double limit = 4 << 20;  // bytes per second
  api.option("LinkdownLimit", "4096");
  std::string out;
  const int status = curl("http://203.0.113.1:8083/", out);
  api.option("LinkdownLimit", "0");
  ASSERT_EQ(status, 0);
  const double rate = std::stod(out.substr(out.find(' ') + 1));
  std::printf("[ relay    ] limit 4 MiB/s: measured %.2f MiB/s\n", rate / (1 << 20));
  EXPECT_LT(rate, 2 * limit);
  EXPECT_GT(rate, limit / 4);
}

}  // namespace

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  world = new relay_world;
  ::testing::AddGlobalTestEnvironment(world);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  // The engine's loop and the pump run on detached threads that never end.
  _exit(result);
}
