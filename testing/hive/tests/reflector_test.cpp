/*
 * Hands crafted IP packets to reflect_packet and checks the answer byte by byte. Echo requests and
 * UDP must come back with the addresses swapped and correct checksums, which the crafted packets
 * leave at 0; anything else must give no packet.
 */
#include "hive/reflector.h"

#include <gtest/gtest.h>

#include "packets.h"

namespace hive {
namespace {

using namespace hive::test;

// Start value for folded_sum over UDP or ICMPv6, whose checksums also cover the addresses, the
// protocol and the length. It may exceed 16 bits, since folded_sum folds at the end. ICMP over
// IPv4 needs none.
unsigned pseudo_sum(const std::string& addresses, unsigned protocol, std::size_t length) {
  return folded_sum(addresses) + protocol + static_cast<unsigned>(length);
}

TEST(reflector, answers_an_ipv4_echo_request) {
  std::optional<std::string> reply = reflect_packet(ipv4(1, icmp_echo(8, "ping data")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->substr(12, 4), v4_b);
  EXPECT_EQ(reply->substr(16, 4), v4_a);
  EXPECT_EQ(folded_sum(reply->substr(0, 20)), 0xffffu);
  EXPECT_EQ((*reply)[20], 0);  // echo reply
  EXPECT_EQ(reply->substr(24), std::string("\x42\x42\x00\x07", 4) + "ping data");
  EXPECT_EQ(folded_sum(reply->substr(20)), 0xffffu);
}

TEST(reflector, turns_udp_around_over_both_families) {
  std::optional<std::string> v4 = reflect_packet(ipv4(17, udp(5000, 53, "hello")));
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->substr(12, 8), v4_b + v4_a);
  EXPECT_EQ(get16(*v4, 20), 53u);
  EXPECT_EQ(get16(*v4, 22), 5000u);
  EXPECT_EQ(v4->substr(28), "hello");
  EXPECT_EQ(folded_sum(v4->substr(0, 20)), 0xffffu);
  // 13 is the 8-byte UDP header plus the 5 bytes of "hello".
  EXPECT_EQ(folded_sum(v4->substr(20), pseudo_sum(v4->substr(12, 8), 17, 13)), 0xffffu);

  std::optional<std::string> v6 = reflect_packet(ipv6(17, udp(5000, 53, "odd")));
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->substr(8, 32), v6_b + v6_a);
  EXPECT_EQ(get16(*v6, 40), 53u);
  EXPECT_EQ(folded_sum(v6->substr(40), pseudo_sum(v6->substr(8, 32), 17, 11)), 0xffffu);
}

TEST(reflector, answers_an_ipv6_echo_request) {
  std::optional<std::string> reply = reflect_packet(ipv6(58, icmp_echo(128, "v6 ping")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->substr(8, 32), v6_b + v6_a);
  // The cast matters where char is signed: 129 would read as -127.
  EXPECT_EQ(static_cast<std::uint8_t>((*reply)[40]), 129);
  EXPECT_EQ(folded_sum(reply->substr(40), pseudo_sum(reply->substr(8, 32), 58, reply->size() - 40)), 0xffffu);
}

TEST(reflector, ignores_what_it_does_not_answer) {
  // Each of these three changes one byte of a 29-byte packet: the flags, the total length (10,
  // less than the 20-byte header), and the UDP length (99 where 9 bytes follow).
  std::string fragment = ipv4(17, udp(1, 2, "x"));
  fragment[6] = 0x20;  // more fragments
  std::string short_length = ipv4(17, udp(1, 2, "x"));
  short_length[3] = 10;
  std::string udp_length = ipv4(17, udp(1, 2, "x"));
  udp_length[25] = 99;
  const std::string packets[] = {
      "",
      "\x45",
      ipv4(6, std::string(20, '\0')),    // TCP
      ipv4(1, icmp_echo(0, "a reply")),  // not a request
      ipv4(1, icmp_echo(3, "unreachable")),
      ipv6(1, icmp_echo(8, "v4 icmp in v6")),
      ipv6(0, udp(1, 2, "hop by hop")),  // an extension header first
      fragment,
      short_length,
      udp_length,
      std::string("\x20\x00\x00\x14", 4) + std::string(16, '\0'),  // version 2
  };
  for (const std::string& packet : packets) EXPECT_FALSE(reflect_packet(packet)) << packet.size();
}

}  // namespace
}  // namespace hive
