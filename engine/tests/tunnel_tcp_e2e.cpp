// The TCP flow relay end to end, in a namespace pair of its own
// (testing/netns/netns-pair): in the client namespace this process makes a
// TUN device routed to the targets (203.0.113.0/24), loads libcore.so as a
// host does, runs it in direct mode (tunnel mode 0) and pumps the device's
// packets into TunnelInputAsync and the engine's packets back into the
// device; hive and the web targets (socat) run in the server namespace. The
// targets exist only there, so every answer came through the tunnel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <random>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "direct_host.h"

namespace {

using clock_type = std::chrono::steady_clock;
using direct_host::api;
using direct_host::output_of;
using direct_host::run;

constexpr size_t big_size = size_t{100} << 20;
constexpr size_t limited_size = size_t{16} << 20;

direct_host::host world_host("rl");
const std::string& dir = world_host.dir;

// A response file: a fixed HTTP head, then `size` random bytes.
std::string response_file(const std::string& name, size_t size)
{
  const std::string file = dir + "/" + name + ".http";
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  return run("printf '" + head + "' > " + file + " && head -c " + std::to_string(size) +
             " /dev/urandom >> " + file) == 0
             ? file
             : "";
}

std::string read_all(const std::string& file)
{
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The checksum of a file's last `size` bytes (a response's body).
std::string body_checksum(const std::string& file, size_t size)
{
  return output_of("tail -c " + std::to_string(size) + " " + file + " | sha256sum");
}

// The whole set-up, once per process; the engine's loop thread cannot be
// stopped, so the process ends with _exit after the tests (see main).
class relay_world : public ::testing::Environment {
public:
  void SetUp() override
  {
    if (!direct_host::host::possible("socat curl")) {
      skipped = true;
      return;
    }
    const std::string failed = world_host.up();
    ASSERT_EQ(failed, "");
    big = response_file("big", big_size);
    const std::string limited = response_file("limited", limited_size);
    const std::string small = response_file("small", 2);
    ASSERT_FALSE(big.empty() || limited.empty() || small.empty());
    ASSERT_TRUE(world_host.start(world_host.web_target("8080,bind=203.0.113.1", big)));
    ASSERT_TRUE(world_host.start(world_host.web_target("8081", small)));
    ASSERT_TRUE(world_host.start(world_host.web_target("8082", small)));
    ASSERT_TRUE(world_host.start(world_host.web_target("8083,bind=203.0.113.1", limited)));
    for (const char* port : {"8080", "8081", "8082", "8083"})
      ASSERT_TRUE(world_host.server_listens(port)) << "no web target on port " << port;
    ASSERT_EQ(world_host.connect(), "");
    ready = true;
  }
  void TearDown() override { world_host.down(); }

  bool skipped = false;
  bool ready = false;
  std::string big;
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
  // Starts a target on 203.0.113.1:`port` that writes what it receives to
  // `file`; whether it listens.
  static bool start_file_sink(const std::string& port, const std::string& file)
  {
    run("rm -f " + file);
    return world_host.start(world_host.server("socat -u TCP-LISTEN:" + port +
                                              ",bind=203.0.113.1,reuseaddr OPEN:" + file +
                                              ",creat,trunc")) &&
           world_host.server_listens(port);
  }
  // A socket connected to 203.0.113.1:`port` whose sends give up after
  // `seconds`, or -1. The engine's stack answers the connect itself.
  static int connect_target(uint16_t port, int seconds)
  {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    inet_pton(AF_INET, "203.0.113.1", &target.sin_addr);
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
      return fd;
    close(fd);
    return -1;
  }
  // Waits up to 30 s until `file` holds `size` bytes.
  static void wait_for_size(const std::string& file, size_t size)
  {
    const std::string text = std::to_string(size) + "\n";
    for (int i = 0; i < 600 && output_of("stat -c %s " + file + " 2>/dev/null") != text; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // curl's exit status, with what it wrote to standard output in `out`.
  static int curl(const std::string& args, std::string& out)
  {
    const std::string file = dir + "/curl.out";
    const int status =
        run("curl -s --max-time 60 -o /dev/null -w '%{http_code} %{speed_download}' " + args +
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
  run("for h in $(seq 1 150); do for p in 8081 8082; do echo 203.0.113.$h:$p; done; done > " +
      list);
  const std::string codes = output_of(
      "xargs -P 20 -I{} curl -s --max-time 30 -o /dev/null -w '%{http_code} %{exitcode} %{url}\\n' "
      "http://{}/ < " +
      list);
  int answered = 0;
  std::string failed;
  for (size_t at = 0, end; (end = codes.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = codes.substr(at, end - at);
    if (line.rfind("200 0 ", 0) == 0)
      ++answered;
    else
      failed += line + "\n";
  }
  EXPECT_EQ(answered, 300) << "status, curl exit code, destination:\n"
                           << failed << "how hive's streams ended:\n"
                           << output_of("grep -o '\"reason\":\"[^\"]*\"' " + dir +
                                        "/hive.jsonl | sort | uniq -c");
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
  api.option("HivePort", direct_host::host::hive_port);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 28) << "curl timed out instead of seeing its connection closed";
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(curl("http://203.0.113.1:8081/", out), 0);
}

// Bytes the program sends while hive has not even finished the TLS handshake
// (it is stalled) wait in the relay and reach the target, whole and in
// order, once hive goes on.
TEST_F(relay_e2e, bytes_sent_before_the_tunnel_is_up_reach_the_target)
{
  const std::string got = dir + "/early.got";
  ASSERT_TRUE(start_file_sink("8084", got));
  std::string sent(96 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>(i * 7 + i / 251);

  ASSERT_EQ(world_host.hive_command("stall on"), "ok");
  // The engine's stack answers the connect itself; hive has not spoken yet.
  const int fd = connect_target(8084, 10);
  ASSERT_GE(fd, 0);
  // The connection stays open until the target has everything: this case is
  // about the bytes that wait for the tunnel, not about a program's early end.
  ASSERT_EQ(send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
  // Every byte has been taken by the engine (acknowledged) before hive goes on.
  int unacknowledged = -1;
  for (int i = 0; i < 200 && (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(unacknowledged, 0);
  EXPECT_EQ(output_of("stat -c %s " + got + " 2>/dev/null"), "")
      << "the target connected while hive stalled";
  ASSERT_EQ(world_host.hive_command("stall off"), "ok");

  wait_for_size(got, sent.size());
  close(fd);
  EXPECT_TRUE(read_all(got) == sent)
      << "the target got " << output_of("stat -c %s " + got) << "hive's last events:\n"
      << output_of("tail -4 " + dir + "/hive.jsonl");
}

// A large upload at full speed arrives whole and in order. The device lets
// the kernel hand the engine many segments in one packet, with the transport
// checksum unfinished: the stack takes such packets as they come.
TEST_F(relay_e2e, large_upload_at_full_speed_arrives_intact)
{
  const std::string got = dir + "/upload.got";
  ASSERT_TRUE(start_file_sink("8085", got));
  std::string sent(size_t{48} << 20, '\0');
  std::mt19937_64 random(7);
  for (size_t i = 0; i + 8 <= sent.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(&sent[i], &word, sizeof word);
  }
  const int fd = connect_target(8085, 30);
  ASSERT_GE(fd, 0);
  size_t at = 0;
  for (ssize_t n;
       at < sent.size() && (n = send(fd, sent.data() + at, sent.size() - at, MSG_NOSIGNAL)) > 0;)
    at += static_cast<size_t>(n);
  ASSERT_EQ(at, sent.size());
  // The relay ends both directions at the program's FIN, so the connection
  // stays open until the target holds every byte.
  wait_for_size(got, sent.size());
  close(fd);
  EXPECT_TRUE(read_all(got) == sent) << "the target got " << output_of("stat -c %s " + got);
  run("rm -f " + got);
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
