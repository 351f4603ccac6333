/*
 * Drives the engine's options by key and text and checks the fields, limits, domain rule and
 * learnt DNS addresses that result. The options are process-wide state, so a value set by one case
 * is still there in the next; cases that depend on an earlier value set it themselves, and several
 * tests call configure::init() first. The DNS cases build messages byte by byte, pass them to
 * match_and_store_dns_answer and then ask match_dns_ip which addresses were learnt.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "async/net/addr.h"
#include "async/net/configure.h"
#include "async/net/heads.h"
#include "dns_message.h"

namespace {

namespace configure = varnik::async::net::configure;

// Goes through configure::read instead of touching the string, as another thread may be setting
// the option, which the HiveIP test below does.
std::string text_of(const std::string& field)
{
  return configure::read(field);
}

// Drops the fraction, so that a limit compares as "6553600" and not as "6553600.000000".
std::string number_of(double value)
{
  return std::to_string(static_cast<long long>(value));
}

struct option_case {
  std::string key;
  std::string value;
  // Called after the option is set, so it sees the new value; `expected` is compared with its
  // text.
  std::function<std::string()> field;
  std::string expected;
  // Set first, for cases about keeping an earlier value.
  std::string before_key = {};
  // Used only when before_key is not empty; the value itself may be empty, as for TLSMode.
  std::string before_value = {};
};

void PrintTo(const option_case& c, std::ostream* os)
{
  *os << c.key << "=\"" << c.value << "\"";
}

class options : public ::testing::TestWithParam<option_case> {
protected:
  // Runs once for the whole suite, not before each case, so the cases do not start from fresh
  // defaults.
  static void SetUpTestSuite() { configure::init(); }
};

TEST_P(options, set_the_field_of_their_key)
{
  const option_case& c = GetParam();
  // Sets the earlier value in the same case, which keeps "value is kept" cases independent of the
  // order or selection of tests.
  if (!c.before_key.empty())
    configure::option(c.before_key, c.before_value);
  configure::option(c.key, c.value);
  EXPECT_EQ(c.field(), c.expected);
}

// The closure holds a reference, so the field is read when the case runs and not when the list of
// cases is built. It fits only fields that live as long as the program.
auto text(const std::string& field)
{
  return [&field] { return text_of(field); };
}

// The same late read for atomic fields. The conversion to int lets flags and numeric modes share
// one textual form: true becomes "1".
template <class T>
auto atom(const std::atomic<T>& flag)
{
  return [&flag] { return std::to_string(int(flag.load())); };
}

// Keys and values compare exactly: "ON" leaves ForceRouting at 0, and "UDP" gives DNSProtocol 3
// where "udp" gives 0. Limits are given in units of 1,024 bytes: 6400 * 1024 = 6553600 and 10240 *
// 1024 = 10485760. A limit that is not a number keeps the earlier one, so "lots" after "6400"
// still reads 6553600. An empty TLSMode selects 7, and a HiveIP that is a name is replaced by its
// address.
INSTANTIATE_TEST_SUITE_P(
    keys, options,
    ::testing::Values(
        option_case{"App", "brask", text(configure::app), "brask"},
        option_case{"Hive", "hive.example", text(configure::hive), "hive.example"},
        option_case{"HiveIP", "10.1.2.3", text(configure::hiveip), "10.1.2.3"},
        option_case{"HiveIP", "fd00::beef", text(configure::hiveip), "fd00::beef"},
        option_case{"HiveIP", "localhost", text(configure::hiveip), "127.0.0.1"},
        option_case{"HivePort", "8443", text(configure::hiveport), "8443"},
        option_case{"UID", "u-1", text(configure::uid), "u-1"},
        option_case{"Device", "dev-1", text(configure::device), "dev-1"},
        option_case{"Platform", "linux", text(configure::platform), "linux"},
        option_case{"Token", "t0k", text(configure::token), "t0k"},
        option_case{"Version", "3.2.1", text(configure::version), "3.2.1"},
        option_case{"TunnelIP", "10.8.0.2", text(configure::tunnel_ip), "10.8.0.2"},
        option_case{"TunnelGateway", "10.8.0.1", text(configure::tunnel_gateway), "10.8.0.1"},
        option_case{"ForceRouting", "on", atom(configure::force), "1"},
        option_case{"ForceRouting", "ON", atom(configure::force), "0"},
        option_case{"IPv6", "off", atom(configure::ipv6), "0"},
        option_case{"IPv6", "on", atom(configure::ipv6), "1"},
        option_case{"DNSMode", "hide", atom(configure::dns_hide), "1"},
        option_case{"DNSMode", "HIDE", atom(configure::dns_hide), "0"},
        option_case{"DNSProtocol", "udp", atom(configure::dns_protocol), "0"},
        option_case{"DNSProtocol", "tls", atom(configure::dns_protocol), "1"},
        option_case{"DNSProtocol", "udp_and_tls", atom(configure::dns_protocol), "2"},
        option_case{"DNSProtocol", "UDP", atom(configure::dns_protocol), "3"},
        option_case{"TLSMode", "5", atom(configure::tls_mode), "5"},
        option_case{"TLSMode", "", atom(configure::tls_mode), "7"},
        // A value that does not start with a number keeps the previous mode.
        option_case{"TLSMode", "fast", atom(configure::tls_mode), "7", "TLSMode", ""},
        option_case{"TunnelMode", "direct_tls", atom(configure::tunnel_mode), "1"},
        option_case{"TunnelMode", "relay", atom(configure::tunnel_mode), "0"},
        option_case{"LinkupLimit", "6400", [] { return number_of(configure::linkup_limit); },
                    "6553600"},
        option_case{"LinkupLimit", "lots", [] { return number_of(configure::linkup_limit); },
                    "6553600", "LinkupLimit", "6400"},
        option_case{"LinkdownLimit", "10240", [] { return number_of(configure::linkdown_limit); },
                    "10485760"},
        option_case{"hive", "lower-case key", text(configure::hive), "hive.example", "Hive",
                    "hive.example"},
        option_case{"NoSuchKey", "x", text(configure::app), "brask", "App", "brask"}));

TEST(options_limits, a_zero_limit_switches_the_direction_off)
{
  configure::init();
  configure::option("LinkupLimit", "0");
  // Two calls of 1 GiB each would drain a bucket of any ordinary size, so both passing shows that
  // nothing is counted.
  EXPECT_TRUE(configure::allow_linkup(1 << 30));
  EXPECT_TRUE(configure::allow_linkup(1 << 30));
  configure::option("LinkupLimit", "1");  // 1,024 bytes per second: a 256-byte bucket
  EXPECT_TRUE(configure::allow_linkup(100));
  // 1,000 bytes exceed the 256-byte bucket even when it is full, so the refusal does not depend on
  // how much time has passed since the call before.
  EXPECT_FALSE(configure::allow_linkup(1000));
  // The limit is process-wide; this keeps the tiny one from slowing later users of the link.
  configure::option("LinkupLimit", "5120");
}

TEST(options_rules, domain_rule_is_a_whole_name_match_and_bad_patterns_keep_the_old_rule)
{
  configure::init();
  // No DomainRules option has been given since init(), so these three checks exercise the built-in
  // rule.
  EXPECT_TRUE(configure::match_domain("localhost")) << "one lower-case label";
  EXPECT_TRUE(configure::match_domain("mail.google.com"));
  EXPECT_FALSE(configure::match_domain("example.org"));

  configure::option("DomainRules", "word");
  EXPECT_TRUE(configure::match_domain("word"));
  // "wordy.com" contains "word", but the pattern has to cover the whole name.
  EXPECT_FALSE(configure::match_domain("wordy.com"));
  configure::option("DomainRules", "(unclosed");
  // The pattern above does not compile, so "word" remains in force, and the bad text is not taken
  // as a literal name either.
  EXPECT_TRUE(configure::match_domain("word"));
  EXPECT_FALSE(configure::match_domain("(unclosed"));
}

// A host name given as HiveIP is resolved without the options' lock held:
// a head can be built while the look-up still waits.
TEST(options_hiveip, head_builders_do_not_wait_for_a_hiveip_lookup)
{
  // The mutex guards the two flags: `resolving` tells the test that the look-up has begun,
  // `release` lets the resolver return.
  std::mutex m;
  std::condition_variable cv;
  bool resolving = false;
  bool release = false;
  // Stands in for the system's resolver and blocks until released, which holds the option call in
  // the middle of its look-up for as long as the test needs.
  configure::set_hive_resolver([&](const std::string&) {
    std::unique_lock lock(m);
    resolving = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::vector<std::string>{"10.9.9.1", "10.9.9.2"};
  });
  // Setting the option blocks until the resolver returns, so it needs a thread of its own.
  std::thread setter([] { configure::option("HiveIP", "hive.internal"); });
  {
    std::unique_lock lock(m);
    // Waiting for the flag ensures that the checks below run during the look-up; the predicate
    // also covers a notification sent before this wait began.
    cv.wait(lock, [&] { return resolving; });
  }
  std::string head;
  // If the options' lock were held during the look-up, this call would wait for the resolver,
  // which waits for `release` below, and the test would hang.
  EXPECT_TRUE(configure::build_tcp_key("10.0.0.1", "80", head).is_ok());
  // Until the look-up ends, the field holds the name as given.
  EXPECT_EQ(configure::read(configure::hiveip), "hive.internal");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  setter.join();
  // The resolver refers to this test's local variables, so it is removed before they go out of
  // scope, and only after the join, when no call is inside it.
  configure::set_hive_resolver(nullptr);
  EXPECT_EQ(configure::read(configure::hiveip), "10.9.9.2") << "the last address stays";
}

TEST(options_hiveip, an_unresolved_name_stays_as_given)
{
  // An empty list is how a resolver reports that it found nothing.
  configure::set_hive_resolver([](const std::string&) { return std::vector<std::string>{}; });
  configure::option("HiveIP", "unknown.internal");
  configure::set_hive_resolver(nullptr);
  EXPECT_EQ(configure::read(configure::hiveip), "unknown.internal");
}

// The domain-rule store: which answer addresses it learns and later knows
// by IP. Each case uses addresses of its own, because the store only grows.
struct store_case {
  const char* what;
  // The DNS message in wire form, header included.
  std::vector<uint8_t> message;
  std::vector<std::string> learnt;
  // Addresses that must still be unknown after the message; they show that a record was skipped,
  // not just that others were taken.
  std::vector<std::string> not_learnt;
};

void PrintTo(const store_case& c, std::ostream* os)
{
  *os << c.what;
}

constexpr const char* example_rule = "(.*\\.)?example\\.com";

class dns_store : public ::testing::TestWithParam<store_case> {
protected:
  // Sets the rule anew for each case, since other tests change it. Addresses learnt earlier are
  // not relied on to be gone.
  void SetUp() override
  {
    configure::init();
    configure::option("DomainRules", example_rule);
  }
};

// Builds an addr from the text, so the query uses the parsed address and not the spelling:
// 2001:0DB8:0:0:0:0:0:10 finds what was learnt as 2001:db8::10.
bool known(const std::string& ip)
{
  return configure::match_dns_ip(varnik::async::net::addr(ip));
}

TEST_P(dns_store, learns_the_addresses_of_selected_names_only)
{
  const store_case& c = GetParam();
  configure::match_and_store_dns_answer(c.message.data(), static_cast<int>(c.message.size()));
  for (const std::string& ip : c.learnt)
    EXPECT_TRUE(known(ip)) << ip;
  for (const std::string& ip : c.not_learnt)
    EXPECT_FALSE(known(ip)) << ip;
}

using dns_message::builder;
using dns_message::response_flags;

builder response(uint16_t answers)
{
  builder m;
  m.header(1, response_flags, 1, answers).question("www.example.com");
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    answers, dns_store,
    ::testing::Values(
        store_case{"A of a selected name",
                   response(1).a("www.example.com", "198.51.100.1").bytes,
                   {"198.51.100.1"},
                   {}},
        store_case{"A of a name the rule does not select",
                   response(1).a("www.example.org", "198.51.100.2").bytes,
                   {},
                   {"198.51.100.2"}},
        store_case{"AAAA of a selected name, known in any spelling",
                   response(1).aaaa("v6.example.com", "2001:db8::10").bytes,
                   {"2001:db8::10", "2001:0DB8:0:0:0:0:0:10"},
                   {}},
        store_case{
            "only the selected records of a message",
            response(2).a("example.com", "198.51.100.3").a("other.net", "198.51.100.4").bytes,
            {"198.51.100.3"},
            {"198.51.100.4"}},
        store_case{"addresses behind CNAMEs of a selected name",
                   response(5)
                       .cname("www.example.com", "edge.cdn.net")
                       .a("edge.cdn.net", "198.51.100.5")
                       .aaaa("edge.cdn.net", "2001:db8::11")
                       .cname("edge.cdn.net", "Deep.CDN.net")
                       .a("deep.cdn.net", "198.51.100.6")
                       .bytes,
                   {"198.51.100.5", "2001:db8::11", "198.51.100.6"},
                   {}},
        store_case{"addresses behind a CNAME of a name the rule does not select",
                   response(2)
                       .cname("www.example.org", "edge.cdn.net")
                       .a("edge.cdn.net", "198.51.100.7")
                       .bytes,
                   {},
                   {"198.51.100.7"}},
        store_case{"a selected question does not select unrelated records",
                   response(1).a("other.net", "198.51.100.8").bytes,
                   {},
                   {"198.51.100.8"}},
        store_case{"a message the reader refuses teaches nothing",
                   [] {
                     // The A record comes first and would be learnt on its own; the refused TXT
                     // record after it makes the whole message count for nothing.
                     builder m = response(2).a("www.example.com", "198.51.100.9");
                     m.name("www.example.com").fixed(dns_message::type_txt, 1).u8(0);
                     return m.bytes;
                   }(),
                   {},
                   {"198.51.100.9"}},
        store_case{"not a standard query",
                   [] {
                     builder m;
                     // The opcode is bits 11 to 14 of the flags: 0x2800 >> 11 is 5, while a
                     // standard query has 0. The name is one the rule selects, so only the opcode
                     // can keep the address out.
                     m.header(1, 0x2800 | response_flags, 0, 1).a("example.com", "198.51.100.10");
                     return m.bytes;
                   }(),
                   {},
                   {"198.51.100.10"}},
        store_case{"a truncated answer",
                   [] {
                     builder m = response(1).a("www.example.com", "198.51.100.11");
                     // Leaves three of the four bytes of the address, while the record still
                     // announces four.
                     m.bytes.pop_back();
                     return m.bytes;
                   }(),
                   {},
                   {"198.51.100.11"}},
        // Far longer than a DNS name: the reader refuses it before the domain
        // rule, whose regular expression would exhaust the stack on it.
        store_case{"an owner name of 64,000 characters",
                   [] {
                     std::string owner;
                     // Each label has the longest length DNS allows, 63, plus its dot: 1000 * 64 =
                     // 64,000 characters. The name ends in example.com, so the rule by itself
                     // would select it.
                     for (int i = 0; i < 1000; ++i)
                       owner += std::string(63, 'x') + ".";
                     return response(1).a(owner + "example.com", "198.51.100.12").bytes;
                   }(),
                   {},
                   {"198.51.100.12"}},
        store_case{"an empty message", {}, {}, {""}}));

// The store itself does not look at ForceRouting (its callers feed it only
// while the option is off), and what it learnt stays when the rule changes.
TEST(dns_store_life, learnt_addresses_outlast_rule_changes_and_the_force_flag)
{
  configure::init();
  configure::option("DomainRules", example_rule);
  // Set before the message is stored, to show that the flag does not keep the address from being
  // learnt.
  configure::option("ForceRouting", "on");
  const std::vector<uint8_t> first = response(1).a("www.example.com", "203.0.113.1").bytes;
  configure::match_and_store_dns_answer(first.data(), static_cast<int>(first.size()));
  configure::option("ForceRouting", "off");
  EXPECT_TRUE(known("203.0.113.1"));

  configure::option("DomainRules", "nothing");
  EXPECT_TRUE(known("203.0.113.1")) << "an address learnt under the earlier rule stays";
  const std::vector<uint8_t> second = response(1).a("www.example.com", "203.0.113.2").bytes;
  configure::match_and_store_dns_answer(second.data(), static_cast<int>(second.size()));
  // Same owner name as the first message with a new address, so the changed rule is the only
  // reason for the difference.
  EXPECT_FALSE(known("203.0.113.2")) << "the new rule decides later answers";
  configure::option("ForceRouting", "on");
}

}  // namespace
