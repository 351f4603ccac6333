// The Linux host-network layer with a recording runner and temporary files in
// place of resolv.conf and the IPv6 sysctls. The real device, routes and DNS
// in a network namespace are in host_net_linux_e2e.cpp.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host_net_linux.h"
#include "platform/host/recording_runner.h"

namespace {

namespace fs = std::filesystem;
using varnik::argv_t;
using varnik::nic_table;
using varnik::recording_runner;
using varnik::platform::host_net_linux;
using varnik::platform::host_net_linux_settings;
using dns_kind = host_net_linux_settings::dns_kind;

const std::string ip = "/sbin/ip";
const std::string resolvectl = "/usr/bin/resolvectl";

std::string slurp(const fs::path& path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& path, const std::string& text)
{
  std::ofstream(path) << text;
}

class host_net_linux_fixture : public ::testing::Test {
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/host_net_linux_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directories(dir / "conf" / "eth0");
    put(dir / "conf" / "eth0" / "disable_ipv6", "0\n");
    put(resolv_conf(), user_resolv_conf);
    runner.answer({ip, "-4", "route", "show", "default"},
                  "default via 192.168.1.1 dev eth0 proto dhcp metric 100 \n"
                  "default via 10.0.0.1 dev wlan0 proto dhcp metric 600 \n"
                  "default via 192.168.1.254 dev eth0 metric 900 \n");
    runner.answer({ip, "-6", "route", "show", "default"},
                  "default via fe80::1 dev eth0 proto ra metric 1024 pref medium\n");
  }

  void TearDown() override { fs::remove_all(dir); }

  fs::path resolv_conf() const { return dir / "resolv.conf"; }
  std::string disable_ipv6() const { return slurp(dir / "conf" / "eth0" / "disable_ipv6"); }

  host_net_linux make(dns_kind dns)
  {
    host_net_linux_settings settings;
    settings.tun_path = (dir / "no-such-tun").string();
    settings.dns = dns;
    settings.resolv_conf = resolv_conf().string();
    settings.ipv6_conf_dir = (dir / "conf").string();
    settings.session_bus = "";
    return host_net_linux(nics, runner, settings);
  }

  const std::string user_resolv_conf = "search example.lan\nnameserver 192.168.1.1\nnameserver fd00::53\n";
  fs::path dir;
  recording_runner runner;
  nic_table nics;
};

TEST_F(host_net_linux_fixture, loader_takes_the_first_default_route_of_each_interface)
{
  host_net_linux host = make(dns_kind::resolv_conf);
  host.load_network_env();
  host.load_network_dns();
  ASSERT_TRUE(nics.default_device());
  EXPECT_EQ(nics.default_device(), nics.physics.at("eth0"));
  EXPECT_EQ(nics.default_device()->ipv4_gateway, "192.168.1.1");
  EXPECT_EQ(nics.default_device()->ipv6_gateway, "fe80::1");
  EXPECT_EQ(nics.physics.at("wlan0")->ipv4_gateway, "10.0.0.1");
  EXPECT_EQ(nics.physics.at("wlan0")->ipv6_gateway, "");
  EXPECT_EQ(nics.default_device()->ipv4_dns, std::vector<std::string>{"192.168.1.1"});
  EXPECT_EQ(nics.default_device()->ipv6_dns, std::vector<std::string>{"fd00::53"});
  EXPECT_EQ(nics.physics.size(), 3u);
}

TEST_F(host_net_linux_fixture, resolvectl_sequences_set_the_tunnel_link_and_revert_it)
{
  host_net_linux host = make(dns_kind::resolvectl);
  host.load_network_env();
  nics.record_tunnel_device("tun7");
  runner.clear();
  host.tunnel_on("198.51.100.7", true);
  EXPECT_EQ(disable_ipv6(), "0\n");
  host.tunnel_off("198.51.100.7");
  const std::vector<argv_t> expected = {
      {ip, "route", "replace", "198.51.100.7", "via", "192.168.1.1", "dev", "eth0"},
      {ip, "-4", "route", "add", "0.0.0.0/1", "via", "100.64.164.1", "dev", "tun7"},
      {ip, "-4", "route", "add", "128.0.0.0/1", "via", "100.64.164.1", "dev", "tun7"},
      {ip, "-6", "route", "add", "::/1", "via", "2000::10:10:10:1", "dev", "tun7", "onlink"},
      {ip, "-6", "route", "add", "8000::/1", "via", "2000::10:10:10:1", "dev", "tun7", "onlink"},
      {resolvectl, "dns", "tun7", "100.64.164.3"},
      {resolvectl, "domain", "tun7", "~."},
      {resolvectl, "default-route", "tun7", "yes"},
      {resolvectl, "flush-caches"},
      {ip, "-4", "route", "del", "0.0.0.0/1", "via", "100.64.164.1"},
      {ip, "-4", "route", "del", "128.0.0.0/1", "via", "100.64.164.1"},
      {ip, "-6", "route", "del", "::/1", "via", "2000::10:10:10:1"},
      {ip, "-6", "route", "del", "8000::/1", "via", "2000::10:10:10:1"},
      {ip, "route", "del", "198.51.100.7"},
      {resolvectl, "revert", "tun7"},
  };
  EXPECT_EQ(runner.commands(), expected);
  EXPECT_EQ(slurp(resolv_conf()), user_resolv_conf);
}

TEST_F(host_net_linux_fixture, ipv6_off_is_the_sysctl_of_the_default_interface)
{
  host_net_linux host = make(dns_kind::resolvectl);
  host.load_network_env();
  runner.clear();
  host.tunnel_on("198.51.100.7", false);
  EXPECT_EQ(disable_ipv6(), "1\n");
  for (const argv_t& argv : runner.commands())
    EXPECT_NE(argv[1], "-6") << "no IPv6 route is added while IPv6 is off";
  host.tunnel_off("198.51.100.7");
  EXPECT_EQ(disable_ipv6(), "0\n");
}

// A second tunnel-on finds the tunnel's own resolv.conf and keeps the user's
// saved copy, so tunnel-off gives the user's file back; a second tunnel-off
// leaves it alone, and a host without resolv.conf does not get one.
TEST_F(host_net_linux_fixture, resolv_conf_is_saved_once_and_put_back)
{
  host_net_linux host = make(dns_kind::resolv_conf);
  host.load_network_env();
  host.load_network_dns();
  const fs::path saved = resolv_conf().string() + ".core-saved";
  host.tunnel_on("198.51.100.7", true);
  EXPECT_EQ(slurp(resolv_conf()), host_net_linux::tunnel_resolv_conf());
  EXPECT_EQ(slurp(saved), user_resolv_conf);
  host.load_network_dns();
  host.tunnel_on("198.51.100.7", true);
  EXPECT_EQ(slurp(saved), user_resolv_conf);
  EXPECT_EQ(nics.default_device()->ipv4_dns, std::vector<std::string>{"192.168.1.1"});
  host.tunnel_off("198.51.100.7");
  EXPECT_EQ(slurp(resolv_conf()), user_resolv_conf);
  EXPECT_FALSE(fs::exists(saved));
  put(resolv_conf(), "nameserver 192.0.2.53\n");
  host.tunnel_off("198.51.100.7");
  EXPECT_EQ(slurp(resolv_conf()), "nameserver 192.0.2.53\n");
  fs::remove(resolv_conf());
  host.tunnel_on("198.51.100.7", true);
  EXPECT_FALSE(fs::exists(resolv_conf()));
  EXPECT_FALSE(fs::exists(saved));
}

TEST_F(host_net_linux_fixture, nothing_changes_without_a_default_service_or_a_literal_server)
{
  host_net_linux host = make(dns_kind::resolv_conf);
  host.tunnel_on("198.51.100.7", true);
  host.tunnel_off("198.51.100.7");
  EXPECT_EQ(host.flush_proxy("http://127.0.0.1:9876/proxy"), 5005);
  host.load_network_env();
  runner.clear();
  host.tunnel_on("-net", true);
  host.tunnel_on("hive.example", true);
  host.configure_tunnel_remote("1.2.3.4 via 6.6.6.6");
  EXPECT_TRUE(runner.commands().empty());
  EXPECT_EQ(slurp(resolv_conf()), user_resolv_conf);
  EXPECT_EQ(disable_ipv6(), "0\n");
}

// With no device node there is no device: the run mode reports 4002.
TEST_F(host_net_linux_fixture, missing_device_node_makes_no_device)
{
  host_net_linux host = make(dns_kind::resolv_conf);
  EXPECT_EQ(host.create_tunnel_device(), -1);
  EXPECT_TRUE(runner.commands().empty());
  EXPECT_FALSE(nics.virtual_device);
}

TEST_F(host_net_linux_fixture, auto_proxy_through_the_desktop_session_or_nothing)
{
  host_net_linux quiet = make(dns_kind::resolv_conf);
  quiet.load_network_env();
  runner.clear();
  EXPECT_EQ(quiet.flush_proxy("http://127.0.0.1:9876/proxy"), 0);
  EXPECT_TRUE(runner.commands().empty());

  host_net_linux_settings settings;
  settings.session_bus = "unix:path=/run/user/1000/bus";
  settings.gsettings = "/bin/true";
  host_net_linux desktop(nics, runner, settings);
  desktop.proxy_on("9876");
  desktop.proxy_off("");
  const std::vector<argv_t> expected = {
      {"/bin/true", "set", "org.gnome.system.proxy", "autoconfig-url", "http://127.0.0.1:9876/proxy"},
      {"/bin/true", "set", "org.gnome.system.proxy", "mode", "auto"},
      {"/bin/true", "set", "org.gnome.system.proxy", "mode", "none"},
  };
  EXPECT_EQ(runner.commands(), expected);
}

}  // namespace
