/*
 * Parses the text that opens a stream, and host and port texts, without doing any input itself.
 * parse_head first looks for the empty line and applies the size limit, then splits the request
 * line and the headers; until the empty line is there it reports incomplete, and the caller tries
 * again with more bytes. Results own copies of their text, so they do not depend on the caller's
 * buffer.
 */
#include "request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace hive {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter since tolower is undefined for most negative values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> request_head::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

head_parse bad(std::string error) {
  head_parse result;
  result.status = head_status::bad;
  result.error = std::move(error);
  return result;
}

// "GET /path?query HTTP/1.1": exactly three parts separated by single spaces.
bool parse_request_line(std::string_view line, request_head& head) {
  auto first = line.find(' ');
  auto last = line.rfind(' ');
  // Equal positions mean a single space, so two parts only. With a third space, as in "GET /a b
  // HTTP/1.1", the target becomes "/a b" and the test below refuses it.
  if (first == std::string_view::npos || first == last) return false;
  head.method = std::string(line.substr(0, first));
  std::string_view target = line.substr(first + 1, last - first - 1);
  head.version = std::string(line.substr(last + 1));
  if (head.method.empty() || target.empty() || target.find(' ') != std::string_view::npos ||
      !head.version.starts_with("HTTP/")) {
    return false;
  }
  auto mark = target.find('?');
  head.path = std::string(target.substr(0, mark));
  if (mark != std::string_view::npos) head.query = std::string(target.substr(mark + 1));
  return true;
}

}  // namespace

head_parse parse_head(std::string_view bytes) {
  auto end = bytes.find("\r\n\r\n");
  // A head of exactly 16384 bytes still passes, but that many bytes without an empty line can no
  // longer become one within the limit.
  bool too_long = end == std::string_view::npos ? bytes.size() >= max_head_size : end + 4 > max_head_size;
  if (too_long) return bad("head longer than " + std::to_string(max_head_size) + " bytes");
  head_parse result;
  if (end == std::string_view::npos) return result;
  std::string_view text = bytes.substr(0, end + 2);  // every line with its CR LF
  std::size_t at = text.find("\r\n");
  if (!parse_request_line(text.substr(0, at), result.head)) return bad("malformed request line");
  at += 2;
  while (at < text.size()) {
    // Always found, because text keeps the CR LF of its last line.
    std::size_t eol = text.find("\r\n", at);
    std::string_view line = text.substr(at, eol - at);
    at = eol + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad("malformed header line");
    std::string_view value = line.substr(colon + 1);
    // Only the optional white space after the colon goes; the value is kept
    // as sent otherwise, so the log shows exactly what the client wrote.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    result.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  result.status = head_status::complete;
  result.consumed = end + 4;
  return result;
}

std::optional<host_port> parse_host_port(std::string_view text, bool allow_zero) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon splits, so an unbracketed "::1:443" gives host "::1" and port 443.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Wider than the result, so 65536 is seen as too large and does not wrap to 0. Comparing end
  // with the end of the text refuses "80x", where from_chars stops early.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      (value == 0 && !allow_zero) || value > 65535) {
    return std::nullopt;
  }
  return host_port{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace hive
