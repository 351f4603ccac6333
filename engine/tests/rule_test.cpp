// The domain rule's matcher against the ECMAScript matcher it replaced
// (std::regex), on every form of rule the App builds from a user's rule
// lists: both must select the same names. Then what only the new matcher
// can do: names of any length, in time linear in them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "async/net/configure.h"
#include "rule.h"

namespace {

namespace configure = varnik::async::net::configure;

// A domain as the App escapes it: every character with a meaning outside
// a bracket expression gets a backslash.
std::string escaped(const std::string& domain)
{
  std::string out;
  for (char c : domain) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// The pattern of one domain for each of the App's match types.
std::string equals(const std::string& d)
{
  return "^" + escaped(d) + "$";
}
std::string wildcard(const std::string& d)
{
  return "(?:^|.*\\.)" + escaped(d) + "$";
}
std::string startswith(const std::string& d)
{
  return "^" + escaped(d) + ".*";
}
std::string endswith(const std::string& d)
{
  return ".*" + escaped(d) + "$";
}
std::string contains(const std::string& d)
{
  return ".*" + escaped(d) + ".*";
}

const std::string match_nothing = "(?:-^-^-)";

std::string alternation(const std::vector<std::string>& patterns)
{
  if (patterns.empty())
    return match_nothing;
  std::string joined;
  for (const std::string& p : patterns)
    joined += (joined.empty() ? "" : "|") + p;
  return "(?:" + joined + ")";
}

// An included list tunnels its names (and the built-in ones with the
// default rule); an excluded list keeps its names out of them.
std::string included(const std::vector<std::string>& patterns, const std::string& built_in = "")
{
  return built_in.empty() ? alternation(patterns)
                          : "(" + alternation(patterns) + ")|(" + built_in + ")";
}
std::string excluded(const std::vector<std::string>& patterns, const std::string& built_in = "")
{
  const std::string rest = built_in.empty() ? "" : "(" + built_in + ")";
  return "^(?!.*" + alternation(patterns) + ")" + rest + ".*$";
}

struct form {
  const char* what;
  std::string pattern;
};

TEST(domain_rule_matcher, agrees_with_the_ecmascript_matcher_on_the_forms_the_app_builds)
{
  const std::string built_in = configure::builtin_domain_rule;
  const std::string configured = ".*\\.built\\.in";
  const std::vector<std::string> mixed = {equals("example.org"), wildcard("corp.test"),
                                          startswith("intra"), endswith(".lan"),
                                          contains("my-site+x")};
  const std::vector<form> forms = {
      {"equals", equals("example.org")},
      {"wildcard", wildcard("example.org")},
      {"startswith", startswith("example.org")},
      {"endswith", endswith("example.org")},
      {"contains", contains("example.org")},
      {"contains, metacharacters escaped", contains("a(b)[c]{2}|d^$?*+\\e")},
      {"included list", included(mixed)},
      {"included list and the default rule", included(mixed, built_in)},
      {"included, the default rule alone", included({}, configured)},
      {"included, nothing", included({})},
      {"excluded list", excluded(mixed)},
      {"excluded list and the default rule", excluded(mixed, built_in)},
      {"excluded, the default rule alone", excluded({}, configured)},
      {"excluded, nothing", excluded({})},
      {"no rules at all", ""},
      {"the built-in rule", built_in},
      {"one plain word", "tunnel"},
  };
  const std::vector<std::string> names = {
      "",
      "example.org",
      "www.example.org",
      "wwwexample.org",
      "example.org.evil.test",
      "example.orgx",
      "EXAMPLE.ORG",
      "example-org",
      "corp.test",
      "a.b.corp.test",
      "notcorp.test",
      "intranet.example",
      "my.intranet",
      "printer.lan",
      "lan",
      "www.my-site+x.test",
      "my-sitex.test",
      "a(b)[c]{2}|d^$?*+\\e",
      "x.built.in",
      "built.in",
      "mail.google.com",
      "localhost",
      "local-host",
      "192.168.0.1",
      "192x168x0x1",
      "tunnel",
      "tunnels",
      "caf\xc3\xa9.example.org",
      "\xff\xfe.lan",
      "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.example.org",
  };
  for (const form& f : forms) {
    varnik::rule rule;
    ASSERT_TRUE(rule.load(f.pattern)) << f.what << ": " << f.pattern;
    const std::regex old(f.pattern, std::regex::ECMAScript);
    for (const std::string& name : names)
      EXPECT_EQ(rule.match(name), std::regex_match(name, old))
          << f.what << " (" << f.pattern << ") on \"" << name << "\"";
  }
}

TEST(domain_rule_matcher, matches_texts_of_any_length_and_refuses_forms_it_cannot_run)
{
  // Texts that made the ECMAScript matcher recurse once per character.
  const std::string long_text(1 << 20, 'a');
  const std::string long_match = long_text + ".example.org";
  struct long_case {
    std::string pattern;
    const std::string& text;
    bool match;
  };
  const long_case cases[] = {
      {contains("example.org"), long_text, false},
      {contains("example.org"), long_match, true},
      {wildcard("example.org"), long_match, true},
      {excluded({contains("example.org")}), long_text, true},
      {excluded({contains("example.org")}), long_match, false},
      {configure::builtin_domain_rule, long_text, true},
  };
  for (const long_case& c : cases) {
    varnik::rule rule;
    ASSERT_TRUE(rule.load(c.pattern)) << c.pattern;
    EXPECT_EQ(rule.match(c.text), c.match) << c.pattern;
  }

  // A rule the matcher cannot run keeps the one before it.
  varnik::rule rule;
  ASSERT_TRUE(rule.load("kept"));
  for (const char* refused : {"(a)\\1", "a(?=b)", "^(?!a)b|c", "^(?!unclosed", "(unclosed"}) {
    EXPECT_FALSE(rule.load(refused)) << refused;
    EXPECT_TRUE(rule.match("kept")) << refused;
  }

  // The options' entry point refuses what no host name can be, before the
  // rule is asked.
  configure::option("DomainRules", ".*");
  EXPECT_TRUE(configure::match_domain(std::string(253, 'a')));
  EXPECT_FALSE(configure::match_domain(std::string(254, 'a')));
  EXPECT_FALSE(configure::match_domain(long_text));
  configure::option("DomainRules", configure::builtin_domain_rule);
}

}  // namespace
