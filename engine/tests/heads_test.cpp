/*
 * Checks the request heads that the configure builders write, mostly as whole texts, so that line
 * order and endings count too. The fixture sets options through configure::option; a builder then
 * reads them and fills the caller's string, which the test compares. Options outlive a test, so
 * the fixture sets them again before each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "async/net/configure.h"
#include "async/net/heads.h"

namespace {

namespace configure = varnik::async::net::configure;

// Every option that a head carries, set to a known value.
class heads : public ::testing::Test {
protected:
  void SetUp() override
  {
    configure::option("Hive", "hive.example");
    configure::option("UID", "42");
    configure::option("App", "brask");
    configure::option("Token", "tok");
    configure::option("Device", "dev");
    configure::option("Platform", "macos");
    configure::option("Version", "1.0.0");
    configure::option("TunnelMode", "relay");
    configure::option("TunnelIP", "10.8.0.2");
    configure::option("TunnelGateway", "10.8.0.1");
  }
  // Keeps a direct_tls mode set by a test from reaching tests without this fixture.
  void TearDown() override { configure::option("TunnelMode", "relay"); }
};

// Mirrors the values from SetUp in the order the builders write them. The closing blank line is
// left out so that tests can append further lines.
const std::string identity =
    "Host: hive.example\r\n"
    "Qz-UID: 42\r\n"
    "Qz-App: brask\r\n"
    "Qz-Token: tok\r\n"
    "Qz-Device: dev\r\n"
    "Qz-Platform: macos\r\n"
    "Qz-Version: 1.0.0\r\n";

struct remote_case {
  std::string address;
  std::string port;
  std::string remote;
};

void PrintTo(const remote_case& c, std::ostream* os)
{
  *os << '"' << c.address << '"';
}

class tcp_heads : public heads, public ::testing::WithParamInterface<remote_case> {};

TEST_P(tcp_heads, carry_identity_and_the_remote_in_address_form)
{
  const remote_case& c = GetParam();
  // Shows that a successful build replaces the string; appending would fail the comparison.
  std::string head = "earlier content";
  ASSERT_TRUE(configure::build_tcp_key(c.address, c.port, head).is_ok());
  EXPECT_EQ(head,
            "GET /api/net/tcp/v2 HTTP/1.1\r\n" + identity + "Qz-Remote: " + c.remote + "\r\n\r\n");
}

// Only an address with colons gets brackets: 2001:db8::1:80 could not be told from a longer
// address.
INSTANTIATE_TEST_SUITE_P(
    remotes, tcp_heads,
    ::testing::Values(remote_case{"93.184.216.34", "443", "93.184.216.34:443"},
                      remote_case{"2001:db8::1", "80", "[2001:db8::1]:80"},
                      remote_case{"www.example.com", "443", "www.example.com:443"},
                      // A name of hexadecimal letters is a name, not an address.
                      remote_case{"cafe", "8080", "cafe:8080"}));

TEST_F(heads, udp_head_brackets_remote_and_local_independently)
{
  std::string head;
  ASSERT_TRUE(configure::build_udp_key("8.8.8.8", "53", "fd00::2", "5353", head).is_ok());
  EXPECT_EQ(head, "GET /api/net/udp/v2 HTTP/1.1\r\n" + identity +
                      "Qz-Remote: 8.8.8.8:53\r\n"
                      "Qz-Local: [fd00::2]:5353\r\n"
                      "\r\n");
}

TEST_F(heads, direct_head_has_tunnel_lines_only_in_direct_tls_mode)
{
  std::string head;
  ASSERT_TRUE(configure::build_direct_key(head).is_ok());
  EXPECT_EQ(head, "GET /api/tunnel/data HTTP/1.1\r\n" + identity + "\r\n");

  // The tunnel addresses were already set for the first build, so the mode alone brings in the two
  // lines.
  configure::option("TunnelMode", "direct_tls");
  ASSERT_TRUE(configure::build_direct_key(head).is_ok());
  EXPECT_EQ(head, "GET /api/tunnel/data HTTP/1.1\r\n" + identity +
                      "Qz-Tunnel-IP: 10.8.0.2\r\n"
                      "Qz-Tunnel-Gateway: 10.8.0.1\r\n"
                      "\r\n");
}

TEST_F(heads, empty_options_give_empty_values_and_new_tokens_reach_new_heads)
{
  configure::option("UID", "");
  configure::option("Token", "fresh");
  std::string head;
  ASSERT_TRUE(configure::build_tcp_key("10.0.0.1", "80", head).is_ok());
  // The leading \r\n ties the match to a line start; an empty UID still keeps its line.
  EXPECT_NE(head.find("\r\nQz-UID: \r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nQz-Token: fresh\r\n"), std::string::npos);
}

struct forged_case {
  // Option to override, or empty when the remote itself is the bad value.
  std::string key;
  std::string value;
  std::string remote;
  std::string failure;
};

void PrintTo(const forged_case& c, std::ostream* os)
{
  *os << (c.key.empty() ? "Qz-Remote" : c.key);
}

class forged_heads : public heads, public ::testing::WithParamInterface<forged_case> {};

TEST_P(forged_heads, values_with_line_breaks_and_overlong_remotes_are_refused)
{
  const forged_case& c = GetParam();
  if (!c.key.empty())
    configure::option(c.key, c.value);
  std::string head = "earlier content";
  const varnik::error e = configure::build_tcp_key(c.remote, "443", head);
  EXPECT_TRUE(e.is_fail());
  EXPECT_EQ(e.text(), c.failure);
  // A refused build also clears the earlier content, so the caller is left with no partial or
  // stale head.
  EXPECT_EQ(head, "");
}

// Written out as given, the Token value would end its line and add a second Qz-UID of 0 after the
// 42. A lone \n is refused too, and a bad Hive is reported as Host, the line it goes into.
INSTANTIATE_TEST_SUITE_P(
    values, forged_heads,
    ::testing::Values(forged_case{"Token", "tok\r\nQz-UID: 0", "10.0.0.1", "head build Qz-Token"},
                      forged_case{"Hive", "hive\n", "10.0.0.1", "head build Host"},
                      forged_case{"", "", "evil.example\r\nX: 1", "head build Qz-Remote"},
                      forged_case{"", "", std::string(254, 'a'), "head build Qz-Remote"},
                      forged_case{"", "", std::string(70000, 'a'), "head build Qz-Remote"}));

}  // namespace
