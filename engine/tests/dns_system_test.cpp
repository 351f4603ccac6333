// DNS forwarding on the fast path through hive's scrambled DNS port: answers,
// the four DNSProtocol values, switching between the paths on the fast
// path's failures and successes, answers from strangers, programs that share
// a message id, and the attach and detach commands.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "async/net/configure.h"
#include "async/net/dns/dns_system.h"
#include "engine_config.h"
#include "relay_harness.h"
#include "security/encrypt_v1.h"

namespace {

using namespace relay_harness;
using stack_harness::v4;
using stack_harness::v6;
namespace configure = varnik::async::net::configure;
namespace dns_system = varnik::async::net::dns_system;

class dns_system_test : public fixture {
protected:
  // The asked name of an answer (the first question), dotted.
  static std::string question(const std::string& message)
  {
    std::string name;
    for (size_t at = 12; at < message.size() && message[at] != 0;) {
      const size_t n = static_cast<uint8_t>(message[at]);
      if (!name.empty())
        name += '.';
      name += message.substr(at + 1, n);
      at += n + 1;
    }
    return name;
  }
  static bool has_flow(const endpoint& program)
  {
    return flow_between(program, resolver_endpoint()) != nullptr;
  }
};

TEST_F(dns_system_test, the_fast_path_answers_from_the_asked_server_without_a_flow)
{
  const endpoint program = v4("10.0.0.2", 43001);
  ASSERT_EQ(send(program, resolver_endpoint(), query_of(0x0101, "fast.test")), 0);
  EXPECT_FALSE(has_flow(program));
  const std::vector<reply> got = replies_to(program, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, up().resolver_ip + ":53");
  EXPECT_EQ(id_of(got[0].payload), 0x0101);
  EXPECT_EQ(question(got[0].payload), "fast.test");
  EXPECT_TRUE(dns_system::dns_cache_map.empty());
  EXPECT_EQ(dns_system::dns_fast_success_count.load(), 1u);
}

struct protocol_case {
  const char* option;
  bool fast;     // a query waits on the fast path
  bool relayed;  // a TLS flow carries it too
};

class dns_protocol_test : public dns_system_test,
                          public ::testing::WithParamInterface<protocol_case> {};

// Each path that carries the query delivers its own answer.
TEST_P(dns_protocol_test, queries_take_the_paths_of_the_option)
{
  const protocol_case c = GetParam();
  configure::option("DNSProtocol", c.option);
  const endpoint program = v4("10.0.0.2", 43002);
  ASSERT_EQ(send(program, resolver_endpoint(), query_of(0x0202, "paths.test")), 0);
  EXPECT_EQ(!dns_system::dns_cache_map.empty(), c.fast);
  EXPECT_EQ(has_flow(program), c.relayed);
  const size_t expected = (c.fast ? 1 : 0) + (c.relayed ? 1 : 0);
  std::vector<reply> got = replies_to(program, expected);
  for (const reply& r : replies_during(program, 200))
    got.push_back(r);
  ASSERT_EQ(got.size(), expected);
  for (const reply& r : got) {
    EXPECT_EQ(id_of(r.payload), 0x0202);
    EXPECT_EQ(question(r.payload), "paths.test");
  }
  EXPECT_FALSE(has_flow(program));
}

INSTANTIATE_TEST_SUITE_P(cases, dns_protocol_test,
                         ::testing::Values(protocol_case{"udp", true, false},
                                           protocol_case{"tls", false, true},
                                           protocol_case{"udp_and_tls", true, true},
                                           protocol_case{"other", true, true}),
                         [](const auto& info) { return std::string(info.param.option); });

// hive drops answers: the fast path first runs beside the TLS relay, then
// gives way to it; answers within the window make it the only path again.
TEST_F(dns_system_test, the_protocol_follows_the_fast_paths_failures_and_successes)
{
  use_fake_clock();
  up().hive->faults().drop_dns = true;
  // Each query from a port of its own, so that no TLS flow carries two.
  auto ask = [&](uint16_t id) {
    ASSERT_EQ(send(v4("10.0.0.2", static_cast<uint16_t>(43100 + id)), resolver_endpoint(),
                   query_of(id, "switch.test")),
              0);
  };
  ask(1);
  ask(2);
  advance(5001);
  ask(3);  // its sweep gives up the first two
  EXPECT_EQ(configure::dns_protocol.load(), 3);
  EXPECT_EQ(dns_system::dns_fast_failure_count.load(), 2u);

  // Both paths run now; the fast path keeps failing.
  advance(1000);
  ask(4);
  EXPECT_EQ(configure::dns_protocol.load(), 3);
  advance(5001);
  ask(5);  // gives up 3 and 4: four failures
  EXPECT_EQ(configure::dns_protocol.load(), 1);

  // Relay only: the fast path is not asked, and nothing moves it back.
  const size_t waiting = dns_system::dns_cache_map.size();
  ask(6);
  EXPECT_EQ(dns_system::dns_cache_map.size(), waiting);
  EXPECT_EQ(replies_to(v4("10.0.0.2", 43106), 1).size(), 1u);
  EXPECT_EQ(configure::dns_protocol.load(), 1);

  // A new option value while hive answers again: two answers within the
  // window make the fast path the only one.
  up().hive->faults().drop_dns = false;
  configure::option("DNSProtocol", "other");
  dns_system::dns_cache_map.clear();
  dns_system::dns_fast_failure_count = 0;
  dns_system::dns_fast_success_count = 0;
  ask(7);
  ask(8);
  run_until([] { return configure::dns_protocol.load() == 0; });
  EXPECT_EQ(configure::dns_protocol.load(), 0);
  EXPECT_EQ(dns_system::dns_fast_failure_count.load(), 0u);
  EXPECT_EQ(dns_system::dns_fast_success_count.load(), 2u);
}

TEST_F(dns_system_test, an_answer_from_anyone_but_hive_is_ignored)
{
  up().hive->faults().drop_dns = true;
  const endpoint program = v4("10.0.0.2", 43004);
  ASSERT_EQ(send(program, resolver_endpoint(), query_of(0x0404, "spoof.test")), 0);
  ASSERT_EQ(dns_system::dns_cache_map.size(), 1u);
  const uint16_t wire_id = dns_system::dns_cache_map.begin()->first;
  // A forged answer with the right id, scrambled as hive would, from another port.
  std::string forged = answer_of(query_of(0, "spoof.test"));
  std::memcpy(forged.data(), &wire_id, sizeof wire_id);
  std::string wire;
  varnik::encrypt_v1(dns_system::scramble_key(forged.size()), forged.data(), forged.size(), wire);
  const uint16_t port = fast_path_port();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
  EXPECT_TRUE(replies_during(program, 300).empty());
  EXPECT_EQ(dns_system::dns_cache_map.size(), 1u);
}

// Queries follow HivePort when it changes, and answers are taken from the
// server it names now: a stand-in server on another port first, then hive
// again.
TEST_F(dns_system_test, the_fast_path_follows_a_new_hive_port)
{
  const int stand_in = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(stand_in, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(stand_in, reinterpret_cast<sockaddr*>(&a), &length);
  timeval limit{2, 0};
  ::setsockopt(stand_in, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  configure::option("HivePort", std::to_string(ntohs(a.sin_port)));

  const endpoint program = v4("10.0.0.2", 43006);
  ASSERT_EQ(send(program, resolver_endpoint(), query_of(0x0808, "moved.test")), 0);
  char buffer[512];
  sockaddr_in from{};
  length = sizeof from;
  const ssize_t n =
      ::recvfrom(stand_in, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  ASSERT_GT(n, 0) << "the query did not go to the new port";
  std::string plain;
  varnik::decrypt_v1(dns_system::scramble_key(size_t(n)), buffer, size_t(n), plain);
  EXPECT_EQ(question(plain), "moved.test");
  const std::string answer = answer_of(plain);
  std::string wire;
  varnik::encrypt_v1(dns_system::scramble_key(answer.size()), answer.data(), answer.size(), wire);
  ::sendto(stand_in, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  const std::vector<reply> got = replies_to(program, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(id_of(got[0].payload), 0x0808);

  configure::option("HivePort", std::to_string(up().hive->tls_port()));
  const endpoint again = v4("10.0.0.2", 43007);
  ASSERT_EQ(send(again, resolver_endpoint(), query_of(0x0909, "back.test")), 0);
  const std::vector<reply> back = replies_to(again, 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(question(back[0].payload), "back.test");
  timeval short_limit{0, 200000};
  ::setsockopt(stand_in, SOL_SOCKET, SO_RCVTIMEO, &short_limit, sizeof short_limit);
  EXPECT_LT(::recv(stand_in, buffer, sizeof buffer, 0), 0) << "a query still went to the old port";
  ::close(stand_in);
}

TEST_F(dns_system_test, two_programs_with_one_message_id_each_get_their_own_answer)
{
  const endpoint first = v4("10.0.0.2", 43005);
  const endpoint second = v6("fd00::3", 43005);
  ASSERT_EQ(send(first, resolver_endpoint(), query_of(0x7777, "first.test")), 0);
  ASSERT_EQ(send(second, resolver_endpoint(), query_of(0x7777, "second.test")), 0);
  EXPECT_EQ(dns_system::dns_cache_map.size(), 2u);
  const std::vector<reply> a = replies_to(first, 1);
  const std::vector<reply> b = replies_to(second, 1);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(id_of(a[0].payload), 0x7777);
  EXPECT_EQ(question(a[0].payload), "first.test");
  EXPECT_EQ(id_of(b[0].payload), 0x7777);
  EXPECT_EQ(question(b[0].payload), "second.test");
}

// Many queries in flight at once, most of them leaving in one batch at the
// end of the loop turn and coming back in batches: every program gets one
// answer, to its own question under its own id, though each id is shared by
// an IPv4 and an IPv6 program.
TEST_F(dns_system_test, many_queries_in_flight_each_get_their_own_answer)
{
  constexpr int programs = 64;
  auto program = [](int i) {
    const auto port = static_cast<uint16_t>(43200 + i);
    return i % 2 == 0 ? v4("10.0.0.2", port) : v6("fd00::3", port);
  };
  auto id = [](int i) { return static_cast<uint16_t>(0x5000 + i / 2); };
  auto name = [](int i) { return "q" + std::to_string(i) + ".test"; };
  for (int i = 0; i < programs; ++i)
    ASSERT_EQ(send(program(i), resolver_endpoint(), query_of(id(i), name(i))), 0);
  for (int i = 0; i < programs; ++i) {
    const std::vector<reply> got = replies_to(program(i), 1);
    ASSERT_EQ(got.size(), 1u) << name(i);
    EXPECT_EQ(id_of(got[0].payload), id(i)) << name(i);
    EXPECT_EQ(question(got[0].payload), name(i));
  }
  EXPECT_TRUE(dns_system::dns_cache_map.empty());
}

struct command_case {
  const char* target;
  const char* name;
  std::string json;
};

TEST(dns_command, commands_carry_their_length_and_escaped_json)
{
  const command_case cases[] = {
      {"h", "u", R"({"target":"h","name":"u"})"},
      {"a\"b", "c\\d", R"({"target":"a\"b","name":"c\\d"})"},
      {"line\nbreak", "\x01", R"({"target":"line\nbreak","name":"\u0001"})"},
  };
  for (const command_case& c : cases) {
    const std::string d = dns_system::command_datagram(c.target, c.name, 1);
    ASSERT_EQ(d.size(), c.json.size() + 2) << c.target;
    EXPECT_EQ(static_cast<uint8_t>(d[0]), d.size() % 256) << c.target;
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d.substr(2), c.json);
  }
  EXPECT_EQ(dns_system::command_datagram("h", "u", 1).size(), 27u);
  EXPECT_EQ(dns_system::command_datagram("h", "u", 0)[1], 0);
}

TEST(dns_command, the_scramble_is_its_own_inverse_under_the_length_key)
{
  EXPECT_EQ(dns_system::scramble_key(27), 27 | varnik::config::dns_scramble_mask);
  EXPECT_EQ(dns_system::scramble_key(256 + 27), 27 | varnik::config::dns_scramble_mask);
  const std::string plain("\x00\x01query\xff", 8);
  std::string wire, back;
  varnik::encrypt_v1(0x5a, plain.data(), plain.size(), wire);
  ASSERT_EQ(wire.size(), plain.size());
  EXPECT_EQ(static_cast<uint8_t>(wire[0]), 0x5a);
  varnik::decrypt_v1(0x5a, wire.data(), wire.size(), back);
  EXPECT_EQ(back, plain);
}

TEST_F(dns_system_test, attach_and_detach_reach_hive_unless_the_protocol_is_tls)
{
  const std::string target = "node \"7\"";
  dns_system::attach(target);
  const auto attached = up().hive->log().wait_for(
      [&](const hive::json& e) {
        return e.value("event", "") == "dns_attach" && e.value("target", "") == target;
      },
      std::chrono::milliseconds(2000));
  ASSERT_FALSE(attached.is_null());
  EXPECT_EQ(attached.value("name", ""), "user-1");

  configure::option("DNSProtocol", "tls");
  dns_system::detach("tls-only");
  dns_system::attach("tls-only");
  configure::option("DNSProtocol", "udp");
  dns_system::detach(target);
  ASSERT_FALSE(up().hive->log()
                   .wait_for(
                       [&](const hive::json& e) {
                         return e.value("event", "") == "dns_detach" &&
                                e.value("target", "") == target;
                       },
                       std::chrono::milliseconds(2000))
                   .is_null());
  for (const hive::json& e : up().hive->log().snapshot())
    EXPECT_NE(e.value("target", ""), "tls-only");
}

}  // namespace
