// The in-stack UDP endpoint: datagrams arrive with their destination, and
// replies leave with a chosen source, through the interface that owns it.
#include <gtest/gtest.h>

#include "async/net/packet/udp_ns.h"
#include "stack_harness.h"

namespace {

using namespace stack_harness;
using varnik::error;
namespace net = varnik::async::net;
namespace tunnel = varnik::async::net::tunnel;

// Each test puts a raw packet into the stack with input() and reads what the listener reported
// from datagrams().
class udp_ns_test : public fixture {
protected:
  // Sends one datagram from the program and returns what the listener got.
  static datagram deliver(const endpoint& from, const endpoint& to, const std::string& data)
  {
    EXPECT_EQ(input(udp_packet(from, to, data)), 0);
    // This check doesn't stop the function, so the next line must cope with an empty list, where
    // back() would be undefined.
    EXPECT_EQ(datagrams().size(), 1u);
    datagram d = datagrams().empty() ? datagram{} : datagrams().back();
    // The list is shared, so it is emptied here; otherwise the next call would count two entries.
    datagrams().clear();
    return d;
  }
};

TEST_F(udp_ns_test, datagrams_carry_their_source_and_destination)
{
  const datagram a = deliver(v4("10.0.0.2", 42001), v4("10.40.0.1", 9001), "first");
  EXPECT_EQ(a.source, "10.0.0.2:42001");
  EXPECT_EQ(a.destination, "10.40.0.1:9001");
  EXPECT_EQ(a.data, "first");
  EXPECT_EQ(a.error, "");
  // One listener serves every destination address of its port.
  const datagram b = deliver(v4("10.0.0.2", 42002), v4("10.40.0.2", 9001), "second");
  EXPECT_EQ(b.ep, a.ep);
  EXPECT_EQ(b.destination, "10.40.0.2:9001");
  const datagram c = deliver(v6("fd00::2", 42003), v6("2001:db8::41", 9001), "third");
  // IPv6 addresses are reported with upper-case hex digits, so "fd00::2" has to be expected as
  // "FD00::2".
  EXPECT_EQ(c.source, "FD00::2:42003");
  EXPECT_EQ(c.destination, "2001:DB8::41:9001");
}

TEST_F(udp_ns_test, an_empty_datagram_is_reported_with_minus_1)
{
  const datagram d = deliver(v4("10.0.0.2", 42004), v4("10.40.0.3", 9002), "");
  // The empty datagram arrives as an error text, yet its source is still filled in.
  EXPECT_EQ(d.error, "udp_ns read -1");
  EXPECT_EQ(d.source, "10.0.0.2:42004");
}

struct reply_case {
  const char* name;
  size_t length;
  size_t packets;  // what leaves: whole, or fragments of at most 1,500 bytes
};

TEST_F(udp_ns_test, replies_leave_from_the_chosen_source_joined_into_whole_packets)
{
  // The 20-byte IPv4 header and the 8-byte UDP header leave 1500 - 28 = 1472 bytes for a whole
  // reply. A body of 4000 makes 4008 bytes with its UDP header; at 1480 per fragment that is 1480
  // + 1480 + 1048, so three packets.
  const reply_case cases[] = {
      {"small", 10, 1},
      {"exactly one full packet", 1472, 1},
      {"fragmented", 4000, 3},
  };
  const datagram query = deliver(v4("10.0.0.2", 42005), v4("10.40.0.4", 9003), "query");
  for (const reply_case& c : cases) {
    const std::string body(c.length, 'r');
    // Stays "none" unless the callback has run by the time write() returns, because it is compared
    // straight afterwards.
    std::string result = "none";
    query.ep->write(
        net::addr("10.0.0.2", "42005"), net::addr("10.40.0.4", "9003"), body.data(), body.size(),
        [&](net::udp*, size_t n, error e) { result = e.is_ok() ? std::to_string(n) : e.text(); });
    EXPECT_EQ(result, std::to_string(c.length)) << c.name;
    const std::vector<bytes> out = take_output();
    ASSERT_EQ(out.size(), c.packets) << c.name;
    std::string carried;
    for (const bytes& p : out) {
      const parsed s = parse(p);
      EXPECT_LE(s.size, 1500u) << c.name;
      EXPECT_TRUE(s.checksums_ok) << c.name;
      EXPECT_EQ(s.from.ip, v4("10.40.0.4", 0).ip) << c.name;
      EXPECT_EQ(s.to.ip, v4("10.0.0.2", 0).ip) << c.name;
      carried += s.payload;
    }
    // Ports are compared for whole packets only, since a later fragment has no UDP header to read
    // them from.
    if (c.packets == 1) {
      const parsed s = parse(out[0]);
      EXPECT_EQ(s.from.port, 9003);
      EXPECT_EQ(s.to.port, 42005);
      EXPECT_EQ(s.payload, body);
      EXPECT_EQ(s.size, c.length + 28);
    } else {
      // For fragments the parsed payload still includes the UDP header, so 4000 gives 4008 here,
      // whereas the whole packets above yield the bare body.
      EXPECT_EQ(carried.size(), c.length + 8) << "UDP header and body across the fragments";
    }
  }
}

TEST_F(udp_ns_test, an_ipv6_reply_leaves_from_the_chosen_source)
{
  const datagram query = deliver(v6("fd00::2", 42006), v6("2001:db8::42", 9004), "q");
  std::string result;
  query.ep->write(net::addr("fd00::2", "42006"), net::addr("2001:db8::42", "9004"), "answer", 6,
                  [&](net::udp*, size_t, error e) { result = e.is_ok() ? "ok" : e.text(); });
  EXPECT_EQ(result, "ok");
  const std::vector<bytes> out = take_output();
  ASSERT_EQ(out.size(), 1u);
  const parsed s = parse(out[0]);
  EXPECT_TRUE(s.checksums_ok);
  EXPECT_EQ(s.from.ip, v6("2001:db8::42", 0).ip);
  EXPECT_EQ(s.from.port, 9004);
  EXPECT_EQ(s.payload, "answer");
}

TEST_F(udp_ns_test, a_reply_that_cannot_leave_is_reported)
{
  const datagram query = deliver(v4("10.0.0.2", 42007), v4("10.40.0.5", 9005), "q");
  struct failure {
    const char* name;
    net::addr source;
    std::string expected;
  };
  // The listener's endpoint is the same in all three cases and only the source varies, so each
  // error text comes from that source alone.
  const failure cases[] = {
      {"no interface owns the source", net::addr("10.40.9.9", "9005"), "udp_ns write -12"},
      {"source port not a number", net::addr("10.40.0.5", "dns"), "udp_ns write -6"},
      {"families differ", net::addr("2001:db8::42", "9005"), "udp_ns write -6"},
  };
  for (const failure& c : cases) {
    std::string result;
    query.ep->write(net::addr("10.0.0.2", "42007"), c.source, "x", 1,
                    [&](net::udp*, size_t, error e) { result = e.is_ok() ? "ok" : e.text(); });
    EXPECT_EQ(result, c.expected) << c.name;
  }
  // Checked once after the loop: none of the three failed writes may have put a packet out.
  EXPECT_TRUE(take_output().empty());
}

TEST_F(udp_ns_test, an_unbound_endpoint_answers_and_connect_never_calls_back)
{
  // The kind DNS forwarding uses: opened, never bound, used only to send.
  deliver(v4("10.0.0.2", 42008), v4("10.40.0.6", 9006), "q");
  tunnel::udp_ns_t* sender = tunnel::make_udp(11);
  // Counts a successful open, but any call at all from connect() or the short write(), so it must
  // stay at 1.
  int calls = 0;
  sender->open(nullptr, [&](net::udp*, error e) { calls += e.is_ok(); });
  EXPECT_EQ(calls, 1);
  sender->connect(net::addr("10.0.0.2", "42008"), [&](net::udp*, error) { ++calls; });
  sender->write("x", 1, [&](net::udp*, size_t, error) { ++calls; });
  EXPECT_EQ(calls, 1);
  std::string result;
  // With both addresses given, the endpoint needs neither bind() nor connect(): the packet carries
  // source port 9006 although the endpoint never bound it.
  sender->write(net::addr("10.0.0.2", "42008"), net::addr("10.40.0.6", "9006"), "a", 1,
                [&](net::udp*, size_t, error e) { result = e.is_ok() ? "ok" : e.text(); });
  EXPECT_EQ(result, "ok");
  const std::vector<bytes> out = take_output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(parse(out[0]).from.port, 9006);
  bool closed = false;
  // The closed flag is read on the next line, so close() has to call back before it returns.
  sender->close([&](net::udp*) { closed = true; });
  EXPECT_TRUE(closed);
}

TEST_F(udp_ns_test, binding_a_taken_port_fails)
{
  deliver(v4("10.0.0.2", 42009), v4("10.40.0.7", 9007), "q");  // the listener holds 9007
  tunnel::udp_ns_t* second = tunnel::make_udp(12);
  second->open(nullptr, {});
  std::string result;
  // The port is already taken although no address is named here, because the listener serves every
  // destination address of its port.
  second->bind(net::addr("", "9007"), [&](net::udp*, error e) { result = e.text(); });
  EXPECT_EQ(result, "udp_ns bind -8");
  second->close({});
}

}  // namespace
