// The device run mode end to end, in a namespace pair of its own
// (testing/netns/netns-pair). In the server namespace run hive, a resolver
// (dnsmasq, on the server's loopback: no client can ask it directly) and a
// web target on 203.0.113.1, which a policy rule makes unreachable straight
// from the client: only hive, on the server itself, reaches it. A second web
// target and a UDP echo on 198.51.100.1 are reachable straight from the
// client, for the flows that the engine sends direct. In the client
// namespace, which has a default route through the server, core_device_host
// drives libcore.so as the privileged helper does (TunnelInit, options,
// TunnelNewLoopWithoutStatus, TunnelOn). It runs in a mount namespace whose
// /etc is an overlay, with the test's own file in the place of resolv.conf,
// so the engine's real DNS handling works on that file and nothing of the
// machine's /etc changes. The engine's state folder (its host journal) is a
// folder of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "direct_host.h"

namespace {

using direct_host::output_of;
using direct_host::run;

direct_host::host world_host("dm");
const std::string& dir = world_host.dir;
const std::string& pair = world_host.pair;

// The user's own resolver settings, which TunnelOff must give back.
constexpr const char* user_resolv_conf =
    "# the user's settings\nnameserver 198.18.0.1\noptions edns0\n";
constexpr const char* target_body = "behind the tunnel";
constexpr const char* direct_body = "beside the tunnel";
// The direct targets' address and the name the resolver gives it, which the
// tests' domain rule does not select.
constexpr const char* direct_ip = "198.51.100.1";
constexpr const char* direct_name = "direct.test";
// How long the direct packet session waits before it connects again.
constexpr int tunnel_recovery_delay_ms = 2000;

std::string client(const std::string& command)
{
  return std::string(NETNS_PAIR) + " c " + pair + " " + command;
}

std::string read_file(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Everything the tunnel switches change in the client namespace: both route
// tables, IPv6 of the default interface, and resolv.conf.
std::string host_snapshot()
{
  return output_of(client(
             "sh -c 'ip route; echo --; ip -6 route; echo --; cat /proc/sys/net/ipv6/conf/v" +
             pair + "-c/disable_ipv6'")) +
         "--\n" + read_file(dir + "/resolv.conf");
}

// The snapshot without the lines of the tunnel device's own routes, which
// the kernel keeps while the device exists (the engine process still runs).
std::string without_device(const std::string& snapshot, const std::string& device)
{
  std::istringstream in(snapshot);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (device.empty() || line.find("dev " + device + " ") == std::string::npos)
      kept += line + "\n";
  return kept;
}

class world_setup : public ::testing::Environment {
public:
  void SetUp() override
  {
    if (!direct_host::host::possible("socat curl dig dnsmasq unshare ping")) {
      skipped = true;
      return;
    }
    ASSERT_EQ(world_host.up("--resolver 127.0.0.1:5300"), "");
    std::ofstream(dir + "/resolv.conf") << user_resolv_conf;
    ASSERT_TRUE(world_host.start(world_host.server(
        "dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts "
        "--bind-interfaces "
        "--listen-address=127.0.0.1 --port=5300 --user=root --address=/target.test/203.0.113.1 "
        "--address=/" +
        std::string(direct_name) + "/" + direct_ip)));
    ASSERT_TRUE(start_web_target("203.0.113.1", "8080", target_body));
    ASSERT_EQ(run(world_host.server("ip addr add " + std::string(direct_ip) + "/32 dev lo")), 0);
    ASSERT_TRUE(start_web_target(direct_ip, "8081", direct_body));
    ASSERT_TRUE(world_host.start(
        // Each peer gets a child of its own, which ends after 10 s of silence
        // rather than outliving the test.
        world_host.server("socat -T 10 UDP4-LISTEN:7007,bind=" + std::string(direct_ip) +
                          ",reuseaddr,fork PIPE")));
    // Local delivery to the targets is refused for packets that come in on
    // the veth: the local table moves behind a rule that refuses them.
    const std::string veth = "v" + pair + "-s";
    ASSERT_EQ(
        run(world_host.server("sh -c 'ip rule add pref 10 iif " + veth +
                              " to 203.0.113.0/24 prohibit && ip rule add pref 100 lookup local && "
                              "ip rule del pref 0'")),
        0);
    ASSERT_EQ(run(client("ip route add default via 198.18.0.1")), 0);
    ASSERT_EQ(run("mkdir -p " + dir + "/overlay"), 0);
    setenv("CORE_STATE_DIR", (dir + "/state").c_str(), 1);
    ready = true;
  }
  void TearDown() override { world_host.down(); }

  // A web server in the server namespace on `ip` and `port` that answers
  // every request with `body`; whether it listens.
  static bool start_web_target(const std::string& ip, const std::string& port,
                               const std::string& body)
  {
    const std::string response = dir + "/target-" + port + ".http";
    std::ofstream(response) << "HTTP/1.0 200 OK\r\nContent-Length: " << body.size() << "\r\n\r\n"
                            << body;
    return world_host.start(world_host.web_target(port + ",bind=" + ip, response)) &&
           world_host.server_listens(port);
  }

  bool skipped = false;
  bool ready = false;
};

world_setup* world = nullptr;

// One core_device_host in the client namespace, in its own mount namespace.
class engine_process {
public:
  // Starts it with the options (KEY=VALUE) and waits for its "on".
  bool start(const std::vector<std::string>& options)
  {
    return launch(options) && next_line() == "on";
  }

  // Starts it with the options and returns its first line: "on", or "" when
  // it ended before (a test stop of the engine).
  std::string start_and_read(const std::vector<std::string>& options)
  {
    return launch(options) ? next_line() : "launch failed";
  }

  // Runs a host that only calls TunnelInit, to its end; whether it printed
  // "init" and ended with 0.
  bool init_only()
  {
    if (!launch({"--init-only"}) || next_line() != "init")
      return false;
    const int status = wait_end();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The wait status once it has ended (-1 when it still runs after 30 s).
  int wait_status() { return wait_end(); }

  // The engine host's resident memory in kB (VmRSS), 0 when unknown.
  long resident_kb() const
  {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0)
        return std::atol(line.c_str() + 6);
    return 0;
  }

private:
  bool launch(const std::vector<std::string>& options)
  {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return false;
    const std::string ov = dir + "/overlay";
    const std::string set_up = "mount -t tmpfs none " + ov + " && mkdir " + ov + "/upper " + ov +
                               "/work && mount -t overlay overlay -o lowerdir=/etc,upperdir=" + ov +
                               "/upper,workdir=" + ov + "/work /etc && mount --bind " + dir +
                               "/resolv.conf /etc/resolv.conf && exec \"$0\" \"$@\"";
    std::vector<std::string> words{
        NETNS_PAIR, "c",  pair, "unshare", "-m",        "--propagation",
        "private",  "sh", "-c", set_up,    DEVICE_HOST, CORE_LIBRARY_PATH};
    words.insert(words.end(), options.begin(), options.end());
    setenv("SSL_CERT_FILE", (dir + "/pki/ca.crt").c_str(), 1);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (std::string& word : words)
        argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    return pid_ > 0;
  }

public:
  // Sends one command and returns the answer line ("" after 30 s or at the
  // end of the output).
  std::string command(const std::string& line)
  {
    const std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) < 0)
      return "";
    return next_line();
  }

  // Sends a signal and returns the wait status (-1 when it did not end
  // within 30 s; it is killed then).
  int signal_and_wait(int signal_number)
  {
    kill(pid_, signal_number);
    return wait_end();
  }

  // Closes its input (it ends with 0) and returns the wait status.
  int finish()
  {
    close(to_);
    to_ = -1;
    return wait_end();
  }

  ~engine_process()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0)
      close(to_);
    if (from_ >= 0)
      close(from_);
  }

private:
  std::string next_line()
  {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 200) != 1)
        continue;
      char c;
      if (read(from_, &c, 1) != 1)
        return "";
      if (c == '\n')
        return line;
      line += c;
    }
    return "";
  }

  int wait_end()
  {
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

class device_mode_e2e : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (world->skipped)
      GTEST_SKIP() << "needs root, /dev/net/tun, socat, curl, dig, dnsmasq, unshare and ping";
    ASSERT_TRUE(world->ready) << "the namespaces, hive, the resolver or the target did not come up";
    before = host_snapshot();
    log_start = read_file(dir + "/hive.jsonl").size();
  }

  // The engine's options: hive in the server namespace.
  static std::vector<std::string> options(std::vector<std::string> more = {})
  {
    std::vector<std::string> all{"Hive=hive.test", "HiveIP=198.18.0.1",
                                 std::string("HivePort=") + direct_host::host::hive_port};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  // What hive logged since this test began.
  std::string hive_log() const { return read_file(dir + "/hive.jsonl").substr(log_start); }

  // The tunnel device's name in the client namespace, "" when there is none.
  static std::string device_name()
  {
    std::string name =
        output_of(client("sh -c \"ip -o link show type tun | cut -d: -f2 | tr -d ' '\""));
    while (!name.empty() && name.back() == '\n')
      name.pop_back();
    return name;
  }

  // The target's answer; `seconds` bounds the wait, short where no answer
  // is the expected outcome.
  static std::string curl_target(int seconds = 20)
  {
    return output_of(
        client("curl -s --max-time " + std::to_string(seconds) + " http://203.0.113.1:8080/"));
  }

  // The direct web target's answer, fetched by its name at `ip`.
  static std::string curl_direct(const std::string& ip, int seconds = 20)
  {
    const std::string name = direct_name;
    return output_of(client("curl -s --max-time " + std::to_string(seconds) + " --resolve " + name +
                            ":8081:" + ip + " http://" + name + ":8081/"));
  }

  // What the UDP echo sends back for one datagram (socat waits 3 s for it).
  static std::string udp_echo()
  {
    return output_of(
        client("sh -c 'echo ping | socat -t 3 - UDP4:" + std::string(direct_ip) + ":7007'"));
  }

  // Whether `ping -c 3` to the target is answered three times out of three,
  // tried up to `attempts` times: the direct session connects (and
  // reconnects) on the engine's loop after the call that starts it returns.
  static bool ping_target(int attempts)
  {
    for (int i = 0; i < attempts; ++i) {
      const std::string out = output_of(client("ping -n -c 3 -i 0.2 -W 1 203.0.113.1"));
      if (out.find("3 received") != std::string::npos &&
          out.find("from 203.0.113.1") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  // How many events (lines) of hive's log since this test began hold every
  // one of `texts`.
  size_t hive_events(const std::vector<std::string>& texts) const
  {
    std::istringstream log(hive_log());
    size_t count = 0;
    for (std::string line; std::getline(log, line);) {
      bool all = true;
      for (const std::string& text : texts)
        all = all && line.find(text) != std::string::npos;
      count += all ? 1 : 0;
    }
    return count;
  }

  // Streams hive opened for the direct packet session, and how many of them
  // have ended.
  size_t packet_streams() const
  {
    return hive_events({"\"event\":\"stream\",", "\"path\":\"/api/tunnel/data\""});
  }
  size_t packet_stream_ends() const
  {
    return hive_events({"\"event\":\"stream_end\",", "\"path\":\"/api/tunnel/data\""});
  }

  // The device, its routes and the tunnel's DNS server are in place.
  void expect_tunnel_on(const std::string& device)
  {
    ASSERT_FALSE(device.empty());
    const std::string addresses = output_of(client("ip -o addr show dev " + device));
    EXPECT_NE(addresses.find("inet 100.64.164.2 peer 100.64.164.1/32"), std::string::npos)
        << addresses;
    EXPECT_NE(addresses.find("inet6 2000::10:10:10:2 peer 2000::10:10:10:1/128"), std::string::npos)
        << addresses;
    const std::string link = output_of(client("ip link show dev " + device));
    EXPECT_NE(link.find("mtu 1500"), std::string::npos) << link;
    EXPECT_NE(link.find(",UP"), std::string::npos) << link;
    const std::string routes = output_of(client("ip route"));
    for (const std::string& route :
         {"0.0.0.0/1 via 100.64.164.1 dev " + device, "128.0.0.0/1 via 100.64.164.1 dev " + device,
          "198.18.0.1 via 198.18.0.1 dev v" + pair + "-c"})
      EXPECT_NE(routes.find(route), std::string::npos) << route << " missing from\n" << routes;
    const std::string routes6 = output_of(client("ip -6 route"));
    for (const std::string& route :
         {"::/1 via 2000::10:10:10:1 dev " + device, "8000::/1 via 2000::10:10:10:1 dev " + device})
      EXPECT_NE(routes6.find(route), std::string::npos) << route << " missing from\n" << routes6;
    const std::string resolv_conf = read_file(dir + "/resolv.conf");
    EXPECT_NE(resolv_conf.find("nameserver 100.64.164.3\n"), std::string::npos) << resolv_conf;
  }

  std::string before;
  size_t log_start = 0;
};

// Without the tunnel the target cannot be reached; with it, TCP reaches it
// through hive and DNS is answered on hive's scrambled path; TunnelOff gives
// back every route, IPv6 and resolv.conf.
TEST_F(device_mode_e2e, tunnel_on_carries_traffic_and_tunnel_off_restores_the_host)
{
  ASSERT_EQ(curl_target(3), "") << "the target must be reachable only through the tunnel";
  engine_process engine;
  ASSERT_TRUE(engine.start(options({"ForceRouting=on"})));
  const std::string device = device_name();
  expect_tunnel_on(device);

  EXPECT_EQ(curl_target(), target_body);
  EXPECT_NE(hive_log().find("203.0.113.1:8080"), std::string::npos)
      << "the flow did not go through hive";
  EXPECT_EQ(output_of(client("dig +short +time=5 +tries=2 @100.64.164.3 target.test")),
            "203.0.113.1\n");
  const std::string log = hive_log();
  EXPECT_NE(log.find("dns_attach"), std::string::npos) << log;
  EXPECT_NE(log.find("dns_query"), std::string::npos) << log;

  ASSERT_EQ(engine.command("off"), "off");
  EXPECT_EQ(without_device(host_snapshot(), device), before);
  EXPECT_EQ(curl_target(3), "");
  ASSERT_EQ(engine.finish(), 0);
  EXPECT_EQ(host_snapshot(), before);
  EXPECT_NE(hive_log().find("dns_detach"), std::string::npos);
}

// A large upload at full speed through the engine's own device arrives
// whole: the device hands the stack many segments in one packet, with the
// transport checksum unfinished.
TEST_F(device_mode_e2e, large_upload_through_the_device_arrives_intact)
{
  const std::string sent = dir + "/upload.sent", got = dir + "/upload.got";
  ASSERT_EQ(run("head -c 50331648 /dev/urandom > " + sent + " && rm -f " + got), 0);
  ASSERT_TRUE(world_host.start(world_host.server(
      "socat -u TCP-LISTEN:8090,bind=203.0.113.1,reuseaddr OPEN:" + got + ",creat,trunc")));
  ASSERT_TRUE(world_host.server_listens("8090"));
  engine_process engine;
  ASSERT_TRUE(engine.start(options({"ForceRouting=on", "LinkupLimit=0"})));
  ASSERT_EQ(run(client("socat -u OPEN:" + sent + " TCP:203.0.113.1:8090")), 0);
  // The relay ends the flow at the program's end of stream and hands on
  // what it holds; the target has it all once its file is complete.
  for (int i = 0; i < 600 && output_of("stat -c %s " + got + " 2>/dev/null") != "50331648\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(output_of("sha256sum < " + got), output_of("sha256sum < " + sent));
  ASSERT_EQ(engine.command("off"), "off");
  ASSERT_EQ(engine.finish(), 0);
  run("rm -f " + sent + " " + got);
}

// TunnelOn twice, then TunnelOff: the user's resolv.conf comes back, not the
// tunnel's.
TEST_F(device_mode_e2e, tunnel_on_twice_still_restores_the_users_dns)
{
  engine_process engine;
  ASSERT_TRUE(engine.start(options()));
  ASSERT_EQ(engine.command("on"), "on");
  expect_tunnel_on(device_name());
  ASSERT_EQ(engine.command("off"), "off");
  EXPECT_EQ(read_file(dir + "/resolv.conf"), user_resolv_conf);
  ASSERT_EQ(engine.finish(), 0);
  EXPECT_EQ(host_snapshot(), before);
}

// SIGTERM to the engine's process: the handler turns the tunnel off, and
// the process ends with status 0.
TEST_F(device_mode_e2e, sigterm_restores_the_host_and_exits_0)
{
  engine_process engine;
  ASSERT_TRUE(engine.start(options()));
  expect_tunnel_on(device_name());
  const int status = engine.signal_and_wait(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(host_snapshot(), before);
}

// With ForceRouting off a name that the domain rule selects is resolved on
// the fast path, the answer teaches the engine its address, and a new TCP
// flow to that address goes through hive.
TEST_F(device_mode_e2e, force_routing_off_learns_the_rule_names_address_from_dns)
{
  engine_process engine;
  ASSERT_TRUE(
      engine.start(options({"ForceRouting=off", "DNSProtocol=udp", "DomainRules=target\\.test"})));
  EXPECT_EQ(output_of(client("dig +short +time=5 +tries=2 @100.64.164.3 target.test")),
            "203.0.113.1\n");
  EXPECT_EQ(curl_target(), target_body);
  EXPECT_NE(hive_log().find("203.0.113.1:8080"), std::string::npos)
      << "the flow did not go through hive";
  ASSERT_EQ(engine.command("off"), "off");
  ASSERT_EQ(engine.finish(), 0);
  EXPECT_EQ(host_snapshot(), before);
}

// With ForceRouting off a name that the domain rule does not select goes
// direct: the engine connects it over the client's own interface rather
// than back into the tunnel that its routes lead to, and hive sees no stream
// for it. A UDP flow (not DNS) goes direct the same way.
TEST_F(device_mode_e2e, force_routing_off_sends_other_names_direct_past_the_tunnel)
{
  ASSERT_EQ(curl_direct(direct_ip, 3), direct_body)
      << "the direct target must be reachable without the tunnel";
  ASSERT_EQ(udp_echo(), "ping\n") << "the UDP echo must be reachable without the tunnel";
  engine_process engine;
  ASSERT_TRUE(
      engine.start(options({"ForceRouting=off", "DNSProtocol=udp", "DomainRules=target\\.test"})));
  expect_tunnel_on(device_name());
  std::string ip =
      output_of(client("dig +short +time=5 +tries=2 @100.64.164.3 " + std::string(direct_name)));
  ASSERT_EQ(ip, std::string(direct_ip) + "\n");
  ip.pop_back();
  EXPECT_EQ(curl_direct(ip), direct_body);
  EXPECT_EQ(udp_echo(), "ping\n");
  const std::string log = hive_log();
  EXPECT_NE(log.find("dns_query"), std::string::npos) << log;
  EXPECT_EQ(log.find(direct_ip), std::string::npos) << "a direct flow went through hive:\n" << log;
  ASSERT_EQ(engine.command("off"), "off");
  ASSERT_EQ(engine.finish(), 0);
  EXPECT_EQ(host_snapshot(), before);
}

// In tunnel mode "direct_tls" the device's packets travel whole to hive's
// packet reflector, which answers ping. When hive goes away and comes back
// on the same port the session connects again after its 2,000 ms, and ping
// is answered again; after TunnelOff no new stream comes, even well past
// that delay, and the host is as before.
TEST_F(device_mode_e2e, direct_tls_session_reflects_ping_and_reconnects_after_a_hive_restart)
{
  ASSERT_FALSE(ping_target(1)) << "the target must answer only through the tunnel";
  engine_process engine;
  ASSERT_TRUE(engine.start(options({"TunnelMode=direct_tls"})));
  const std::string device = device_name();
  expect_tunnel_on(device);
  EXPECT_TRUE(ping_target(10)) << hive_log();
  ASSERT_EQ(packet_streams(), 1u) << hive_log();

  ASSERT_EQ(world_host.restart_hive(), "");
  // The old hive ended the session's stream as it stopped.
  EXPECT_EQ(packet_stream_ends(), 1u) << hive_log();
  EXPECT_TRUE(ping_target(15)) << "no answer after hive came back:\n" << hive_log();
  EXPECT_GE(packet_streams(), 2u) << hive_log();

  ASSERT_EQ(engine.command("off"), "off");
  const size_t streams = packet_streams();
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * tunnel_recovery_delay_ms));
  EXPECT_EQ(packet_streams(), streams) << "a stream came after TunnelOff:\n" << hive_log();
  // TunnelOff ended the session's last stream: the reflector saw the client
  // close it.
  EXPECT_EQ(packet_stream_ends(), streams) << hive_log();
  EXPECT_NE(hive_log().find("\"event\":\"reflector\""), std::string::npos) << hive_log();
  EXPECT_FALSE(ping_target(1));
  EXPECT_EQ(without_device(host_snapshot(), device), before);
  ASSERT_EQ(engine.finish(), 0);
  EXPECT_EQ(host_snapshot(), before);
}

// A figure, run by hand (bench/engine/hive_restart_download): hive stopped
// and started again 20 times, each time in the middle of a 32 MB download
// through the tunnel. Each time a new download must arrive whole, and the
// engine's memory must come back to its level before. Prints one line.
TEST_F(device_mode_e2e, DISABLED_hive_restarts_during_downloads)
{
  const std::string big(32 << 20, 'x');
  ASSERT_TRUE(world_setup::start_web_target("203.0.113.1", "8082", big));
  engine_process engine;
  ASSERT_TRUE(engine.start(options({"ForceRouting=on"})));
  const std::string file = dir + "/download";
  const auto download = [&](const std::string& rate, const std::string& to) {
    return client("curl -s --max-time 60 " + rate + " -o " + to + " http://203.0.113.1:8082/");
  };
  // One whole download first, so that the engine's buffers have grown.
  ASSERT_EQ(run(download("", file)), 0);
  const long before = engine.resident_kb();
  const std::string heap_before = engine.command("heap");
  int resumed = 0;
  const int restarts = 20;
  for (int i = 0; i < restarts; ++i) {
    const std::string cut = file + "-cut" + std::to_string(i);
    std::remove(file.c_str());
    ASSERT_TRUE(world_host.start(download("--limit-rate 4M", cut)));
    // Stopped once a part has come, whatever the machine's speed.
    for (int wait = 0; wait < 400 && read_file(cut).size() < (1u << 20); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(world_host.restart_hive(), "");
    if (run(download("", file)) == 0 && read_file(file).size() == big.size())
      ++resumed;
    std::remove(cut.c_str());
  }
  const long after = engine.resident_kb();
  const std::string heap_after = engine.command("heap");
  // "heap" answers the heap's bytes in use and VmRSS once free pages are given back.
  long in_use_before = 0, trimmed_before = 0, in_use_after = 0, trimmed_after = 0;
  std::sscanf(heap_before.c_str(), "%ld %ld", &in_use_before, &trimmed_before);
  std::sscanf(heap_after.c_str(), "%ld %ld", &in_use_after, &trimmed_after);
  std::printf(
      "hive stopped and started during a download %d times: a new download arrived whole %d times; "
      "engine VmRSS %ld kB before, %ld kB after; heap in use %ld kB before, %ld kB after; "
      "VmRSS with free heap pages given back %ld kB before, %ld kB after\n",
      restarts, resumed, before, after, in_use_before / 1024, in_use_after / 1024, trimmed_before,
      trimmed_after);
  EXPECT_EQ(resumed, restarts);
  ASSERT_EQ(engine.command("off"), "off");
  ASSERT_EQ(engine.finish(), 0);
}

// The engine's host killed with SIGKILL at a moment of its host changes;
// the engine stops itself at the named step (CORE_HOST_TEST_STOP), or the
// test kills it once the tunnel is on.
struct kill_case {
  const char* name;
  // "done:<change>" or "undone:<change>"; "" when the test kills it.
  const char* stop;
  // Whether the stop comes in TunnelOff, after a complete TunnelOn.
  bool in_tunnel_off;
};

class device_mode_kill : public device_mode_e2e, public ::testing::WithParamInterface<kill_case> {};

// The death leaves the host changed; a new root process that only calls
// TunnelInit gives back resolv.conf, the routes and IPv6 exactly, and a
// whole session after it ends with the namespace as it was.
TEST_P(device_mode_kill, next_tunnel_init_restores_the_host_exactly)
{
  const kill_case& c = GetParam();
  const std::string journal = dir + "/state/host/journal.json";
  const std::vector<std::string> ipv6_off = options({"IPv6=off"});
  {
    engine_process engine;
    if (c.stop[0])
      setenv("CORE_HOST_TEST_STOP", c.stop, 1);
    const std::string first = engine.start_and_read(ipv6_off);
    unsetenv("CORE_HOST_TEST_STOP");
    int status = -1;
    if (c.in_tunnel_off) {
      ASSERT_EQ(first, "on");
      EXPECT_EQ(engine.command("off"), "");
      status = engine.wait_status();
    } else if (!c.stop[0]) {
      ASSERT_EQ(first, "on");
      status = engine.signal_and_wait(SIGKILL);
    } else {
      EXPECT_EQ(first, "");
      status = engine.wait_status();
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
  EXPECT_NE(host_snapshot(), before) << "the death left nothing to restore";
  EXPECT_EQ(access(journal.c_str(), F_OK), 0);

  engine_process starting;
  ASSERT_TRUE(starting.init_only());
  EXPECT_EQ(host_snapshot(), before);
  EXPECT_NE(access(journal.c_str(), F_OK), 0);

  engine_process engine;
  ASSERT_TRUE(engine.start(ipv6_off));
  EXPECT_NE(read_file(dir + "/resolv.conf").find("nameserver 100.64.164.3\n"), std::string::npos);
  ASSERT_EQ(engine.command("off"), "off");
  ASSERT_EQ(engine.finish(), 0);
  EXPECT_EQ(host_snapshot(), before);
  EXPECT_NE(access(journal.c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(moments, device_mode_kill,
                         ::testing::Values(kill_case{"after_the_routes", "done:half_routes", false},
                                           kill_case{"after_the_dns_change", "done:dns", false},
                                           kill_case{"while_on", "", false},
                                           kill_case{"during_the_restore", "undone:half_routes",
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  world = new world_setup;
  ::testing::AddGlobalTestEnvironment(world);
  return RUN_ALL_TESTS();
}
