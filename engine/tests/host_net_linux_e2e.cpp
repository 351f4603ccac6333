// The Linux host-network layer on a real TUN device in a client namespace of
// testing/netns/netns-pair, given a default route through the server side
// (198.18.0.1) so that there is a default gateway. The test's main thread
// enters the namespace with setns; every command it runs (iproute2) starts
// from that thread and so works on the namespace, never on the machine's own
// routes. resolv.conf is a temporary file.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "env/nic.h"
#include "platform/host/command_runner.h"
#include "platform/host/host_net_linux.h"
#include "platform/utun_io.h"

namespace {

namespace fs = std::filesystem;
using varnik::nic_table;
using varnik::process_runner;
using varnik::platform::host_net_linux;
using varnik::platform::host_net_linux_settings;

const std::string ip = "/sbin/ip";
const std::string server = "203.0.113.1";
const std::string user_resolv_conf = "nameserver 198.18.0.1\nsearch test.lan\n";

std::string slurp(const fs::path& path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class host_net_linux_e2e : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0)
      GTEST_SKIP() << "needs root and /dev/net/tun";
    name = "hn" + std::to_string(getpid());
    veth = "v" + name + "-c";
    pair({"up", name});
    in_client({"route", "add", "default", "via", "198.18.0.1"});
    in_client({"-6", "addr", "add", "2001:db8:9::2/64", "dev", veth, "nodad"});
    in_client({"-6", "route", "add", "default", "via", "2001:db8:9::1"});
    own_ns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int client = open(("/run/netns/" + name + "-c").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own_ns, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(setns(client, CLONE_NEWNET), 0) << std::strerror(errno);
    close(client);
    entered = true;

    char pattern[] = "/tmp/host_net_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::ofstream(dir / "resolv.conf") << user_resolv_conf;
    settings.dns = host_net_linux_settings::dns_kind::resolv_conf;
    settings.resolv_conf = (dir / "resolv.conf").string();
    settings.session_bus = "";
    host = std::make_unique<host_net_linux>(nics, runner, settings);
  }

  void TearDown() override
  {
    if (fd >= 0)
      close(fd);
    if (entered) {
      EXPECT_EQ(setns(own_ns, CLONE_NEWNET), 0);
    }
    if (own_ns >= 0)
      close(own_ns);
    if (!name.empty())
      pair({"down", name});
    if (!dir.empty())
      fs::remove_all(dir);
  }

  void pair(const std::vector<std::string>& args)
  {
    varnik::argv_t argv{"/bin/bash", NETNS_PAIR};
    argv.insert(argv.end(), args.begin(), args.end());
    runner.run(argv);
  }

  void in_client(const std::vector<std::string>& args)
  {
    varnik::argv_t argv{ip, "-n", name + "-c"};
    argv.insert(argv.end(), args.begin(), args.end());
    runner.run(argv);
  }

  // Runs iproute2 in the namespace the test thread is in.
  std::string ip_out(const std::vector<std::string>& args)
  {
    varnik::argv_t argv{ip};
    argv.insert(argv.end(), args.begin(), args.end());
    return runner.exec(argv);
  }

  std::string routes() { return ip_out({"-4", "route"}) + ip_out({"-6", "route"}); }
  std::string disable_ipv6() { return slurp("/proc/sys/net/ipv6/conf/" + veth + "/disable_ipv6"); }

  // Loads the environment and makes the device, as TunnelLoop and TunnelOn
  // do, and returns the device's name.
  std::string bring_up()
  {
    host->load_network_env();
    host->load_network_dns();
    fd = host->create_tunnel_device();
    EXPECT_GE(fd, 0);
    return nics.virtual_device ? nics.virtual_device->name : "";
  }

  std::string name;
  std::string veth;
  int own_ns = -1;
  bool entered = false;
  int fd = -1;
  fs::path dir;
  process_runner runner;
  nic_table nics;
  host_net_linux_settings settings;
  std::unique_ptr<host_net_linux> host;
};

TEST_F(host_net_linux_e2e, tunnel_on_routes_through_the_device_and_off_restores_everything)
{
  const std::string tun = bring_up();
  ASSERT_FALSE(tun.empty());
  ASSERT_TRUE(nics.default_device());
  EXPECT_EQ(nics.default_device()->device, veth);
  EXPECT_EQ(nics.default_device()->ipv4_gateway, "198.18.0.1");
  EXPECT_EQ(nics.default_device()->ipv6_gateway, "2001:db8:9::1");
  EXPECT_EQ(nics.default_device()->ipv4_dns, std::vector<std::string>{"198.18.0.1"});

  const std::string link = ip_out({"link", "show", "dev", tun});
  EXPECT_NE(link.find("mtu 1500"), std::string::npos) << link;
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  const std::string addresses = ip_out({"addr", "show", "dev", tun});
  EXPECT_NE(addresses.find("inet 100.64.164.2 peer 100.64.164.1/32"), std::string::npos)
      << addresses;
  EXPECT_NE(addresses.find("inet6 2000::10:10:10:2 peer 2000::10:10:10:1/128"), std::string::npos)
      << addresses;

  const std::string before = routes();
  host->tunnel_on(server, true);
  const std::string on = routes();
  for (const std::string& expected :
       {"0.0.0.0/1 via 100.64.164.1 dev " + tun, "128.0.0.0/1 via 100.64.164.1 dev " + tun,
        server + " via 198.18.0.1 dev " + veth, "::/1 via 2000::10:10:10:1 dev " + tun,
        "8000::/1 via 2000::10:10:10:1 dev " + tun})
    EXPECT_NE(on.find(expected), std::string::npos) << expected << " in\n" << on;
  EXPECT_NE(ip_out({"route", "get", "192.0.2.99"}).find("dev " + tun), std::string::npos);
  EXPECT_NE(ip_out({"route", "get", server}).find("via 198.18.0.1 dev " + veth), std::string::npos);
  EXPECT_NE(ip_out({"-6", "route", "get", "2001:db8:77::1"}).find("dev " + tun), std::string::npos);
  EXPECT_EQ(slurp(dir / "resolv.conf"), host_net_linux::tunnel_resolv_conf());
  EXPECT_EQ(disable_ipv6(), "0\n");

  host->tunnel_off(server);
  EXPECT_EQ(routes(), before);
  EXPECT_EQ(slurp(dir / "resolv.conf"), user_resolv_conf);
}

TEST_F(host_net_linux_e2e, ipv6_off_disables_it_on_the_default_interface_until_tunnel_off)
{
  ASSERT_FALSE(bring_up().empty());
  const std::string before = ip_out({"-4", "route"});
  host->tunnel_on(server, false);
  EXPECT_EQ(disable_ipv6(), "1\n");
  EXPECT_EQ(ip_out({"-6", "route", "show", "::/1"}), "");
  host->tunnel_off(server);
  EXPECT_EQ(disable_ipv6(), "0\n");
  EXPECT_EQ(ip_out({"-4", "route"}), before);
  EXPECT_EQ(slurp(dir / "resolv.conf"), user_resolv_conf);
}

// A route command that never ends (an iproute2 that hangs, here a wrapper
// that sleeps for it) is killed at the runner's limit; tunnel-on reports the
// failure and the namespace's routes, IPv6 and resolv.conf are as before.
TEST_F(host_net_linux_e2e, command_that_never_ends_fails_tunnel_on_and_the_host_is_restored)
{
  ASSERT_FALSE(bring_up().empty());
  const fs::path wrapper = dir / "ip";
  // A length of sleep that names this test's command.
  const std::string forever = std::to_string(100000 + getpid());
  std::ofstream(wrapper) << "#!/bin/sh\n"
                            "case \"$*\" in *\"route add 128.0.0.0/1\"*) exec /bin/sleep "
                         << forever
                         << " ;; esac\n"
                            "exec "
                         << ip << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  const std::string before = routes();
  const std::string ipv6_before = disable_ipv6();
  process_runner quick(std::chrono::milliseconds(500));
  host_net_linux_settings stuck_settings = settings;
  stuck_settings.ip = wrapper.string();
  host_net_linux stuck(nics, quick, stuck_settings);
  EXPECT_FALSE(stuck.tunnel_on(server, false));
  EXPECT_EQ(routes(), before);
  EXPECT_EQ(disable_ipv6(), ipv6_before);
  EXPECT_EQ(slurp(dir / "resolv.conf"), user_resolv_conf);
  // The sleeping command is gone with its process group.
  EXPECT_EQ(ip_out({"-4", "route", "show", "0.0.0.0/1"}), "");
  EXPECT_NE(std::system(("pgrep -f '^/bin/sleep " + forever + "$' >/dev/null").c_str()), 0);
}

uint16_t checksum(const uint8_t* data, size_t length)
{
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2)
    sum += uint32_t(data[i] << 8 | data[i + 1]);
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An echo request from the peer to the device's own address goes in through
// sys_write and the kernel's reply comes out through sys_read: the device
// framing is the one the kernel speaks.
TEST_F(host_net_linux_e2e, device_framing_carries_packets_both_ways)
{
  ASSERT_FALSE(bring_up().empty());
  uint8_t packet[28] = {0x45, 0, 0,   28, 0x12, 0x34, 0, 0, 64, 1, 0,    0,    100, 64,
                        164,  1, 100, 64, 164,  2,    8, 0, 0,  0, 0x0b, 0xad, 0,   1};
  const uint16_t ip_sum = checksum(packet, 20);
  packet[10] = uint8_t(ip_sum >> 8);
  packet[11] = uint8_t(ip_sum);
  const uint16_t icmp_sum = checksum(packet + 20, 8);
  packet[22] = uint8_t(icmp_sum >> 8);
  packet[23] = uint8_t(icmp_sum);
  ASSERT_EQ(sys_write(fd, packet, sizeof packet), ssize_t(sizeof packet));

  uint8_t reply[2048];
  for (int attempt = 0; attempt < 20; ++attempt) {
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "no packet from the device";
    const ssize_t n = sys_read(fd, reply, sizeof reply);
    ASSERT_GT(n, 0);
    // Router solicitations and the like may come first; the echo reply is
    // ICMP type 0 from the device's address to the peer.
    if (n >= 28 && reply[0] == 0x45 && reply[9] == 1 && reply[20] == 0) {
      EXPECT_EQ(std::memcmp(reply + 12, packet + 16, 4), 0);
      EXPECT_EQ(std::memcmp(reply + 16, packet + 12, 4), 0);
      EXPECT_EQ(std::memcmp(reply + 24, packet + 24, 4), 0);
      return;
    }
  }
  FAIL() << "no echo reply among the device's packets";
}

}  // namespace
