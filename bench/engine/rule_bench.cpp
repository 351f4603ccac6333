// The cost of one domain-rule match as the engine asks it (for every name in
// a DNS answer while split routing is on): 1,000 rules in the forms the App
// builds (equals, wildcard, starts with, ends with, contains; the included
// list with the built-in rule as its default), matched against a mix of
// names that hit and names that miss. The peers are the built-in rule alone
// and the same 1,000-rule text under std::regex (ECMAScript). Run
// build/bin/core-rule-bench by hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "async/net/configure.h"
#include "ratio_reporter.h"

namespace {

namespace configure = varnik::async::net::configure;

// Names of well-known sites, the stock of both the rules and the probes.
const std::vector<std::string> sites = {"wikipedia.org",
                                        "amazon.com",
                                        "apple.com",
                                        "microsoft.com",
                                        "cloudflare.com",
                                        "akamaized.net",
                                        "fastly.net",
                                        "mozilla.org",
                                        "debian.org",
                                        "ubuntu.com",
                                        "stackoverflow.com",
                                        "medium.com",
                                        "wordpress.com",
                                        "tumblr.com",
                                        "pinterest.com",
                                        "linkedin.com",
                                        "dropbox.com",
                                        "zoom.us",
                                        "slack.com",
                                        "notion.so",
                                        "spotify.com",
                                        "soundcloud.com",
                                        "twitch.tv",
                                        "steampowered.com",
                                        "epicgames.com",
                                        "ebay.com",
                                        "aliexpress.com",
                                        "booking.com",
                                        "airbnb.com",
                                        "tripadvisor.com",
                                        "imdb.com",
                                        "espn.com",
                                        "cnn.com",
                                        "theguardian.com",
                                        "washingtonpost.com",
                                        "lemonde.fr",
                                        "spiegel.de",
                                        "corriere.it",
                                        "elpais.com",
                                        "nhk.or.jp",
                                        "baidu.com",
                                        "qq.com",
                                        "weibo.com",
                                        "yandex.ru",
                                        "naver.com",
                                        "paypal.com",
                                        "stripe.com",
                                        "shopify.com",
                                        "etsy.com",
                                        "walmart.com",
                                        "office.com",
                                        "icloud.com",
                                        "adobe.com",
                                        "salesforce.com",
                                        "oracle.com",
                                        "ibm.com",
                                        "intel.com",
                                        "nvidia.com",
                                        "samsung.com",
                                        "sony.com",
                                        "archive.org",
                                        "w3.org",
                                        "python.org",
                                        "rust-lang.org",
                                        "golang.org",
                                        "npmjs.com",
                                        "pypi.org",
                                        "crates.io",
                                        "docker.com",
                                        "kubernetes.io",
                                        "quora.com",
                                        "yelp.com",
                                        "craigslist.org",
                                        "indeed.com",
                                        "glassdoor.com",
                                        "nasa.gov",
                                        "who.int",
                                        "europa.eu",
                                        "gov.uk",
                                        "canada.ca",
                                        "coursera.org",
                                        "edx.org",
                                        "khanacademy.org",
                                        "duolingo.com",
                                        "udemy.com",
                                        "weather.com",
                                        "accuweather.com",
                                        "maps.apple.com",
                                        "openstreetmap.org",
                                        "waze.com",
                                        "speedtest.net",
                                        "fast.com",
                                        "mega.nz",
                                        "wetransfer.com",
                                        "box.com",
                                        "protonmail.com",
                                        "tutanota.com",
                                        "fastmail.com",
                                        "zoho.com",
                                        "mail.ru"};

// Puts a backslash before each character that has a special meaning in a regular expression, so
// that a site's name matches only itself: "w3.org" becomes "w3\.org", where a bare dot would also
// take "w3xorg". A hyphen, as in "rust-lang.org", needs no escape, because it is special only
// inside a character class.
std::string escaped(const std::string& domain)
{
  static const std::string meta = "\\^$.|?*+()[]{}";
  std::string out;
  for (const char c : domain) {
    if (meta.find(c) != std::string::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// One rule of the App's: its form by index, over a site or a made-up host
// of one.
std::string rule_pattern(int i)
{
  // The index wraps over the 100 sites, so rules 0, 100, 200 and so on share the first one.
  const std::string& site = sites[static_cast<size_t>(i) % sites.size()];
  // The first 100 rules use the bare sites; later ones put their own number in front, which keeps
  // all 1,000 domains distinct. Rule 537 takes sites[37] and becomes "svc537.corriere.it".
  const std::string domain =
      i < static_cast<int>(sites.size()) ? site : "svc" + std::to_string(i) + "." + site;
  const std::string e = escaped(domain);
  // With 100 sites, a multiple of 5, the form depends on the site alone: "wikipedia.org" and each
  // of its "svc" hosts get the equals form, "amazon.com" and its hosts the wildcard one. A list of
  // another length could mix them and change which probes hit.
  switch (i % 5) {
  case 0:
    return "^" + e + "$";
  case 1:
    return "(?:^|.*\\.)" + e + "$";
  case 2:
    // The trailing ".*" matters to std::regex_match, which must consume the whole name; without it
    // this form would act as equals there.
    return "^" + e + ".*";
  case 3:
    // Unlike the wildcard form, this asks for no dot before the domain, so "notmicrosoft.com"
    // matches the rule for "microsoft.com".
    return ".*" + e + "$";
  default:
    return ".*" + e + ".*";
  }
}

// The included list of 1,000 rules with the built-in rule as its default,
// joined as the App joins it.
std::string rule_text()
{
  // The group does not capture, so the 1,000 alternatives add no capture group of their own to the
  // expression.
  std::string alternation = "(?:";
  for (int i = 0; i < 1000; ++i)
    alternation += (i ? "|" : "") + rule_pattern(i);
  alternation += ")";
  // The two outer pairs of parentheses do capture: the first group is the included list, the
  // second begins the built-in rule. As the list stands first, a backtracking matcher such as
  // std::regex may try all its alternatives before it reaches the default.
  return "(" + alternation + ")|(" + std::string(configure::builtin_domain_rule) + ")";
}

// Names that hit a rule and names that miss every rule.
std::vector<std::string> probe_names()
{
  std::vector<std::string> names;
  for (size_t i = 0; i < sites.size(); ++i) {
    names.push_back(sites[i]);
    names.push_back("www." + sites[i]);
    // Repeats the domain of rule 500 + i, from the middle of the list: i = 7 gives
    // "svc507.mozilla.org", and rule 507 is built over sites[507 % 100], the same site. This holds
    // only while the number of sites divides 500.
    names.push_back("svc" + std::to_string(500 + i) + "." + sites[i]);
    names.push_back("static-" + std::to_string(i) + ".cdn.example-unlisted" + std::to_string(i) +
                    ".net");
  }
  return names;
}

// Matches per second, and the time of one match.
void report_matches(benchmark::State& state, size_t names)
{
  // Call this after the timing loop, when the iteration count is final. One iteration is a pass
  // over all the names, so 10 iterations over 400 names are 4,000 matches.
  const auto matches = state.iterations() * static_cast<int64_t>(names);
  state.SetItemsProcessed(matches);
  // The rate flag divides the count by the elapsed time and the invert flag turns the result over,
  // giving seconds per match: 4,000 matches in 2 ms are 2,000,000 a second, shown as 500 ns.
  state.counters["per_match"] = benchmark::Counter(
      static_cast<double>(matches), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times the engine's matcher under the given rules. match_domain takes only the name, so the rules
// must be set through the option first; each benchmark sets its own before its loop, and neither
// relies on what the other left there.
void match_all(benchmark::State& state, const std::string& rules)
{
  configure::option("DomainRules", rules);
  const std::vector<std::string> names = probe_names();
  size_t hits = 0;
  for (auto _ : state)
    for (const std::string& name : names)
      hits += configure::match_domain(name) ? 1 : 0;
  // Makes the sum of hits count as used, so that the optimizer cannot drop the matching as dead
  // work.
  benchmark::DoNotOptimize(hits);
  report_matches(state, names.size());
}

void BM_engine_1000_rules(benchmark::State& state)
{
  match_all(state, rule_text());
}

// The baseline for the first ratio in main: the same probes with no list in front of the default.
void BM_engine_builtin_rule(benchmark::State& state)
{
  match_all(state, configure::builtin_domain_rule);
}

void BM_std_regex_1000_rules(benchmark::State& state)
{
  // Compiled once, ahead of the loop, so the time covers matching alone.
  const std::regex expression(rule_text(), std::regex::ECMAScript);
  const std::vector<std::string> names = probe_names();
  size_t hits = 0;
  for (auto _ : state)
    for (const std::string& name : names)
      hits += std::regex_match(name, expression) ? 1 : 0;
  benchmark::DoNotOptimize(hits);
  report_matches(state, names.size());
}

// The unit affects only the console figures, since the reporter converts to seconds. The time
// shown is that of a whole pass over the probes; the time of one match is in the per_match
// counter.
BENCHMARK(BM_engine_1000_rules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_engine_builtin_rule)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_std_regex_1000_rules)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Lookup is by prefix, which is unambiguous here because none of the three names begins another.
  // A benchmark left out by a command-line filter yields 0, and the checks below then skip its
  // ratio instead of dividing by zero.
  const double engine = reporter.time_of("BM_engine_1000_rules");
  const double builtin = reporter.time_of("BM_engine_builtin_rule");
  const double std_regex = reporter.time_of("BM_std_regex_1000_rules");
  // Pass times can stand for match times because the benchmarks share one probe list and its
  // length cancels out: 800 us against 200 us prints 4.00.
  if (engine > 0 && builtin > 0)
    std::printf("match time, 1,000 rules / built-in rule: %.2f\n", engine / builtin);
  // Below 1 the engine is the faster: 0.5 ms against 5 ms prints 0.100.
  if (engine > 0 && std_regex > 0)
    std::printf("match time, 1,000 rules: engine / std::regex: %.3f\n", engine / std_regex);
  benchmark::Shutdown();
  return 0;
}
