// The macOS command sequences, recorded by the fake runner and compared
// argument by argument with what the system's tools must be told.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/host_net_macos.h"
#include "platform/host/recording_runner.h"

namespace {

using varnik::argv_t;
using varnik::nic_table;
using varnik::recording_runner;
using varnik::platform::host_net_macos;

// Taken from the layer, so these tests check arguments and order, while a changed tool path needs
// no edit here.
constexpr const char* route = host_net_macos::route;
constexpr const char* networksetup = host_net_macos::networksetup;
constexpr const char* sudo = host_net_macos::sudo;

// The device in the second line of each entry is what links a service to the Netif column of the
// routing table: en7 leads to the wired service. networksetup is then addressed by the service
// name, not by the device.
const char* const service_order =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(2) USB 10/100/1000 LAN\n"
    "(Hardware Port: USB 10/100/1000 LAN, Device: en7)\n"
    "\n"
    "(3) Thunderbolt Bridge\n"
    "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n";

// Wi-Fi comes first in the service order but only the wired interface holds
// a default route, so the wired service is the default one.
const char* const routing_tables =
    "Routing tables\n"
    "\n"
    "Internet:\n"
    "Destination        Gateway            Flags               Netif Expire\n"
    "default            192.168.7.1        UGScg                 en7\n"
    "127                127.0.0.1          UCS                   lo0\n"
    "192.168.7          link#6             UCS                   en7      !\n"
    "\n"
    "Internet6:\n"
    "Destination                             Gateway                                 Flags   Netif "
    "Expire\n"
    "default                                 fe80::1%en7                             UGcg      "
    "en7\n";

// Has to match entry (2) of the service order exactly. The blanks in it also show that a service
// name stays one argument. It must stay above loader, which is built from it at program start.
const std::string wired = "USB 10/100/1000 LAN";

struct sequence_case {
  std::string name;
  // What networksetup prints for the wired service's DNS servers.
  std::string dns_servers;
  // Each case does its own loading, and gets the runner as well so that it can change an answer
  // between two steps.
  std::function<void(host_net_macos&, recording_runner&)> act;
  // The full list from the first load on, with nothing cleared in between.
  std::vector<argv_t> expected;
};

// GoogleTest finds this function by the argument's type and prints the case name in a failure, not
// the bytes of the struct.
void PrintTo(const sequence_case& c, std::ostream* os)
{
  *os << c.name;
}

// Used both to register the answer and to state the expected command, so the two cannot drift
// apart.
argv_t dns_query(const std::string& service)
{
  return {sudo, networksetup, "-getdnsservers", service};
}

// What init_tunnel_env runs before TunnelOn and ProxyOn change the host.
void load(host_net_macos& host)
{
  // The services have to be known before their DNS servers can be asked for, so this order
  // matters.
  host.load_network_env();
  host.load_network_dns();
}

const std::vector<argv_t> loader = {
    {networksetup, "-listnetworkserviceorder"},
    {host_net_macos::netstat, "-nr"},
    {host_net_macos::netstat, "-nr"},
    {host_net_macos::netstat, "-nr"},
    // Key order of the records: the wired service, then "default" (the same
    // record, read twice).
    dns_query(wired),
    dns_query(wired),
};

// Builds the expected commands of one tunnel-on. The IPv6 flag changes the middle part: true adds
// two routes and sets the service to automatic, false adds no route and turns IPv6 off.
std::vector<argv_t> tunnel_on(bool ipv6, const std::string& hive = "198.51.100.7")
{
  std::vector<argv_t> out = {
      {route, "add", "-host", hive, "192.168.7.1"},
      {route, "change", "-host", hive, "192.168.7.1"},
      {route, "add", "-net", "0.0.0.0/1", "100.64.164.1"},
      {route, "add", "-net", "128.0.0.0/1", "100.64.164.1"},
  };
  if (ipv6) {
    out.push_back({route, "add", "-inet6", "-net", "::/1", "2000::10:10:10:1"});
    out.push_back({route, "add", "-inet6", "-net", "8000::/1", "2000::10:10:10:1"});
    out.push_back({networksetup, "-setv6automatic", wired});
  } else {
    out.push_back({networksetup, "-setv6off", wired});
  }
  out.push_back({sudo, networksetup, "-setdnsservers", wired, "100.64.164.3"});
  out.push_back({sudo, host_net_macos::dscacheutil, "-flushcache"});
  return out;
}

// Builds the expected commands of one tunnel-off. It has no IPv6 flag because the IPv6 deletes and
// the return to automatic are sent in either case.
std::vector<argv_t> tunnel_off(const std::vector<std::string>& restored,
                               const std::string& hive = "198.51.100.7")
{
  argv_t dns = {sudo, networksetup, "-setdnsservers", wired};
  // Each restored server is a separate argument. For a service that had none, the caller passes
  // the single word "Empty", with which networksetup clears the list.
  dns.insert(dns.end(), restored.begin(), restored.end());
  std::vector<argv_t> out = {
      {route, "delete", "-net", "0.0.0.0/1", "100.64.164.1"},
      {route, "delete", "-net", "128.0.0.0/1", "100.64.164.1"},
      {route, "delete", "-inet6", "-net", "::/1", "2000::10:10:10:1"},
      {route, "delete", "-inet6", "-net", "8000::/1", "2000::10:10:10:1"},
  };
  // An empty address stands for a tunnel-off that was given no server; the delete is then left out
  // and the rest stays the same.
  if (!hive.empty())
    out.push_back({route, "delete", "-host", hive});
  out.push_back(dns);
  out.push_back({networksetup, "-setv6automatic", wired});
  return out;
}

// Appends the parts in the order given, so a case reads as a sequence of phases while the
// comparison still covers one flat list.
std::vector<argv_t> join(std::initializer_list<std::vector<argv_t>> parts)
{
  std::vector<argv_t> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The output of networksetup, one server per line. The restore is expected to pass the three back
// as arguments in this order, IPv4 before IPv6.
const std::string two_and_one = "192.168.7.1\n8.8.8.8\nfd00::53\n";

class macos_sequences : public ::testing::TestWithParam<sequence_case> {
protected:
  void SetUp() override
  {
    runner.answer({networksetup, "-listnetworkserviceorder"}, service_order);
    runner.answer({host_net_macos::netstat, "-nr"}, routing_tables);
    // The DNS answer is the part of the host that varies between the cases; service order and
    // routes are the same unless a case replaces them.
    runner.answer(dns_query(wired), GetParam().dns_servers);
  }

  recording_runner runner;
  nic_table nics;
  // Members are initialised in the order of declaration, so runner and nics must stay above host,
  // which is built from them. The function passed in would open the tunnel device; returning -1
  // keeps a real one from being made.
  host_net_macos host{nics, runner, [](std::string&) { return -1; }};
};

TEST_P(macos_sequences, run_exactly_these_commands)
{
  // Any EXPECT inside the case's own function is checked here, before the command list is.
  GetParam().act(host, runner);
  EXPECT_EQ(runner.commands(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    host_net_macos, macos_sequences,
    ::testing::Values(
        sequence_case{
            "ipv6_on_two_ipv4_and_one_ipv6_dns_restored_ipv4_first", two_and_one,
            [](host_net_macos& h, recording_runner&) {
              load(h);
              h.tunnel_on("198.51.100.7", true);
              h.tunnel_off("198.51.100.7");
            },
            join({loader, tunnel_on(true), tunnel_off({"192.168.7.1", "8.8.8.8", "fd00::53"})})},
        sequence_case{
            "ipv6_off_turns_ipv6_off_but_off_still_deletes_ipv6_routes", two_and_one,
            [](host_net_macos& h, recording_runner&) {
              load(h);
              // The later tunnel_off is not told about this false. Its expected list still has
              // both IPv6 deletes, for routes that were not added.
              h.tunnel_on("198.51.100.7", false);
              h.tunnel_off("198.51.100.7");
            },
            join({loader, tunnel_on(false), tunnel_off({"192.168.7.1", "8.8.8.8", "fd00::53"})})},
        sequence_case{"service_without_dns_servers_is_restored_with_empty",
                      "There aren't any DNS Servers set on USB 10/100/1000 LAN.\n",
                      [](host_net_macos& h, recording_runner&) {
                        // The answer is a sentence and not a list of addresses. None of its words
                        // may end up as a server, so the saved list is empty and the restore says
                        // "Empty".
                        load(h);
                        h.tunnel_on("198.51.100.7", true);
                        h.tunnel_off("198.51.100.7");
                      },
                      join({loader, tunnel_on(true), tunnel_off({"Empty"})})},
        // The second load reads the tunnel's own server as the service's;
        // the user's servers saved by the first one are still restored.
        sequence_case{"tunnel_on_twice_restores_the_users_dns_not_the_tunnels", two_and_one,
                      [](host_net_macos& h, recording_runner& r) {
                        load(h);
                        h.tunnel_on("198.51.100.7", true);
                        // Replaces the earlier answer for the same query, as the service would
                        // report once the first tunnel-on has set its server.
                        r.answer(dns_query(wired), "100.64.164.3\n");
                        load(h);
                        h.tunnel_on("198.51.100.7", true);
                        h.tunnel_off("198.51.100.7");
                      },
                      join({loader, tunnel_on(true), loader, tunnel_on(true),
                            tunnel_off({"192.168.7.1", "8.8.8.8", "fd00::53"})})},
        sequence_case{"tunnel_off_without_a_server_address_keeps_the_host_route", two_and_one,
                      [](host_net_macos& h, recording_runner&) {
                        load(h);
                        // No tunnel-on came before, so the servers to restore are those the load
                        // has just read.
                        h.tunnel_off("");
                      },
                      join({loader, tunnel_off({"192.168.7.1", "8.8.8.8", "fd00::53"}, "")})},
        sequence_case{
            "proxy_on_before_the_proxy_started_has_an_empty_port", two_and_one,
            [](host_net_macos& h, recording_runner&) {
              load(h);
              h.proxy_on("");
            },
            join({loader, {{networksetup, "-setautoproxyurl", wired, "http://127.0.0.1:/proxy"}}})},
        sequence_case{
            "proxy_on_then_off", two_and_one,
            [](host_net_macos& h, recording_runner&) {
              load(h);
              h.proxy_on("9876");
              // Besides turning the automatic proxy off, this deletes the host route to the given
              // server.
              h.proxy_off("198.51.100.7");
            },
            join({loader,
                  {{networksetup, "-setautoproxyurl", wired, "http://127.0.0.1:9876/proxy"},
                   {networksetup, "-setautoproxystate", wired, "off"},
                   {route, "delete", "-host", "198.51.100.7"}}})},
        sequence_case{"flush_proxy_off_turns_the_auto_proxy_off", two_and_one,
                      [](host_net_macos& h, recording_runner&) {
                        load(h);
                        // The word "off" takes the place of an address here, and the result is 0
                        // as a default service is known.
                        EXPECT_EQ(h.flush_proxy("off"), 0);
                      },
                      join({loader, {{networksetup, "-setautoproxystate", wired, "off"}}})},
        // An address with blanks and quotes, or one that a tool would read as
        // an option, never reaches a command.
        sequence_case{"server_address_that_is_not_an_ip_changes_nothing", two_and_one,
                      [](host_net_macos& h, recording_runner&) {
                        load(h);
                        h.tunnel_on("1.2.3.4 \"; rm -rf /\"", true);
                        h.tunnel_on("-interface", true);
                        // The proxy is still switched off, which is the one command expected after
                        // the load; just the route delete that would carry the address is dropped.
                        h.proxy_off("-interface");
                        h.configure_tunnel_remote("-interface");
                      },
                      join({loader, {{networksetup, "-setautoproxystate", wired, "off"}}})},
        sequence_case{"without_a_default_service_nothing_changes",
                      "",
                      [](host_net_macos& h, recording_runner& r) {
                        // Replaces the answer from SetUp before the first load. With no service
                        // listed, neither the routing table nor the DNS servers are asked for, so
                        // the listing is the whole expected sequence.
                        r.answer({networksetup, "-listnetworkserviceorder"}, "");
                        load(h);
                        h.tunnel_on("198.51.100.7", true);
                        h.tunnel_off("198.51.100.7");
                        h.configure_tunnel_remote("198.51.100.7");
                        EXPECT_EQ(h.flush_proxy("http://127.0.0.1:9876/proxy"), 5005);
                      },
                      {{networksetup, "-listnetworkserviceorder"}}}),
    [](const auto& info) { return info.param.name; });

// The device is configured through exec (its output read) and recorded; the
// tunnel-on commands other than the host route run without reading output.
TEST(host_net_macos, device_gets_the_address_plan_and_its_record)
{
  recording_runner runner;
  nic_table nics;
  // The function stands in for opening the tunnel device: it reports the name through its argument
  // and returns a descriptor. /dev/null gives a real one that can be closed.
  host_net_macos host{nics, runner, [](std::string& name) {
                        name = "utun4";
                        return open("/dev/null", O_RDWR | O_CLOEXEC);
                      }};
  // The descriptor is handed to the caller, so the test has to close it.
  const int fd = host.create_tunnel_device();
  ASSERT_GE(fd, 0);
  close(fd);
  // The second value of a call says whether its output is read. The local end gets .2 and the peer
  // .1; the peer is the gateway the half routes use, and the DNS address .3 appears in the record
  // alone.
  const std::vector<recording_runner::call> expected = {
      {{host_net_macos::ifconfig, "utun4", "inet", "100.64.164.2", "100.64.164.1", "mtu", "1500",
        "netmask", "255.255.255.255", "up"},
       true},
      {{host_net_macos::ifconfig, "utun4", "inet6", "2000::10:10:10:2", "2000::10:10:10:1", "mtu",
        "1500", "prefixlen", "128", "up"},
       true},
  };
  EXPECT_EQ(runner.calls(), expected);
  ASSERT_TRUE(nics.virtual_device);
  EXPECT_EQ(nics.virtual_device->name, "utun4");
  EXPECT_EQ(nics.virtual_device->device, "tun");
  EXPECT_EQ(nics.virtual_device->ipv4_gateway, "100.64.164.1");
  EXPECT_EQ(nics.virtual_device->ipv6_gateway, "2000::10:10:10:1");
  EXPECT_EQ(nics.virtual_device->ipv4_dns, std::vector<std::string>{"100.64.164.3"});
  EXPECT_EQ(nics.virtual_device->ipv6_dns, std::vector<std::string>{"2000::10:10:10:3"});
}

TEST(host_net_macos, device_without_a_readable_name_gets_no_addresses)
{
  recording_runner runner;
  nic_table nics;
  host_net_macos host{nics, runner, [](std::string& name) {
                        name.clear();
                        return open("/dev/null", O_RDWR | O_CLOEXEC);
                      }};
  const int fd = host.create_tunnel_device();
  // The open succeeded, so the descriptor is still returned and needs closing. Only the addresses
  // and the record are left out, as ifconfig cannot be called without a name.
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_FALSE(nics.virtual_device);
  // A failed open is passed on as -1, unlike the case above, where the device exists but has no
  // name.
  host_net_macos none{nics, runner, [](std::string&) { return -1; }};
  EXPECT_EQ(none.create_tunnel_device(), -1);
}

TEST(host_net_macos, only_the_host_route_commands_read_their_output)
{
  recording_runner runner;
  runner.answer({networksetup, "-listnetworkserviceorder"}, service_order);
  runner.answer({host_net_macos::netstat, "-nr"}, routing_tables);
  nic_table nics;
  host_net_macos host{nics, runner, [](std::string&) { return -1; }};
  host.load_network_env();
  // The loader's queries read their output too, so they are dropped before the calls under test.
  runner.clear();
  host.tunnel_on("198.51.100.7", true);
  host.tunnel_off("198.51.100.7");
  host.proxy_off("198.51.100.7");
  std::vector<argv_t> read;
  for (const auto& call : runner.calls())
    if (call.read_output)
      read.push_back(call.argv);
  // tunnel_off and proxy_off are both given the server address, yet one delete appears here: a
  // second delete that read its output would fail the test.
  const std::vector<argv_t> expected = {
      {route, "add", "-host", "198.51.100.7", "192.168.7.1"},
      {route, "change", "-host", "198.51.100.7", "192.168.7.1"},
      {route, "delete", "-host", "198.51.100.7"},
  };
  EXPECT_EQ(read, expected);
}

// A command that does not end stops the tunnel-on at once; the changes made
// are undone, the last first, and the DNS servers only where they are the
// tunnel's (this one never reached the service).
TEST(host_net_macos, stuck_command_stops_tunnel_on_and_undoes_the_changes_made)
{
  recording_runner runner;
  runner.answer({networksetup, "-listnetworkserviceorder"}, service_order);
  runner.answer({host_net_macos::netstat, "-nr"}, routing_tables);
  // The answer stays at the user's servers for the whole test, as the stuck command did not set
  // the tunnel's. The undo reads this and sends no restore.
  runner.answer(dns_query(wired), two_and_one);
  // The stuck command is recorded like the others, so it remains the last entry of the shortened
  // tunnel-on list below.
  const argv_t stuck{sudo, networksetup, "-setdnsservers", wired, "100.64.164.3"};
  runner.stuck(stuck);
  nic_table nics;
  host_net_macos host{nics, runner, [](std::string&) { return -1; }};
  load(host);
  runner.clear();
  EXPECT_FALSE(host.tunnel_on("198.51.100.7", false));
  std::vector<argv_t> expected = tunnel_on(false);
  expected.pop_back();  // the cache flush after the stuck command
  for (const argv_t& undo :
       std::vector<argv_t>{dns_query(wired),
                           {networksetup, "-setv6automatic", wired},
                           {route, "delete", "-net", "0.0.0.0/1", "100.64.164.1"},
                           {route, "delete", "-net", "128.0.0.0/1", "100.64.164.1"},
                           {route, "delete", "-host", "198.51.100.7"}})
    expected.push_back(undo);
  EXPECT_EQ(runner.commands(), expected);
}

// A record left by a process that died, replayed by the next one before it
// has read the host: the record's own service gets the servers it had.
TEST(host_net_macos, replay_gives_the_recorded_service_its_servers_back)
{
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder. The
  // folder is emptied first in case an earlier process with the same id left one behind.
  const fs::path folder =
      fs::temp_directory_path() / ("host_net_macos_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Folder and file are limited to their owner, the modes the journal itself uses.
  fs::permissions(folder, fs::perms::owner_all);
  nlohmann::json record{{"system", "macos"}, {"mode", "tunnel"}, {"pid", 0}, {"start", ""}};
  // Listed in the order a tunnel-on makes them; the expected commands below run through them from
  // the end.
  record["changes"] = nlohmann::json::array(
      {{{"change", "server_route"},
        {"server", "198.51.100.7"},
        {"gateway", "192.168.7.1"},
        {"done", true}},
       {{"change", "half_routes"}, {"ipv6", false}, {"done", true}},
       {{"change", "ipv6"}, {"service", wired}, {"set", "off"}, {"done", true}},
       {{"change", "dns"},
        {"service", wired},
        {"before", {"192.168.7.1", "8.8.8.8"}},
        {"done", true}}});
  std::ofstream(folder / "journal.json") << record.dump();
  fs::permissions(folder / "journal.json", fs::perms::owner_read | fs::perms::owner_write);

  recording_runner runner;
  // The service still has the tunnel's server, which is the condition for giving the old ones
  // back. In the stuck test above the answer is the user's list, and the same query leads to no
  // change.
  runner.answer(dns_query(wired), "100.64.164.3\n");
  nic_table nics;
  host_net_macos host{nics, runner, [](std::string&) { return -1; }};
  host.journal().set_folder(folder.string());
  // Nothing was loaded, so nics knows no default service; the name in the commands can come from
  // the record alone.
  EXPECT_TRUE(host.replay_journal());
  const std::vector<argv_t> expected = {
      dns_query(wired),
      {sudo, networksetup, "-setdnsservers", wired, "192.168.7.1", "8.8.8.8"},
      {networksetup, "-setv6automatic", wired},
      {route, "delete", "-net", "0.0.0.0/1", "100.64.164.1"},
      {route, "delete", "-net", "128.0.0.0/1", "100.64.164.1"},
      {route, "delete", "-host", "198.51.100.7"},
  };
  EXPECT_EQ(runner.commands(), expected);
  // With each step undone the record has to go, or the next start would undo the same changes
  // again.
  EXPECT_FALSE(fs::exists(folder / "journal.json"));
  fs::remove_all(folder);
}

}  // namespace
