// The process's host-network layer as the run modes reach it: the loaders of
// the environment, the four sequences with the engine's options, and the
// device and single-change functions, on a macOS layer over a recording
// runner installed in place of the default one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/net/configure.h"
#include "async/net/tcp.h"
#include "env/env.h"
#include "platform/host/host_net.h"
#include "platform/host/host_net_macos.h"
#include "platform/host/recording_runner.h"

namespace {

namespace configure = varnik::async::net::configure;
namespace net = varnik::async::net;
namespace env = varnik::env;
namespace platform = varnik::platform;
using platform::host_net_macos;
using varnik::argv_t;
using varnik::recording_runner;

// The tests share process-wide state: the installed layer, the loaded interfaces, the engine's
// options and the outbound device. SetUp replaces the layer before each test and TearDown resets
// the rest, so a new test that changes another global must reset it there too.
class host_net_process : public ::testing::Test {
protected:
  void SetUp() override
  {
    runner.answer({host_net_macos::networksetup, "-listnetworkserviceorder"},
                  "(1) Ethernet\n(Hardware Port: Ethernet, Device: en0)\n");
    runner.answer({host_net_macos::netstat, "-nr"},
                  "default            192.168.1.1        UGScg          en0\n");
    runner.answer(
        {host_net_macos::sudo, host_net_macos::networksetup, "-getdnsservers", "Ethernet"},
        "9.9.9.9\n");
    // The callback takes the place of opening a real tunnel device; its name and its 99 come back
    // through CreateTunnelDevice.
    platform::set_host(std::make_unique<host_net_macos>(env::nics(), runner, [](std::string& name) {
      name = "utun9";
      return 99;
    }));
  }

  void TearDown() override
  {
    // The layer records into the runner member, so it is dropped while the fixture still exists.
    platform::set_host(nullptr);
    // Without this a later test would start with a default service, and two tests check what
    // happens before one is loaded.
    env::physics_nic.clear();
    env::virtual_nic.reset();
    configure::option("HiveIP", "");
    configure::option("IPv6", "on");
    configure::write(configure::proxy_port, "");
    net::set_outbound_device("");
  }

  // Matches a whole argument list anywhere in the record, so it proves neither order nor count;
  // tests that need those compare runner.commands() itself.
  bool ran(const argv_t& argv) const
  {
    const auto commands = runner.commands();
    return std::find(commands.begin(), commands.end(), argv) != commands.end();
  }

  recording_runner runner;
};

TEST_F(host_net_process, sequences_take_the_engines_options)
{
  EXPECT_EQ(env::init_tunnel_env(), 0);
  ASSERT_TRUE(env::get_default_device());
  EXPECT_EQ(env::get_default_device()->name, "Ethernet");
  EXPECT_EQ(env::get_default_device()->ipv4_dns, std::vector<std::string>{"9.9.9.9"});

  // Both options change after the layer was built, so the sequences must pick them up when they
  // run.
  configure::option("HiveIP", "198.51.100.7");
  configure::option("IPv6", "off");
  platform::host_tunnel_on();
  EXPECT_TRUE(ran({host_net_macos::route, "add", "-host", "198.51.100.7", "192.168.1.1"}));
  EXPECT_TRUE(ran({host_net_macos::networksetup, "-setv6off", "Ethernet"}));
  platform::host_tunnel_off();
  EXPECT_TRUE(ran({host_net_macos::sudo, host_net_macos::networksetup, "-setdnsservers", "Ethernet",
                   "9.9.9.9"}));

  configure::write(configure::proxy_port, "9876");
  platform::host_proxy_on();
  EXPECT_TRUE(ran({host_net_macos::networksetup, "-setautoproxyurl", "Ethernet",
                   "http://127.0.0.1:9876/proxy"}));
  // With the record emptied, the exact comparison below covers proxy-off alone. HiveIP is still
  // set from above, hence the route deletion.
  runner.clear();
  platform::host_proxy_off();
  const std::vector<argv_t> off = {
      {host_net_macos::networksetup, "-setautoproxystate", "Ethernet", "off"},
      {host_net_macos::route, "delete", "-host", "198.51.100.7"}};
  EXPECT_EQ(runner.commands(), off);
}

// The engine's outbound sockets are bound to the default service's interface
// while the tunnel is on, and only then; proxy mode binds nothing.
TEST_F(host_net_process, tunnel_on_names_the_outbound_device_and_tunnel_off_clears_it)
{
  configure::option("HiveIP", "198.51.100.7");
  platform::host_tunnel_on();
  EXPECT_EQ(net::outbound_device(), "") << "named without a default service";
  env::init_tunnel_env();
  // The default service is loaded by now, so an empty device here can only come from the mode.
  platform::host_proxy_on();
  EXPECT_EQ(net::outbound_device(), "") << "named in proxy mode";
  platform::host_tunnel_on();
  EXPECT_EQ(net::outbound_device(), "en0");
  platform::host_tunnel_off();
  EXPECT_EQ(net::outbound_device(), "");
}

TEST_F(host_net_process, device_and_single_changes_use_the_process_layer)
{
  // Nothing has loaded the environment yet, so this must stay ahead of load_network_env; after it
  // FlushProxy returns 0.
  EXPECT_EQ(FlushProxy("off"), 5005);
  env::load_network_env();
  EXPECT_EQ(CreateTunnelDevice(), 99);
  ASSERT_TRUE(env::virtual_nic);
  EXPECT_EQ(env::virtual_nic->name, "utun9");
  runner.clear();
  ConfigureTunnelRemote("198.51.100.8");
  EXPECT_EQ(FlushProxy(""), 0);
  // Two calls give three commands, because the remote address takes an add followed by a change of
  // the same route.
  const std::vector<argv_t> expected = {
      {host_net_macos::route, "add", "-host", "198.51.100.8", "192.168.1.1"},
      {host_net_macos::route, "change", "-host", "198.51.100.8", "192.168.1.1"},
      {host_net_macos::networksetup, "-setautoproxystate", "Ethernet", "off"}};
  EXPECT_EQ(runner.commands(), expected);
}

// The loop thread of a starter and the host's TunnelOn may ask for the
// process layer at once the first time; both must get the one layer.
TEST(host_net_layer, callers_asking_at_once_the_first_time_share_one_layer)
{
  for (int round = 0; round < 50; ++round) {
    // Dropping the layer makes the next host() call a first one again, so every round repeats the
    // race.
    platform::set_host(nullptr);
    std::atomic<bool> go{false};
    std::vector<platform::host_net*> seen(8, nullptr);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < seen.size(); ++i)
      callers.emplace_back([&, i] {
        // Waiting for go lets the threads call host() nearly together rather than in the order
        // they were created.
        while (!go.load())
          std::this_thread::yield();
        // Each thread writes only its own slot and is joined before the slots are read, so no lock
        // is needed.
        seen[i] = &platform::host();
      });
    go = true;
    for (std::thread& caller : callers)
      caller.join();
    for (platform::host_net* layer : seen)
      ASSERT_EQ(layer, &platform::host()) << "round " << round;
  }
  platform::set_host(nullptr);
}

}  // namespace
