// The packet interface manager: interfaces and listeners made on the fly per
// destination, what it refuses, and where the stack's packets go.
#include <gtest/gtest.h>

#include "async/net/configure.h"
#include "async/net/packet/nic.h"
#include "async/net/packet/nic_mgr.h"
#include "async/packet_sink.h"
#include "object.h"
#include "lwip/ip.h"
#include "lwip/ip4_frag.h"
#include "lwip/netif.h"
#include "stack_harness.h"

namespace {

using namespace stack_harness;
namespace tunnel = varnik::async::net::tunnel;
namespace configure = varnik::async::net::configure;

using nic_mgr_test = fixture;

TEST_F(nic_mgr_test, standing_listeners_exist_right_after_init)
{
  // UDP 53 and 443, TCP 80 and 443: before any packet arrived.
  EXPECT_GE(tcp_listeners_started(), 2u);
  EXPECT_GE(udp_listeners_started(), 2u);
  const size_t tcp = tcp_listeners_started();
  const size_t udp = udp_listeners_started();
  const endpoint me = v4("10.0.0.2", 40001);
  input(tcp_packet(me, v4("10.20.0.1", 443), 1, 0, tcp_flag::syn, 65535));
  input(tcp_packet(me, v4("10.20.0.1", 80), 1, 0, tcp_flag::syn, 65535));
  input(udp_packet(me, v4("10.20.0.1", 53), "q"));
  input(udp_packet(me, v4("10.20.0.1", 443), "q"));
  EXPECT_EQ(tcp_listeners_started(), tcp);
  EXPECT_EQ(udp_listeners_started(), udp);
  for (const bytes& p : take_output()) {
    const parsed s = parse(p);
    if (s.protocol == 6 && (s.flags & tcp_flag::syn))
      input(tcp_packet(s.to, s.from, 2, s.seq + 1, tcp_flag::rst | tcp_flag::ack, 0));
  }
  datagrams().clear();
}

TEST_F(nic_mgr_test, syns_to_several_destinations_make_one_interface_and_listener_each)
{
  const size_t nics = nic_count();
  const size_t listeners = tcp_listeners_started();
  const endpoint me = v4("10.0.0.2", 40002);
  const endpoint targets[] = {v4("10.21.0.1", 7001), v4("10.21.0.2", 7002), v4("10.21.0.3", 7003)};
  for (const endpoint& to : targets) {
    // The first SYN makes both; a repeated SYN makes nothing more.
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(input(tcp_packet(me, to, 1, 0, tcp_flag::syn, 65535)), 0);
  }
  EXPECT_EQ(nic_count(), nics + 3);
  EXPECT_EQ(tcp_listeners_started(), listeners + 3);

  // Every destination answers from its own address, announcing 1,460.
  size_t answers = 0;
  for (const bytes& p : take_output()) {
    const parsed s = parse(p);
    ASSERT_TRUE(s.checksums_ok);
    ASSERT_EQ(s.flags, tcp_flag::syn | tcp_flag::ack);
    EXPECT_EQ(s.mss, 1460);
    bool known = false;
    for (const endpoint& to : targets)
      known = known || (s.from.ip == to.ip && s.from.port == to.port);
    EXPECT_TRUE(known);
    ++answers;
    input(tcp_packet(me, s.from, 2, s.seq + 1, tcp_flag::rst | tcp_flag::ack, 0));
  }
  EXPECT_EQ(answers, 6u);  // each SYN answered (the repeat as a retransmission)
}

TEST_F(nic_mgr_test, tcp_and_udp_to_one_port_make_one_listener_of_each)
{
  const size_t tcp = tcp_listeners_started();
  const size_t udp = udp_listeners_started();
  const endpoint me = v4("10.0.0.2", 40003);
  const endpoint to = v4("10.22.0.1", 7100);
  input(tcp_packet(me, to, 1, 0, tcp_flag::syn, 65535));
  input(udp_packet(me, to, "x"));
  EXPECT_EQ(tcp_listeners_started(), tcp + 1);
  EXPECT_EQ(udp_listeners_started(), udp + 1);
  const parsed synack = parse(take_output().at(0));
  input(tcp_packet(me, to, 2, synack.seq + 1, tcp_flag::rst | tcp_flag::ack, 0));
  ASSERT_EQ(datagrams().size(), 1u);
  datagrams().clear();
}

struct refusal {
  const char* name;
  bytes packet;
  int expected;
};

TEST_F(nic_mgr_test, refuses_what_it_cannot_carry)
{
  const endpoint me = v4("10.0.0.2", 40004);
  const endpoint to = v4("10.23.0.1", 7200);
  bytes version5 = udp_packet(me, to, "x");
  version5[0] = 0x55;
  bytes short_header = tcp_packet(me, to, 1, 0, tcp_flag::syn, 65535);
  short_header.resize(22);  // the IP header, but not the ports
  bytes bad_ihl = udp_packet(me, to, "x");
  bad_ihl[0] = 0x44;
  bytes ipv6_extension = udp_packet(v6("fd00::2", 1), v6("2001:db8::23", 2), "x");
  ipv6_extension[6] = 0;  // hop-by-hop options
  const refusal cases[] = {
      {"ICMPv4 echo", icmp_echo(me, to), 2001},
      {"version 5", version5, 2002},
      {"empty", {}, 2002},
      {"shorter than the ports", short_header, 2001},
      {"header length below 20", bad_ihl, 2001},
      {"IPv6 extension header", ipv6_extension, 2001},
      {"ten bytes of IPv4", bytes(10, 0x45), 2001},
  };
  const size_t nics = nic_count();
  const size_t udp = udp_listeners_started();
  for (const refusal& c : cases)
    EXPECT_EQ(input(c.packet), c.expected) << c.name;
  EXPECT_EQ(nic_count(), nics);
  EXPECT_EQ(udp_listeners_started(), udp);
  EXPECT_TRUE(take_output().empty());
}

TEST_F(nic_mgr_test, ipv6_is_refused_while_the_option_is_off)
{
  const size_t nics = nic_count();
  const size_t tcp = tcp_listeners_started();
  configure::option("IPv6", "off");
  const int result =
      input(tcp_packet(v6("fd00::2", 40005), v6("2001:db8::24", 7300), 1, 0, tcp_flag::syn, 65535));
  configure::option("IPv6", "on");
  EXPECT_EQ(result, 2002);
  EXPECT_EQ(nic_count(), nics);
  EXPECT_EQ(tcp_listeners_started(), tcp);
}

TEST_F(nic_mgr_test, icmpv6_goes_to_the_default_ipv6_interface)
{
  const size_t nics = nic_count();
  const endpoint me = v6("fd00::2", 0);
  // The default interface answers for its own address...
  ASSERT_EQ(input(icmp_echo(me, v6("2000::10:10:10:1", 0))), 0);
  const std::vector<bytes> out = take_output();
  ASSERT_EQ(out.size(), 1u);
  const parsed reply = parse(out[0]);
  EXPECT_EQ(reply.protocol, 58);
  EXPECT_EQ(reply.from.ip, v6("2000::10:10:10:1", 0).ip);
  EXPECT_EQ(static_cast<uint8_t>(reply.payload[0]), 129);  // echo reply
  // ...and takes ICMPv6 to any other address without making an interface.
  EXPECT_EQ(input(icmp_echo(me, v6("2001:db8::25", 0))), 0);
  EXPECT_EQ(nic_count(), nics);
}

TEST_F(nic_mgr_test, ipv6_flows_get_their_own_interface_and_a_segment_size_of_1440)
{
  const size_t nics = nic_count();
  const endpoint me = v6("fd00::2", 40006);
  const endpoint to = v6("2001:db8::26", 7400);
  program app(me, to);
  const parsed synack = app.connect();
  ASSERT_EQ(synack.flags, tcp_flag::syn | tcp_flag::ack);
  EXPECT_TRUE(synack.checksums_ok);
  EXPECT_EQ(synack.mss, 1440);
  EXPECT_EQ(nic_count(), nics + 1);
  ASSERT_FALSE(connections().empty());
  accepted& flow = *connections().back();
  EXPECT_EQ(flow.ep->local.ip, "2001:DB8::26");  // the engine's text form
  EXPECT_EQ(flow.ep->local.port, "7400");
  EXPECT_EQ(flow.ep->remote.ip, "FD00::2");
  app.send("over six");
  EXPECT_EQ(flow.received, "over six");
  app.rst();
  flow.ep->close({});
}

TEST_F(nic_mgr_test, later_ipv4_fragments_make_no_listener)
{
  const size_t udp = udp_listeners_started();
  bytes fragment = udp_packet(v4("10.0.0.2", 40007), v4("10.24.0.1", 7500), "payload");
  // Offset 185 (x 8 bytes): the bytes where the ports would be are payload.
  fragment[6] = 0x00;
  fragment[7] = 185;
  fragment[10] = fragment[11] = 0;
  uint32_t acc = 0;
  for (int i = 0; i < 20; i += 2)
    acc += static_cast<uint32_t>(fragment[i] << 8 | fragment[i + 1]);
  while (acc >> 16)
    acc = (acc & 0xffff) + (acc >> 16);
  fragment[10] = static_cast<uint8_t>(~acc >> 8);
  fragment[11] = static_cast<uint8_t>(~acc);
  EXPECT_EQ(input(fragment), 0);  // held for reassembly
  EXPECT_EQ(udp_listeners_started(), udp);
  // Reassembly gives up on the lone fragment after its time-out.
  for (int i = 0; i < 40; ++i)
    ip_reass_tmr();
}

TEST_F(nic_mgr_test, input_batches_of_the_loop_reach_the_manager)
{
  const size_t nics = nic_count();
  const bytes syn =
      tcp_packet(v4("10.0.0.2", 40008), v4("10.25.0.1", 7600), 1, 0, tcp_flag::syn, 65535);
  varnik::async::packet::deliver_input(syn.data(), static_cast<int32_t>(syn.size()));
  EXPECT_EQ(nic_count(), nics + 1);
  const parsed synack = parse(take_output().at(0));
  input(tcp_packet(v4("10.0.0.2", 40008), v4("10.25.0.1", 7600), 2, synack.seq + 1,
                   tcp_flag::rst | tcp_flag::ack, 0));
}

// Within one input batch the stack's pure acknowledgements of a connection
// are merged into the latest; duplicates (out-of-order segments, which the
// program's fast retransmit counts) all leave, and outside a batch nothing
// is held.
TEST_F(nic_mgr_test, a_batch_sends_one_acknowledgement_per_connection_but_every_duplicate)
{
  auto& manager = tunnel::nic_mgr::unique();
  struct shape {
    const char* name;
    bool batch;
    std::vector<uint32_t> offsets;  // where each 100-byte segment starts
    size_t acks;                    // pure acknowledgements expected
    uint32_t last_ack;              // of the last one, past the first byte
  };
  const shape shapes[] = {
      {"in order, batched", true, {0, 100, 200, 300, 400, 500}, 1, 600},
      {"in order, unbatched", false, {0, 100, 200, 300, 400, 500}, 3, 600},
      {"a gap, batched", true, {0, 200, 300, 400}, 3, 100},
  };
  uint16_t port = 40100;
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const endpoint me = v4("10.0.0.2", ++port);
    const endpoint target = v4("10.25.0.9", 7609);
    const size_t known = connections().size();
    input(tcp_packet(me, target, 1000, 0, tcp_flag::syn, 65535));
    const parsed synack = parse(take_output().at(0));
    input(tcp_packet(me, target, 1001, synack.seq + 1, tcp_flag::ack, 65535));
    ASSERT_EQ(connections().size(), known + 1);
    take_output();

    if (s.batch)
      manager.batch(true);
    for (const uint32_t at : s.offsets)
      input(tcp_packet(me, target, 1001 + at, synack.seq + 1, tcp_flag::ack, 65535,
                       std::string(100, 'x')));
    if (s.batch)
      manager.batch(false);
    std::vector<uint32_t> acks;
    for (const bytes& p : take_output()) {
      const parsed seg = parse(p);
      if (seg.flags == tcp_flag::ack && seg.payload.empty())
        acks.push_back(seg.ack - 1001);
    }
    ASSERT_EQ(acks.size(), s.acks);
    EXPECT_EQ(acks.back(), s.last_ack);

    // A reset is taken only at the next byte the stack expects.
    input(tcp_packet(me, target, 1001 + s.last_ack, synack.seq + 1, tcp_flag::rst | tcp_flag::ack,
                     0));
    connections().back()->ep->close({});
    take_output();
  }
}

// The stack closed first and holds the connection in TIME_WAIT; the program
// connects again from the same port. A SYN beyond what the old connection
// received makes a new connection; one inside the old window still gets the
// old connection's reset.
TEST_F(nic_mgr_test, a_new_syn_from_a_port_in_time_wait_opens_a_new_connection)
{
  struct shape {
    const char* name;
    uint32_t seq;  // of the new SYN; the old connection received up to 1002
    bool opens;
  };
  const shape shapes[] = {{"beyond the old connection", 900000, true},
                          {"inside the old window", 1002, false}};
  uint16_t port = 40200;
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const endpoint me = v4("10.0.0.2", ++port);
    const endpoint target = v4("10.25.0.9", 7610);
    program app(me, target);
    const size_t known = connections().size();
    app.connect();
    ASSERT_EQ(connections().size(), known + 1);
    connections().back()->ep->close({});
    app.receive();  // the stack's FIN, acknowledged
    app.fin();      // the stack is in TIME_WAIT now
    take_output();

    input(tcp_packet(me, target, s.seq, 0, tcp_flag::syn, 65535));
    const std::vector<bytes> out = take_output();
    ASSERT_EQ(out.size(), 1u);
    const parsed answer = parse(out[0]);
    if (s.opens) {
      EXPECT_EQ(answer.flags, tcp_flag::syn | tcp_flag::ack);
      EXPECT_EQ(answer.ack, s.seq + 1);
      input(tcp_packet(me, target, s.seq + 1, answer.seq + 1, tcp_flag::ack, 65535));
      ASSERT_EQ(connections().size(), known + 2);
      input(tcp_packet(me, target, s.seq + 1, answer.seq + 1, tcp_flag::rst | tcp_flag::ack, 0));
      connections().back()->ep->close({});
    } else {
      EXPECT_TRUE(answer.flags & tcp_flag::rst);
      EXPECT_EQ(connections().size(), known + 1);
    }
    take_output();
  }
}

// The tick keeps only the newest TIME_WAIT records: the connection that
// entered the state first among one more than are kept has gone, so a SYN
// inside its old window opens a new connection; the newest still answers
// such a SYN with the old connection's reset.
TEST_F(nic_mgr_test, the_tick_keeps_only_the_newest_time_wait_records)
{
  const endpoint target = v4("10.25.0.10", 7611);
  const uint16_t first_port = 40300;
  const size_t closed = tunnel::nic_mgr_t::time_wait_kept + 1;
  for (size_t i = 0; i < closed; ++i) {
    program app(v4("10.0.0.2", static_cast<uint16_t>(first_port + i)), target);
    app.connect();
    connections().back()->ep->close({});
    app.receive();
    app.fin();
  }
  take_output();
  tunnel::nic_mgr_t::tick();

  struct shape {
    const char* name;
    uint16_t port;
    bool opens;
  };
  const shape shapes[] = {
      {"the oldest, let go", first_port, true},
      {"the newest, kept", static_cast<uint16_t>(first_port + closed - 1), false}};
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const endpoint me = v4("10.0.0.2", s.port);
    const size_t known = connections().size();
    // The old connections received up to 1002 from the program.
    input(tcp_packet(me, target, 1002, 0, tcp_flag::syn, 65535));
    const std::vector<bytes> out = take_output();
    ASSERT_EQ(out.size(), 1u);
    const parsed answer = parse(out[0]);
    if (s.opens) {
      EXPECT_EQ(answer.flags, tcp_flag::syn | tcp_flag::ack);
      input(tcp_packet(me, target, 1003, answer.seq + 1, tcp_flag::ack, 65535));
      ASSERT_EQ(connections().size(), known + 1);
      input(tcp_packet(me, target, 1003, answer.seq + 1, tcp_flag::rst | tcp_flag::ack, 0));
      connections().back()->ep->close({});
    } else {
      EXPECT_TRUE(answer.flags & tcp_flag::rst);
      EXPECT_EQ(connections().size(), known);
    }
    take_output();
  }
}

TEST_F(nic_mgr_test, the_tick_calls_every_registered_object_in_id_order)
{
  struct hooked : varnik::object {
    hooked(uint64_t id, std::vector<uint64_t>& calls) : object(id, false), calls(calls) {}
    void on_call() override
    {
      calls.push_back(id());
      // Leaving the registry from inside the walk is allowed.
      if (id() == 1'000'001)
        varnik::object_mgr::unique().pop(id());
    }
    std::vector<uint64_t>& calls;
  };
  std::vector<uint64_t> calls;
  auto& registry = varnik::object_mgr::unique();
  for (uint64_t id : {1'000'002u, 1'000'000u, 1'000'001u})
    registry.push(new hooked(id, calls));
  tunnel::nic_mgr_t::tick();
  tunnel::nic_mgr_t::tick();
  registry.pop(1'000'000);
  registry.pop(1'000'002);
  const std::vector<uint64_t> expected = {1'000'000, 1'000'001, 1'000'002, 1'000'000, 1'000'002};
  std::vector<uint64_t> ours;
  for (uint64_t id : calls)
    if (id >= 1'000'000)
      ours.push_back(id);
  EXPECT_EQ(ours, expected);
}

TEST_F(nic_mgr_test, a_destination_past_the_interface_range_is_refused_with_2001)
{
  // Interfaces of nobody's, until every interface number is taken.
  std::vector<struct netif> fillers(65535);
  size_t added = 0;
  auto plain = [](struct netif*) -> err_t { return ERR_OK; };
  while (added < fillers.size() && netif_add_noaddr(&fillers[added], nullptr, plain, ip_input))
    ++added;
  const bytes syn =
      tcp_packet(v4("10.0.0.2", 40011), v4("10.28.0.1", 7900), 1, 0, tcp_flag::syn, 65535);
  EXPECT_EQ(input(syn), 2001);
  // The interface the stack refused stays without record and refuses again.
  EXPECT_EQ(input(syn), 2001);
  EXPECT_TRUE(take_output().empty());
  while (added > 0)
    netif_remove(&fillers[--added]);
}

TEST_F(nic_mgr_test, find_nic_answers_for_made_interfaces_only)
{
  input(udp_packet(v4("10.0.0.2", 40009), v4("10.26.0.1", 7700), "x"));
  input(udp_packet(v6("fd00::2", 40009), v6("2001:db8::27", 7700), "x"));
  datagrams().clear();
  auto& manager = tunnel::nic_mgr::unique();
  tunnel::nic_t* v4nic = manager.find_nic(varnik::async::net::addr("10.26.0.1"));
  ASSERT_NE(v4nic, nullptr);
  EXPECT_NE(v4nic->get_netif(), nullptr);
  EXPECT_NE(manager.find_nic(varnik::async::net::addr("2001:db8::27")), nullptr);
  EXPECT_EQ(manager.find_nic(varnik::async::net::addr("10.26.0.2")), nullptr);
  EXPECT_EQ(manager.find_nic(varnik::async::net::addr("example")), nullptr);
}

TEST_F(nic_mgr_test, the_upload_limit_drops_packets_silently)
{
  const size_t nics = nic_count();
  configure::option("LinkupLimit", "0.01");
  int taken = 0;
  for (uint16_t i = 0; i < 20; ++i) {
    const bytes p = udp_packet(v4("10.0.0.2", 40010), v4("10.27.0.1", 7800), "burst");
    taken += input(p) == 0;
  }
  configure::option("LinkupLimit", "0");
  EXPECT_EQ(taken, 20);
  // The first packet spent the bucket; the rest never reached the stack.
  EXPECT_LE(datagrams().size(), 1u);
  EXPECT_LE(nic_count(), nics + 1);
  datagrams().clear();
}

}  // namespace
