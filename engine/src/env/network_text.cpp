/*
 * Turns captured tool output into addresses, services and routes by plain text matching, keeping
 * no state between calls. Each parser takes the text line by line and skips whatever does not
 * match, so unexpected input gives a shorter result and not an error. The parsers that yield
 * addresses first collect candidates, then add_literals filters them and appends to the caller's
 * two lists, which are never cleared here.
 */
#include "env/network_text.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "async/net/addr.h"

namespace varnik::env {

namespace {

using async::net::addr;

bool address_character(char c)
{
  // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII byte can be.
  return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

std::vector<std::string> words(const std::string& line)
{
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;)
    out.push_back(word);
  return out;
}

std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Sorts whole words that are address literals into the two lists, dropping a
// zone suffix and repeats.
void add_literals(const std::vector<std::string>& candidates, std::vector<std::string>& ipv4,
                  std::vector<std::string>& ipv6)
{
  std::set<std::string> seen;
  for (std::string candidate : candidates) {
    // Cutting the zone before the lookup makes "fe80::1%en0" and "fe80::1%en1" count as one
    // address. Without a "%", find gives npos and the whole word stays.
    candidate = candidate.substr(0, candidate.find('%'));
    if (candidate.empty() || !seen.insert(candidate).second)
      continue;
    if (addr::is_ipv4(candidate))
      ipv4.push_back(candidate);
    else if (addr::is_ipv6(candidate))
      ipv6.push_back(candidate);
  }
}

// The text after `label` up to the first `end` of the line, when `end` lies
// more than 8 characters after the start of `label`; "" otherwise.
std::string field_between(const std::string& line, const std::string& label, char end)
{
  const size_t start = line.find(label);
  const size_t stop = line.find(end);
  if (start == std::string::npos || stop == std::string::npos || stop <= start + 8)
    return "";
  const size_t from = start + label.size();
  // A label longer than 8 characters can end after `stop`; the unsigned subtraction would then
  // wrap and return the rest of the line.
  return stop > from ? line.substr(from, stop - from) : "";
}

}  // namespace

void extract_ip(const std::string& text, std::vector<std::string>& ipv4,
                std::vector<std::string>& ipv6)
{
  std::vector<std::string> candidates;
  std::string kept;
  bool in_zone = false;
  for (char c : text) {
    if (c == '\n') {
      candidates.push_back(kept);
      kept.clear();
      in_zone = false;
    } else if (c == '%') {
      // Holds until the line feed, so the "e" and "0" of "en0" are not taken for digits of the
      // address.
      in_zone = true;
    } else if (!in_zone && address_character(c)) {
      kept.push_back(c);
    }
  }
  add_literals(candidates, ipv4, ipv6);
}

std::vector<std::pair<std::string, std::string>> parse_service_order(const std::string& text)
{
  std::vector<std::pair<std::string, std::string>> services;
  for (const std::string& line : lines(text)) {
    if (line.find("Device") == std::string::npos)
      continue;
    // "(Hardware Port: Wi-Fi, Device: en0)" gives "Wi-Fi" and "en0". With "Device: )" the bracket
    // lies exactly 8 characters after the label's start, so the device is empty and the service is
    // left out.
    std::string port = field_between(line, "Hardware Port: ", ',');
    std::string device = field_between(line, "Device: ", ')');
    if (!port.empty() && !device.empty())
      services.emplace_back(std::move(port), std::move(device));
  }
  return services;
}

std::string netstat_gateways(const std::string& text, const std::string& device)
{
  std::string out;
  for (const std::string& line : lines(text)) {
    if (line.find("default") == std::string::npos || line.find("UG") == std::string::npos ||
        line.find(device) == std::string::npos)
      continue;
    const std::vector<std::string> fields = words(line);
    if (fields.size() >= 2)
      out.append(fields[1]).push_back('\n');
  }
  return out;
}

std::vector<default_route> parse_default_routes(const std::string& text)
{
  std::vector<default_route> routes;
  for (const std::string& line : lines(text)) {
    const std::vector<std::string> fields = words(line);
    default_route route;
    // Stops one short because each keyword needs a following word; written as i + 1, the test also
    // holds for an empty line, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
      if (fields[i] == "via")
        route.gateway = fields[i + 1];
      else if (fields[i] == "dev")
        route.device = fields[i + 1];
    }
    if (!route.device.empty() && !route.gateway.empty())
      routes.push_back(std::move(route));
  }
  return routes;
}

void parse_resolv_conf(const std::string& text, std::vector<std::string>& ipv4,
                       std::vector<std::string>& ipv6)
{
  std::vector<std::string> servers;
  for (const std::string& line : lines(text)) {
    const std::vector<std::string> fields = words(line);
    if (fields.size() >= 2 && fields[0] == "nameserver")
      servers.push_back(fields[1]);
  }
  add_literals(servers, ipv4, ipv6);
}

void parse_resolvectl_dns(const std::string& text, std::vector<std::string>& ipv4,
                          std::vector<std::string>& ipv6)
{
  std::vector<std::string> servers;
  for (const std::string& line : lines(text)) {
    const size_t colon = line.find("): ");
    if (colon == std::string::npos)
      continue;
    for (std::string& word : words(line.substr(colon + 3)))
      servers.push_back(std::move(word));
  }
  add_literals(servers, ipv4, ipv6);
}

}  // namespace varnik::env
