/*
 * Checks how address text is classified and how look-ups deliver their result. The plain cases
 * build addr values from text, a stack address or a 32-bit value and read the fields back. The
 * look-up cases share a fixture whose callback stores its arguments in result_. A literal is
 * answered inside the call itself, while a name needs evt_->loop() to run until the callback stops
 * it, so a name's result may be read only after the loop returns.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "async/event.h"
#include "async/net/addr.h"
#include "guarded_loop.h"

namespace {

using varnik::error;
using varnik::object;
using varnik::async::net::addr;

struct literal_case {
  std::string text;
  // 4 or 6 for a literal of that family, 46 for text that is not a literal; in that case ip stays
  // empty.
  int32_t family;
  std::string ip;
};

// GoogleTest finds this by argument-dependent lookup when it names a failing case; the quotes keep
// the empty text visible.
void PrintTo(const literal_case& c, std::ostream* os)
{
  *os << '"' << c.text << '"';
}

class addr_literals : public ::testing::TestWithParam<literal_case> {};

TEST_P(addr_literals, parse_into_family_and_stack_text)
{
  const literal_case& c = GetParam();
  addr a(c.text, "443");
  EXPECT_EQ(a.family, c.family);
  EXPECT_EQ(a.ip, c.ip);
  EXPECT_EQ(a.port, "443");
}

INSTANTIATE_TEST_SUITE_P(
    texts, addr_literals,
    ::testing::Values(literal_case{"10.0.0.1", 4, "10.0.0.1"},
                      literal_case{"fe80::1", 6, "FE80::1"},
                      literal_case{"2001:0db8:0:0:0:0:0:abcd", 6, "2001:DB8::ABCD"},
                      literal_case{"::1", 6, "::1"},
                      // Host names, also those made only of hexadecimal letters.
                      literal_case{"cafe", 46, ""}, literal_case{"dead", 46, ""},
                      literal_case{"example.com", 46, ""},
                      // Not an address, although made of digits and dots.
                      literal_case{"1.2.3.4.5", 46, ""}, literal_case{"256.1.1.1", 46, ""},
                      literal_case{"", 46, ""}));

TEST(addr, literal_tests_ignore_a_zone_and_is_dns_is_exact)
{
  EXPECT_TRUE(addr::is_ipv6("fe80::1%en0"));
  EXPECT_FALSE(addr::is_ipv6("cafe"));
  EXPECT_FALSE(addr::is_ipv4("1.2.3"));
  EXPECT_TRUE(addr::is_dns("53"));
  EXPECT_TRUE(addr::is_dns("5353"));
  EXPECT_FALSE(addr::is_dns("053"));
  EXPECT_FALSE(addr::is_dns("53 "));
}

TEST(addr, from_a_stack_ipv4_value_and_copies_keep_every_field)
{
  // htonl gives the network byte order a stack address has: 0x0a000102 is 0a.00.01.02, so
  // 10.0.1.2.
  addr a(uint32_t(htonl(0x0a000102)));
  EXPECT_EQ(a.family, 4);
  EXPECT_EQ(a.ip, "10.0.1.2");
  addr from_stack(a.stack(), "80");
  EXPECT_EQ(from_stack.family, 4);
  EXPECT_EQ(from_stack.ip, "10.0.1.2");
  EXPECT_EQ(from_stack.port, "80");

  addr named("cafe", "443", "cafe");
  named.set_id(9);
  addr copy = named;
  EXPECT_EQ(copy.id(), 9u);
  EXPECT_EQ(copy.host, "cafe");
  EXPECT_EQ(copy.family, 46);
}

// Look-ups run on a loop of its own; names resolve from /etc/hosts or fail
// locally, so no query leaves the machine.
class lookup_fixture : public ::testing::Test, protected guarded_loop {
protected:
  struct outcome {
    bool called = false;
    addr address;
    object* owner = nullptr;
    std::string failure;
  };

  void lookup(const std::string& host, const std::string& port, bool stop_after)
  {
    // The callback writes to result_ through `this`, so the fixture must outlive a pending
    // look-up.
    addr::lookup(evt_, host, port, owner_, [this, stop_after](addr a, object* o, error e) {
      result_.called = true;
      result_.address = a;
      result_.owner = o;
      result_.failure = e.is_ok() ? "" : e.text();
      // Only look-ups that finish on the loop ask for the stop; without it evt_->loop() might not
      // return to the test.
      if (stop_after)
        uv_stop(evt_->base());
    });
  }

  std::shared_ptr<object> owner_ = std::make_shared<object>(7, false);
  outcome result_;
};

TEST_F(lookup_fixture, a_literal_answers_before_lookup_returns)
{
  lookup("cafe::1", "53", false);
  ASSERT_TRUE(result_.called);
  EXPECT_EQ(result_.address.family, 6);
  EXPECT_EQ(result_.address.ip, "CAFE::1");
  EXPECT_EQ(result_.owner, owner_.get());
  EXPECT_EQ(result_.failure, "");
}

TEST_F(lookup_fixture, a_name_resolves_on_the_loop_and_keeps_port_and_host)
{
  lookup("localhost", "80", true);
  // The name's callback must not run inside lookup(); it is due only once the loop turns.
  EXPECT_FALSE(result_.called);
  evt_->loop();
  ASSERT_TRUE(result_.called);
  EXPECT_EQ(result_.failure, "");
  EXPECT_TRUE(result_.address.ip == "127.0.0.1" || result_.address.ip == "::1")
      << result_.address.ip;
  EXPECT_EQ(result_.address.host, "localhost");
  EXPECT_EQ(result_.address.port, "80");
}

TEST_F(lookup_fixture, a_failed_lookup_reports_the_resolver_status)
{
  // The host is valid and only the service name is unknown, so the resolver's answer is the
  // service error.
  lookup("localhost", "no-such-service-name", true);
  evt_->loop();
  ASSERT_TRUE(result_.called);
  EXPECT_EQ(result_.failure, "lookup " + std::to_string(UV_EAI_SERVICE));
  EXPECT_EQ(result_.address.family, 46);
  EXPECT_EQ(result_.address.ip, "");
}

}  // namespace
