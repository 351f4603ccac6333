// The Linux host-network layer with a recording runner and temporary files in
// place of resolv.conf and the IPv6 sysctls. The real device, routes and DNS
// in a network namespace are in host_net_linux_e2e.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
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
using varnik::platform::host_journal;
using varnik::platform::host_net_linux;
using varnik::platform::host_net_linux_settings;
using dns_kind = host_net_linux_settings::dns_kind;

// The expected lists spell the tool paths out, so these must equal what the layer passes as the
// first element of a command. The answers given to the runner are registered under the same
// spelling.
const std::string ip = "/sbin/ip";
const std::string resolvectl = "/usr/bin/resolvectl";

// Copies the stream buffer whole, so line ends and blanks survive the comparison. A file that
// cannot be opened gives an empty string, the same as an empty file, which is why the tests check
// existence separately where it matters.
std::string slurp(const fs::path& path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The unnamed stream is closed at the end of the statement, so the text is in the file before the
// next call reads it. An existing file is truncated. Parent folders are not created, and a failed
// open writes nothing and reports nothing.
void put(const fs::path& path, const std::string& text)
{
  std::ofstream(path) << text;
}

// GoogleTest builds a new fixture for each test, so the folder, the runner and the interface table
// start fresh. The layers from make() work on this runner and this table: a test drives the layer,
// then reads the commands from runner, the records from nics and the files under dir.
class host_net_linux_fixture : public ::testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/host_net_linux_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // Only eth0, the interface of the default route, gets a sysctl file. wlan0 has a route in the
    // answers below but no folder here.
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

  // SetUp does not create this folder. In the tests that do not create it themselves, the layer
  // has to make both levels, which lets the journal test check the mode of the folder.
  fs::path journal_folder() const { return dir / "state" / "host"; }
  fs::path journal_file() const { return journal_folder() / "journal.json"; }
  nlohmann::json journal() const
  {
    // With exceptions switched off, text that is not JSON gives a discarded value and does not
    // throw from the parser.
    return nlohmann::json::parse(slurp(journal_file()), nullptr, false);
  }

  // A layer that keeps its journal on disk, as a root process does.
  host_net_linux make_journaled(dns_kind dns)
  {
    host_net_linux host = make(dns);
    // The folder is set before the layer is handed out, so a replay or the first tunnel-on of a
    // test already works with the record on disk.
    host.journal().set_folder(journal_folder().string());
    return host;
  }

  // The device node, resolv.conf and the sysctl folder are all redirected into dir, so a test run
  // does not touch those of the machine. tun_path names a file that is not there, which is what
  // the missing-device test relies on.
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

  // One server of each address family makes the loader sort them into two lists. The search line
  // matters for the restore: a file rebuilt from the server lists alone would lose it, and the
  // comparisons with this text would fail.
  const std::string user_resolv_conf =
      "search example.lan\nnameserver 192.168.1.1\nnameserver fd00::53\n";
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
  // The default device is the same record as the one under eth0, not a second one with equal
  // contents.
  EXPECT_EQ(nics.default_device(), nics.physics.at("eth0"));
  EXPECT_EQ(nics.default_device()->ipv4_gateway, "192.168.1.1");
  EXPECT_EQ(nics.default_device()->ipv6_gateway, "fe80::1");
  EXPECT_EQ(nics.physics.at("wlan0")->ipv4_gateway, "10.0.0.1");
  // wlan0 has no line in the IPv6 answer, so its IPv6 gateway stays empty and is not borrowed from
  // eth0.
  EXPECT_EQ(nics.physics.at("wlan0")->ipv6_gateway, "");
  EXPECT_EQ(nics.default_device()->ipv4_dns, std::vector<std::string>{"192.168.1.1"});
  EXPECT_EQ(nics.default_device()->ipv6_dns, std::vector<std::string>{"fd00::53"});
  // The answers name two interfaces, yet the table has three entries. A further interface in SetUp
  // changes this number as well.
  EXPECT_EQ(nics.physics.size(), 3u);
}

TEST_F(host_net_linux_fixture, resolvectl_sequences_set_the_tunnel_link_and_revert_it)
{
  host_net_linux host = make(dns_kind::resolvectl);
  host.load_network_env();
  // This gives the table a tunnel name without creating a device. The routes and the resolvectl
  // commands below carry tun7 because of it.
  nics.record_tunnel_device("tun7");
  // Drops the route queries made by the load, so that the expected list can begin with the server
  // route.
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
  // The whole list is compared, so an extra, missing or reordered command fails the test too.
  EXPECT_EQ(runner.commands(), expected);
  EXPECT_EQ(slurp(resolv_conf()), user_resolv_conf);
}

TEST_F(host_net_linux_fixture, ipv6_off_is_the_sysctl_of_the_default_interface)
{
  host_net_linux host = make(dns_kind::resolvectl);
  host.load_network_env();
  // The load runs "ip -6 route show default", whose second element is "-6". Without this clear the
  // loop below would fail on that query.
  runner.clear();
  host.tunnel_on("198.51.100.7", false);
  EXPECT_EQ(disable_ipv6(), "1\n");
  for (const argv_t& argv : runner.commands())
    EXPECT_NE(argv[1], "-6") << "no IPv6 route is added while IPv6 is off";
  // Tunnel-off takes no IPv6 flag, so the layer itself has to know that the sysctl was changed.
  host.tunnel_off("198.51.100.7");
  EXPECT_EQ(disable_ipv6(), "0\n");
}

// A second tunnel-on finds the tunnel's own resolv.conf and keeps the user's
// text from the first one's record, so tunnel-off gives the user's file back;
// a second tunnel-off leaves it alone, and a host without resolv.conf does not
// get one. No copy is kept beside resolv.conf: the journal holds it.
TEST_F(host_net_linux_fixture, resolv_conf_is_replaced_and_put_back)
{
  host_net_linux host = make(dns_kind::resolv_conf);
  host.load_network_env();
  host.load_network_dns();
  EXPECT_TRUE(host.tunnel_on("198.51.100.7", true));
  EXPECT_EQ(slurp(resolv_conf()), host_net_linux::tunnel_resolv_conf());
  // By now resolv.conf holds the tunnel's text, so this load reads the file at the moment when it
  // could mistake the tunnel's server for the user's.
  host.load_network_dns();
  EXPECT_TRUE(host.tunnel_on("198.51.100.7", true));
  // The record still has the user's server, not the one in the file that was just read.
  EXPECT_EQ(nics.default_device()->ipv4_dns, std::vector<std::string>{"192.168.1.1"});
  EXPECT_TRUE(host.tunnel_off("198.51.100.7"));
  EXPECT_EQ(slurp(resolv_conf()), user_resolv_conf);
  // Different text from the first file, so a second restore of the old text would show.
  put(resolv_conf(), "nameserver 192.0.2.53\n");
  host.tunnel_off("198.51.100.7");
  EXPECT_EQ(slurp(resolv_conf()), "nameserver 192.0.2.53\n");
  // Removing the file also prepares the loop below, which would otherwise find resolv.conf itself.
  // The folder named conf does not match, since the search is for the full "resolv.conf".
  fs::remove(resolv_conf());
  host.tunnel_on("198.51.100.7", true);
  EXPECT_FALSE(fs::exists(resolv_conf()));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find("resolv.conf"), std::string::npos)
        << entry.path();
}

// The record is on disk before the first change, 0600 in a folder of 0700,
// and names each change with the value it replaces; it goes once tunnel-off
// has put everything back.
TEST_F(host_net_linux_fixture, journal_names_every_change_and_goes_after_tunnel_off)
{
  put(dir / "conf" / "eth0" / "disable_ipv6", "0\n");
  host_net_linux host = make_journaled(dns_kind::resolv_conf);
  host.load_network_env();
  // IPv6 is off here so that the record gets an "ipv6" change. load_network_dns was not called:
  // the "before" text of the DNS change comes from the file itself, not from a parsed server list.
  ASSERT_TRUE(host.tunnel_on("198.51.100.7", false));
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(stat(journal_file().c_str(), &file), 0);
  ASSERT_EQ(stat(journal_folder().c_str(), &folder), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // Read while the tunnel is up, because tunnel-off removes the file.
  const nlohmann::json record = journal();
  EXPECT_EQ(record.value("mode", ""), "tunnel");
  // The changes stand in the order they were made. With IPv6 off, "half_routes" names just the two
  // IPv4 halves. The DNS texts are filled in by the loop below, as they come from the fixture and
  // the layer.
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"change": "server_route", "server": "198.51.100.7", "gateway": "192.168.1.1", "device": "eth0", "done": true},
    {"change": "half_routes", "routes": [["-4", "0.0.0.0/1", "100.64.164.1"], ["-4", "128.0.0.0/1", "100.64.164.1"]],
     "done": true},
    {"change": "ipv6", "device": "eth0", "before": "0\n", "set": "1\n", "done": true},
    {"change": "dns", "kind": "resolv_conf", "set": "", "before": "", "done": true}])");
  // The sizes must agree before the loop: reading past the end of a constant JSON array is
  // undefined, so a mismatch ends the test here.
  ASSERT_EQ(record["changes"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    nlohmann::json want = expected[i];
    if (want["change"] == "dns") {
      want["before"] = user_resolv_conf;
      want["set"] = host_net_linux::tunnel_resolv_conf();
    }
    EXPECT_EQ(record["changes"][i], want) << i;
  }
  EXPECT_TRUE(host.tunnel_off("198.51.100.7"));
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_EQ(slurp(resolv_conf()), user_resolv_conf);
  EXPECT_EQ(disable_ipv6(), "0\n");
}

// A command that does not end within its limit stops the tunnel-on; what it
// had changed is undone (a route only where it is still there), and the host
// and the journal are as before.
TEST_F(host_net_linux_fixture, stuck_command_stops_tunnel_on_and_undoes_what_it_changed)
{
  struct row {
    const char* name;
    // Matched as a complete argument list, so it has to be written exactly as the layer issues it.
    // Its first element also chooses the DNS kind of the row.
    argv_t stuck;
    // Whether the host route to the server was in place when it stopped.
    bool server_route_made;
  };
  // The rows stop at three depths: before anything was changed, between the two half routes, and
  // in the middle of the DNS commands, where "dns" has run and "domain" hangs.
  const row rows[] = {
      {"server_route",
       {ip, "route", "replace", "198.51.100.7", "via", "192.168.1.1", "dev", "eth0"},
       false},
      {"second_half_route",
       {ip, "-4", "route", "add", "128.0.0.0/1", "via", "100.64.164.1", "dev", "tun7"},
       true},
      {"resolvectl", {resolvectl, "domain", "tun7", "~."}, true},
  };
  // The undo names gateway and device, so it matches the route the layer made and not another one
  // to the same address. The ordinary tunnel-off gives the address alone.
  const argv_t delete_server{ip,    "-4",          "route", "del", "198.51.100.7",
                             "via", "192.168.1.1", "dev",   "eth0"};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A runner and a table per row keep the stuck command, the answers and the recorded commands
    // of one row out of the next.
    recording_runner own;
    own.answer({ip, "-4", "route", "show", "default"}, "default via 192.168.1.1 dev eth0 \n");
    // The undo asks for the route before deleting it. Without an answer the route counts as gone
    // and no delete is sent, which is the expectation for the first row.
    if (r.server_route_made)
      own.answer({ip, "-4", "route", "show", "exact", "198.51.100.7"},
                 "198.51.100.7 via 192.168.1.1 dev eth0 \n");
    own.stuck(r.stuck);
    host_net_linux_settings settings;
    settings.dns = r.stuck[0] == resolvectl ? dns_kind::resolvectl : dns_kind::resolv_conf;
    settings.resolv_conf = resolv_conf().string();
    settings.ipv6_conf_dir = (dir / "conf").string();
    settings.session_bus = "";
    nic_table table;
    host_net_linux host(table, own, settings);
    host.journal().set_folder(journal_folder().string());
    host.load_network_env();
    // The name has to be tun7, because two of the stuck commands contain it; with another name
    // they would not match and the tunnel-on would run through.
    table.record_tunnel_device("tun7");
    EXPECT_FALSE(host.tunnel_on("198.51.100.7", false));
    EXPECT_EQ(slurp(resolv_conf()), user_resolv_conf);
    EXPECT_EQ(disable_ipv6(), "0\n");
    EXPECT_FALSE(fs::exists(journal_file()));
    const auto commands = own.commands();
    // Only this command is counted, as the rest of the list differs with the point where the row
    // stopped.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), delete_server),
              r.server_route_made ? 1 : 0);
  }
}

// A record left by a process that died: the replay of the next process puts
// back exactly what it names: routes still there go, routes that are gone
// are skipped, a resolv.conf the user changed since stays, and the record
// goes only when every step is undone.
TEST_F(host_net_linux_fixture, replay_restores_exactly_what_a_dead_process_left)
{
  const std::string tunnel_text = host_net_linux::tunnel_resolv_conf();
  // Writes the record by hand, so the replay is tested against the stored form and not against
  // what this same layer has just saved. The pid of 0 stands for a writer that is no longer
  // running.
  const auto leftover = [&](bool dns_done) {
    nlohmann::json record{{"system", "linux"}, {"mode", "tunnel"}, {"pid", 0}, {"start", ""}};
    // A braced list whose elements are all pairs starting with a string becomes a JSON object,
    // which is how each change is built. The explicit array() keeps the outer list an array.
    record["changes"] = nlohmann::json::array(
        {{{"change", "server_route"},
          {"server", "198.51.100.7"},
          {"gateway", "192.168.1.1"},
          {"device", "eth0"},
          {"done", true}},
         {{"change", "half_routes"},
          {"routes",
           nlohmann::json::array({nlohmann::json::array({"-4", "0.0.0.0/1", "100.64.164.1"})})},
          {"done", true}},
         {{"change", "ipv6"},
          {"device", "eth0"},
          {"before", "0\n"},
          {"set", "1\n"},
          {"done", true}},
         {{"change", "dns"},
          {"kind", "resolv_conf"},
          {"before", user_resolv_conf},
          {"set", tunnel_text},
          {"done", dns_done}}});
    fs::create_directories(journal_folder());
    fs::permissions(journal_folder(), fs::perms::owner_all);
    put(journal_file(), record.dump());
    // put() creates the file with the mode the umask leaves, often readable by others. A record
    // open to others is not replayed, so it is narrowed to the owner here.
    fs::permissions(journal_file(), fs::perms::owner_read | fs::perms::owner_write);
  };
  const argv_t show_server{ip, "-4", "route", "show", "exact", "198.51.100.7"};
  // No answer is registered for this query, so its output shows no route. That is how the test
  // says the half route is gone.
  const argv_t show_half{ip, "-4", "route", "show", "exact", "0.0.0.0/1"};
  const argv_t delete_server{ip,    "-4",          "route", "del", "198.51.100.7",
                             "via", "192.168.1.1", "dev",   "eth0"};
  struct row {
    const char* name;
    std::string resolv_before_replay;
    // Whether the DNS step was marked as finished. False is the state between the write to
    // resolv.conf and the second save of the record.
    bool dns_done;
    std::string resolv_after;
  };
  const row rows[] = {
      {"tunnel_dns_is_put_back", tunnel_text, true, user_resolv_conf},
      // Killed between writing resolv.conf and recording it: the step under
      // way is undone as well.
      {"dns_under_way_is_put_back", tunnel_text, false, user_resolv_conf},
      {"users_own_change_is_kept", "nameserver 192.0.2.99\n", true, "nameserver 192.0.2.99\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Written anew for each row, since a successful replay deletes the file.
    leftover(r.dns_done);
    put(resolv_conf(), r.resolv_before_replay);
    put(dir / "conf" / "eth0" / "disable_ipv6", "1\n");
    runner.clear();
    runner.answer(show_server, "198.51.100.7 via 192.168.1.1 dev eth0 \n");
    host_net_linux host = make_journaled(dns_kind::resolv_conf);
    // There is no load before the replay: the device, gateway and old values come from the record,
    // and the command list below has no route query of the loader in it.
    EXPECT_TRUE(host.replay_journal());
    EXPECT_EQ(slurp(resolv_conf()), r.resolv_after);
    EXPECT_EQ(disable_ipv6(), "0\n");
    // The half route went with the tunnel device: it is looked for, not
    // deleted.
    EXPECT_EQ(runner.commands(), (std::vector<argv_t>{show_half, show_server, delete_server}));
    EXPECT_FALSE(fs::exists(journal_file()));
  }

  // A step that fails keeps the record, without the steps undone before it
  // (the last change is undone first), for the next attempt.
  leftover(true);
  put(resolv_conf(), tunnel_text);
  recording_runner stuck;
  stuck.answer(show_server, "198.51.100.7 via 192.168.1.1 dev eth0 \n");
  // The route is reported as present, so the replay reaches the delete and hangs there. This is
  // its last step, as the server route was the first change made.
  stuck.stuck(delete_server);
  nic_table table;
  host_net_linux_settings settings;
  settings.dns = dns_kind::resolv_conf;
  settings.resolv_conf = resolv_conf().string();
  settings.ipv6_conf_dir = (dir / "conf").string();
  settings.session_bus = "";
  host_net_linux failing(table, stuck, settings);
  failing.journal().set_folder(journal_folder().string());
  EXPECT_FALSE(failing.replay_journal());
  ASSERT_TRUE(fs::exists(journal_file()));
  std::vector<std::string> left;
  const nlohmann::json kept = journal();
  for (const auto& change : kept["changes"])
    left.push_back(change.value("change", ""));
  // dns, ipv6 and half_routes were undone and taken out of the record one by one; only the step
  // that failed is left.
  EXPECT_EQ(left, std::vector<std::string>{"server_route"});
  EXPECT_EQ(slurp(resolv_conf()), user_resolv_conf);
  runner.clear();
  runner.answer(show_server, "198.51.100.7 via 192.168.1.1 dev eth0 \n");
  host_net_linux next = make_journaled(dns_kind::resolv_conf);
  EXPECT_TRUE(next.replay_journal());
  // The half route is not looked up again, because its step left the record in the failed attempt.
  EXPECT_EQ(runner.commands(), (std::vector<argv_t>{show_server, delete_server}));
  EXPECT_FALSE(fs::exists(journal_file()));
}

// Records that must not drive a restore stay where they are and change
// nothing: one whose writer still runs (another engine's), one that others
// could have written, and a symbolic link.
TEST_F(host_net_linux_fixture, journal_that_is_not_a_leftover_of_the_engine_changes_nothing)
{
  const std::string tunnel_text = host_net_linux::tunnel_resolv_conf();
  struct row {
    const char* name;
    long pid;
    fs::perms mode;
    bool link;
  };
  const row rows[] = {
      {"writer_still_runs", static_cast<long>(getppid()),
       fs::perms::owner_read | fs::perms::owner_write, false},
      {"open_to_others", 0,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
           fs::perms::others_write,
       false},
      {"symbolic_link", 0, fs::perms::owner_read | fs::perms::owner_write, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the file, link or mode of the previous row, so each row is refused for its own
    // reason.
    fs::remove_all(dir / "state");
    fs::create_directories(journal_folder());
    fs::permissions(journal_folder(), fs::perms::owner_all);
    nlohmann::json record{{"system", "linux"},
                          {"mode", "tunnel"},
                          {"pid", r.pid},
                          {"start", host_journal::process_start(r.pid)},
                          {"changes", nlohmann::json::array({{{"change", "dns"},
                                                              {"kind", "resolv_conf"},
                                                              {"before", user_resolv_conf},
                                                              {"set", tunnel_text},
                                                              {"done", true}}})}};
    // The link's target has an owner-only mode and lies outside the journal folder, so the link
    // itself is what sets this row apart.
    const fs::path written = r.link ? dir / "state" / "elsewhere.json" : journal_file();
    put(written, record.dump());
    fs::permissions(written, r.mode);
    if (r.link)
      fs::create_symlink(written, journal_file());
    put(resolv_conf(), tunnel_text);
    host_net_linux host = make_journaled(dns_kind::resolv_conf);
    // Leaving such a record alone counts as success. False is for a restore that was tried and did
    // not finish.
    EXPECT_TRUE(host.replay_journal());
    EXPECT_EQ(slurp(resolv_conf()), tunnel_text);
    // symlink_status looks at the link itself; a plain exists() on the path would follow it and
    // report on the target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal_file())));
  }
}

TEST_F(host_net_linux_fixture, nothing_changes_without_a_default_service_or_a_literal_server)
{
  host_net_linux host = make(dns_kind::resolv_conf);
  host.tunnel_on("198.51.100.7", true);
  host.tunnel_off("198.51.100.7");
  // 5005 is the answer while no default device is known. Once one is loaded, the same call returns
  // 0 in the desktop-session test.
  EXPECT_EQ(host.flush_proxy("http://127.0.0.1:9876/proxy"), 5005);
  host.load_network_env();
  runner.clear();
  // Three forms that must not reach the ip command: a word it could take for an option, a host
  // name, and an address followed by further arguments.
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
  // A default device is loaded, so the result is 0 and not 5005, even though no command was run.
  EXPECT_EQ(quiet.flush_proxy("http://127.0.0.1:9876/proxy"), 0);
  EXPECT_TRUE(runner.commands().empty());

  host_net_linux_settings settings;
  settings.session_bus = "unix:path=/run/user/1000/bus";
  settings.gsettings = "/bin/true";
  host_net_linux desktop(nics, runner, settings);
  // The address is set before the mode, so automatic mode does not start with an older address.
  // Switching off changes the mode alone and leaves the address as it is.
  desktop.proxy_on("9876");
  desktop.proxy_off("");
  const std::vector<argv_t> expected = {
      {"/bin/true", "set", "org.gnome.system.proxy", "autoconfig-url",
       "http://127.0.0.1:9876/proxy"},
      {"/bin/true", "set", "org.gnome.system.proxy", "mode", "auto"},
      {"/bin/true", "set", "org.gnome.system.proxy", "mode", "none"},
  };
  EXPECT_EQ(runner.commands(), expected);
}

}  // namespace
