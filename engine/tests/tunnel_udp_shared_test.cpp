// The UDP flow relay: crafted datagrams from programs go into the stack, the
// relay carries them directly or through hive over TLS, and the replies
// leave the stack towards the programs from the address they wrote to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "async/net/configure.h"
#include "async/net/limits.h"
#include "async/net/packet/udp_mgr.h"
#include "async/net/tunnel/tunnel_udp_shared.h"
#include "object.h"
#include "open_files.h"
#include "relay_harness.h"

namespace {

using namespace relay_harness;
using stack_harness::v4;
using stack_harness::v6;
namespace configure = varnik::async::net::configure;
namespace tunnel = varnik::async::net::tunnel;

// Sends one datagram from a loopback socket of its own to the port.
void send_from_elsewhere(uint16_t port, const std::string& payload)
{
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

class tunnel_udp_shared_test : public fixture {};

TEST_F(tunnel_udp_shared_test, direct_flow_answers_from_its_destination_and_only_from_it)
{
  configure::option("ForceRouting", "off");
  auto echo = echo_peer();
  const endpoint program = v4("10.0.0.2", 41001);
  const endpoint target = v4("127.0.0.1", echo->port());
  ASSERT_EQ(send(program, target, "ping"), 0);
  std::vector<reply> got = replies_to(program, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, "127.0.0.1:" + std::to_string(echo->port()));
  EXPECT_EQ(got[0].payload, "ping");

  // A stranger who finds the flow's host port is not the destination.
  tunnel::tunnel_udp_shared* flow = flow_between(program, target);
  ASSERT_NE(flow, nullptr);
  ASSERT_NE(flow->outer_udp, nullptr);
  EXPECT_EQ(flow->tls, 0);
  send_from_elsewhere(host_port(*flow), "forged");
  EXPECT_TRUE(replies_during(program, 300).empty());

  // The flow stays open across bursts and carries the next datagram.
  ASSERT_EQ(send(program, target, "again"), 0);
  got = replies_to(program, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "again");
  EXPECT_EQ(flow_between(program, target), flow);
  EXPECT_EQ(echo->received(), 2);
}

TEST_F(tunnel_udp_shared_test, one_source_port_to_two_destinations_makes_two_flows)
{
  configure::option("ForceRouting", "off");
  auto first = echo_peer();
  auto second = echo_peer();
  const endpoint program = v4("10.0.0.2", 41002);
  ASSERT_EQ(send(program, v4("127.0.0.1", first->port()), "to first"), 0);
  ASSERT_EQ(send(program, v4("127.0.0.1", second->port()), "to second"), 0);
  const std::vector<reply> got = replies_to(program, 2);
  ASSERT_EQ(got.size(), 2u);
  for (const reply& r : got) {
    const uint16_t from = r.payload == "to first" ? first->port() : second->port();
    EXPECT_EQ(r.from, "127.0.0.1:" + std::to_string(from)) << r.payload;
  }
  EXPECT_EQ(first->received(), 1);
  EXPECT_EQ(second->received(), 1);
  // The same port number of an IPv6 program names another flow again.
  EXPECT_NE(tunnel::udp_mgr::flow_key("10.0.0.2", "41002", "127.0.0.1", "53"),
            tunnel::udp_mgr::flow_key("::10.0.0.2", "41002", "127.0.0.1", "53"));
}

TEST_F(tunnel_udp_shared_test, tls_flow_sends_waiting_datagrams_after_one_head_in_order)
{
  auto echo = echo_peer();
  const endpoint program = v4("10.0.0.2", 41003);
  const endpoint target = v4("127.0.0.1", echo->port());
  for (const char* d : {"one", "two", "three"})
    ASSERT_EQ(send(program, target, d), 0);
  tunnel::tunnel_udp_shared* flow = flow_between(program, target);
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->tls, 1);
  EXPECT_EQ(flow->pending.size(), 3u);
  const std::vector<reply> got = replies_to(program, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].payload, "one");
  EXPECT_EQ(got[1].payload, "two");
  EXPECT_EQ(got[2].payload, "three");
  for (const reply& r : got)
    EXPECT_EQ(r.from, "127.0.0.1:" + std::to_string(echo->port()));
  const auto head = up().hive->log().wait_for(
      [&](const hive::json& e) {
        const std::string line = e.dump();
        return e.value("event", "") == "stream" &&
               line.find("/api/net/udp/v2") != std::string::npos &&
               line.find("10.0.0.2:41003") != std::string::npos;
      },
      std::chrono::milliseconds(2000));
  EXPECT_FALSE(head.is_null()) << "no UDP head with Qz-Local 10.0.0.2:41003 reached hive";
}

TEST_F(tunnel_udp_shared_test, an_empty_datagram_closes_the_flow_and_is_not_forwarded)
{
  configure::option("ForceRouting", "off");
  auto echo = echo_peer();
  const endpoint program = v4("10.0.0.2", 41004);
  const endpoint target = v4("127.0.0.1", echo->port());
  ASSERT_EQ(send(program, target, "ping"), 0);
  ASSERT_EQ(replies_to(program, 1).size(), 1u);
  ASSERT_NE(flow_between(program, target), nullptr);
  ASSERT_EQ(send(program, target, ""), 0);
  EXPECT_EQ(flow_between(program, target), nullptr);
  replies_during(program, 200);
  EXPECT_EQ(echo->received(), 1);
}

// An option that would forge header lines leaves the flow without a head:
// the flow closes, and nothing of it reaches the server.
TEST_F(tunnel_udp_shared_test, a_flow_whose_head_cannot_be_built_is_closed_unsent)
{
  auto echo = echo_peer();
  const endpoint program = v4("10.0.0.2", 41005);
  const endpoint target = v4("127.0.0.1", echo->port());
  configure::option("UID", "user-1\r\nQz-Admin: yes");
  ASSERT_EQ(send(program, target, "first"), 0);
  EXPECT_EQ(flow_between(program, target), nullptr);
  EXPECT_TRUE(replies_during(program, 300).empty());
  EXPECT_EQ(echo->received(), 0);

  // With the option mended, the next datagram opens a flow and is carried.
  configure::option("UID", "user-1");
  ASSERT_EQ(send(program, target, "second"), 0);
  const std::vector<reply> got = replies_to(program, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "second");
  EXPECT_EQ(echo->received(), 1);
}

// Past the bound on open flows a new flow closes the one its program used
// least recently; a flow in use keeps its place.
TEST_F(tunnel_udp_shared_test, past_the_flow_bound_the_least_recently_used_flow_makes_room)
{
  constexpr size_t bound = varnik::async::net::limits::max_udp_flows;
  // One host socket per direct flow, and room for the rest of the bench.
  const rlim_t need = bound + 512;
  if (!test_files::allow_open_files(need))
    GTEST_SKIP() << "needs " << need << " open files";
  configure::option("ForceRouting", "off");
  auto echo = echo_peer();
  const endpoint target = v4("127.0.0.1", echo->port());
  tunnel::udp_mgr& table = tunnel::udp_mgr::unique();
  const size_t older = table.size();

  std::vector<endpoint> programs = {v4("10.0.1.1", 20000)};
  ASSERT_EQ(send(programs[0], target, "first"), 0);
  for (uint16_t port = 20001; table.size() < bound; ++port) {
    programs.push_back(v4("10.0.1.1", port));
    ASSERT_EQ(send(programs.back(), target, "fill"), 0);
  }
  ASSERT_GE(programs.size(), 3u);
  // The first flow carries another datagram: now it is the most recent.
  ASSERT_EQ(send(programs[0], target, "again"), 0);
  // The flows older than this case make room first, then the second flow.
  for (uint16_t i = 0; i <= older; ++i) {
    programs.push_back(v4("10.0.2.1", static_cast<uint16_t>(30000 + i)));
    ASSERT_EQ(send(programs.back(), target, "new"), 0);
    EXPECT_EQ(table.size(), bound);
  }
  EXPECT_NE(flow_between(programs[0], target), nullptr) << "the flow in use was closed";
  EXPECT_EQ(flow_between(programs[1], target), nullptr) << "the least recent flow stayed";
  EXPECT_NE(flow_between(programs[2], target), nullptr);
  EXPECT_NE(flow_between(programs.back(), target), nullptr);

  for (const endpoint& program : programs)
    if (tunnel::tunnel_udp_shared* flow = flow_between(program, target))
      flow->close();
}

struct idle_case {
  uint32_t silent_ms;
  bool open;
};

// The sweep runs once a second; a flow goes 15 to 17 s after its last datagram.
TEST_F(tunnel_udp_shared_test, idle_flows_close_after_fifteen_seconds_of_silence)
{
  configure::option("ForceRouting", "off");
  auto echo = echo_peer();
  const idle_case cases[] = {{14000, true}, {15000, true}, {16000, false}, {18000, false}};
  uint16_t port = 41010;
  for (const idle_case& c : cases) {
    use_fake_clock();
    const endpoint program = v4("10.0.0.2", port++);
    const endpoint target = v4("127.0.0.1", echo->port());
    ASSERT_EQ(send(program, target, "ping"), 0);
    ASSERT_EQ(replies_to(program, 1).size(), 1u);
    tunnel::tunnel_udp_shared* flow = flow_between(program, target);
    ASSERT_NE(flow, nullptr);
    const uint64_t id = flow->id();
    // The sweep right after the reply turns its mark into the time stamp.
    varnik::object_mgr::unique().sweep();
    for (uint32_t t = 0; t < c.silent_ms; t += 1000) {
      advance(1000);
      varnik::object_mgr::unique().sweep();
    }
    EXPECT_EQ(flow_between(program, target) != nullptr, c.open) << c.silent_ms << " ms";
    if (!c.open) {
      // The next datagram opens a new flow with a new host socket.
      ASSERT_EQ(send(program, target, "later"), 0);
      ASSERT_EQ(replies_to(program, 1).size(), 1u);
      ASSERT_NE(flow_between(program, target), nullptr);
      EXPECT_NE(flow_between(program, target)->id(), id);
    }
  }
}

TEST_F(tunnel_udp_shared_test, a_dns_flow_over_tls_ends_with_its_first_answer)
{
  configure::option("DNSProtocol", "tls");
  const endpoint program = v4("10.0.0.2", 41020);
  const endpoint server = resolver_endpoint();
  ASSERT_EQ(send(program, server, query_of(0x4242, "tls.test")), 0);
  tunnel::tunnel_udp_shared* flow = flow_between(program, server);
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->tls, 1);
  const std::vector<reply> got = replies_to(program, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(id_of(got[0].payload), 0x4242);
  EXPECT_EQ(got[0].from, up().resolver_ip + ":53");
  EXPECT_EQ(flow_between(program, server), nullptr);
}

}  // namespace
