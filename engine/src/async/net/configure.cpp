#include "async/net/configure.h"

#include <netdb.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "async/net/addr.h"
#include "async/net/dns/dns.h"
#include "async/net/limits.h"
#include "async/net/packet/rate_limiter.h"

namespace varnik::async::net::configure {

// The lock, the texts, the rules and the learnt addresses are made on the heap
// and never destroyed: the engine loop thread, which the run modes detach,
// may still use them while the host process exits and destroys its static
// objects.
std::shared_mutex& _mutex = *new std::shared_mutex;

std::string& app = *new std::string;
std::string& hive = *new std::string;
std::string& hiveip = *new std::string;
std::string& hiveport = *new std::string("443");
std::string& uid = *new std::string;
std::string& device = *new std::string;
std::string& platform = *new std::string("macos");
std::string& token = *new std::string;
std::string& version = *new std::string;
std::string& tunnel_ip = *new std::string;
std::string& tunnel_gateway = *new std::string;
std::string& proxy_port = *new std::string;
std::string& socks_port = *new std::string;
std::string& security_version = *new std::string("1526");
std::string& device_name = *new std::string;
std::string& device_brand = *new std::string;
std::string& device_model = *new std::string;
std::string& device_os_version = *new std::string;
std::string& device_process = *new std::string;

double linkup_limit = 5120.0 * 1024.0;
double linkdown_limit = 10240.0 * 1024.0;

rule& _domain = *new rule;
rule& _process = *new rule;

std::set<std::string>& _ipmap = *new std::set<std::string>;

std::atomic<uint8_t> force{1};
std::atomic<uint8_t> ipv6{1};
std::atomic<uint8_t> dns_hide{0};
std::atomic<int> dns_protocol{3};
std::atomic<int> tls_mode{0};
std::atomic<int> tunnel_mode{0};

// Names that go through the tunnel server by default: a bare one-label name
// of lower-case letters, or a name holding one of these fragments (search,
// mail, video, social, messaging, news and AI-chat services, address look-up
// sites, code hosting, five common words and one private address). A dot in
// a fragment matches any character.
const char* const builtin_domain_rule =
    "[a-z]+|.*(google|gstatic|bing|duckduckgo|yahoo|gmail|outlook|youtube|ytimg|netflix|"
    "vimeo|facebook|instagram|twitter|reddit|tiktok|telegram|whatsapp|discord|signal|"
    "nytimes|bbc|reuters|bloomberg|openai|chatgpt|claude|ipinfo|ipify|whatismyip|github|"
    "gitlab|bitbucket|world|live|free|chat|play|192.168.0.1).*";

namespace {

constexpr const char* builtin_process_rule = "(chrome|firefox|msedge)\\.exe";

std::atomic<bool> loaded{false};

resolver_fn hive_resolver;

std::vector<std::string> system_ipv4_lookup(const std::string& name)
{
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answers = nullptr;
  std::vector<std::string> found;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &answers) != 0)
    return found;
  for (const addrinfo* a = answers; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
      found.emplace_back(text);
  }
  freeaddrinfo(answers);
  return found;
}

// "HiveIP" values that name a host rather than give an address.
bool needs_lookup(const std::string& value)
{
  if (value.empty() || addr::is_ipv4(value) || addr::is_ipv6(value))
    return false;
  for (unsigned char c : value)
    if (std::isalpha(c))
      return true;
  return false;
}

// Resolves a host name given as "HiveIP" without holding the lock, so that
// the loop thread's head builders never wait on a blocking look-up. The
// answer is kept only if no later "HiveIP" replaced the name meanwhile; the
// last address of the answer is the one that stays.
void resolve_hiveip(const std::string& name)
{
  const std::vector<std::string> found =
      hive_resolver ? hive_resolver(name) : system_ipv4_lookup(name);
  if (found.empty())
    return;
  std::unique_lock lock(_mutex);
  if (hiveip == name)
    hiveip = found.back();
}

// Reads a leading decimal number; false when the text does not start with one.
bool leading_long(const std::string& text, long& out)
{
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str())
    return false;
  out = value;
  return true;
}

bool leading_double(const std::string& text, double& out)
{
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str())
    return false;
  out = value;
  return true;
}

void set_flag(std::atomic<uint8_t>& flag, bool on)
{
  flag.exchange(on ? 1 : 0);
}

void set_limit(const std::string& value, double& limit, void (*load)(double))
{
  double kb;
  if (!leading_double(value, kb))
    return;
  limit = kb * 1024.0;
  load(limit);
}

int dns_protocol_of(const std::string& value)
{
  if (value == "udp")
    return 0;
  if (value == "tls")
    return 1;
  if (value == "udp_and_tls")
    return 2;
  return 3;
}

struct text_key {
  std::string_view key;
  std::string* field;
};

const text_key text_keys[] = {
    {"App", &app},
    {"Hive", &hive},
    {"HiveIP", &hiveip},
    {"HivePort", &hiveport},
    {"UID", &uid},
    {"Device", &device},
    {"Platform", &platform},
    {"Token", &token},
    {"Version", &version},
    {"TunnelIP", &tunnel_ip},
    {"TunnelGateway", &tunnel_gateway},
};

// Applies every key but the texts; false for a key it does not know.
// Runs under the exclusive lock.
bool apply_setting(const std::string& key, const std::string& value)
{
  if (key == "ForceRouting")
    set_flag(force, value == "on");
  else if (key == "IPv6")
    set_flag(ipv6, value == "on");
  else if (key == "DNSMode")
    set_flag(dns_hide, value == "hide");
  else if (key == "DNSProtocol")
    dns_protocol = dns_protocol_of(value);
  else if (key == "TunnelMode")
    tunnel_mode = value == "direct_tls" ? 1 : 0;
  else if (key == "TLSMode") {
    long mode = 7;
    if (value.empty() || leading_long(value, mode))
      tls_mode = static_cast<int>(mode);
  } else if (key == "LinkupLimit")
    set_limit(value, linkup_limit, packet::load_linkup);
  else if (key == "LinkdownLimit")
    set_limit(value, linkdown_limit, packet::load_linkdown);
  else if (key == "DomainRules")
    _domain.load(value);
  else if (key == "ProcessRules")
    _process.load(value);
  else
    return false;
  return true;
}

bool allow(double limit, packet::rate_limiter* bucket, int n)
{
  if (!(limit > 0) || !bucket)
    return true;
  return bucket->allow(n);
}

}  // namespace

std::string read(const std::string& field)
{
  std::shared_lock lock(_mutex);
  return field;
}

void write(std::string& field, const std::string& value)
{
  std::unique_lock lock(_mutex);
  field = value;
}

void init()
{
  bool expected = false;
  if (!loaded.compare_exchange_strong(expected, true))
    return;
  std::unique_lock lock(_mutex);
  _domain.load(builtin_domain_rule);
  _process.load(builtin_process_rule);
  packet::load_linkup(linkup_limit);
  packet::load_linkdown(linkdown_limit);
}

void option(const std::string& key, const std::string& value)
{
  {
    std::unique_lock lock(_mutex);
    bool text = false;
    for (const text_key& k : text_keys) {
      if (k.key == key) {
        *k.field = value;
        text = true;
        break;
      }
    }
    if (!text) {
      apply_setting(key, value);
      return;
    }
  }
  if (key == "HiveIP" && needs_lookup(value))
    resolve_hiveip(value);
}

bool match_domain(const std::string& name)
{
  // No host name is this long; the callers refuse it before they ask.
  if (!limits::name_fits(name))
    return false;
  std::shared_lock lock(_mutex);
  return _domain.match(name);
}

namespace {

// DNS names compare without regard to ASCII case.
std::string folded(std::string name)
{
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// The owner names of one answer message whose addresses belong to names the
// domain rule selects. A name the rule matches is selected, and so is the
// canonical name of a selected name's CNAME: a selected site served from a
// content network answers with the network's name as the owner of its
// addresses. Chains are followed in message order, as servers write them.
class selected_names {
public:
  bool contains(const std::string& name) const
  {
    return match_domain(name) ||
           std::find(aliases_.begin(), aliases_.end(), folded(name)) != aliases_.end();
  }
  void add_alias(const std::string& name) { aliases_.push_back(folded(name)); }

private:
  std::vector<std::string> aliases_;
};

}  // namespace

void match_and_store_dns_answer(const void* data, int length)
{
  if (!data || length <= 0)
    return;
  dns message;
  if (message.parse(data, length) != dns::ok)
    return;
  selected_names selected;
  for (const dns_answer& answer : message.answers) {
    if (!selected.contains(answer.name))
      continue;
    if (answer.kind == dns_answer::kind_cname)
      selected.add_alias(answer.address.host);
    else if (answer.kind == dns_answer::kind_a || answer.kind == dns_answer::kind_aaaa)
      _ipmap.insert(answer.address.ip);
  }
}

bool match_dns_ip(const addr& address)
{
  return _ipmap.count(address.ip) != 0;
}

bool allow_linkup(int n)
{
  std::shared_lock lock(_mutex);
  return allow(linkup_limit, packet::linkup_limiter(), n);
}

bool allow_linkdown(int n)
{
  std::shared_lock lock(_mutex);
  return allow(linkdown_limit, packet::linkdown_limiter(), n);
}

void set_hive_resolver(resolver_fn fn)
{
  hive_resolver = std::move(fn);
}

}  // namespace varnik::async::net::configure
