/*
 * Feeds literal text to the URL parser and the HTTP parser and compares the fields they leave
 * behind. The URL cases run through a table, then check that one object survives rejected text.
 * The HTTP cases construct a parser with 1 to read requests and 2 to read responses, call input
 * once or several times, and read the results as plain fields afterwards. A return value of true
 * from input is not the whole verdict, since failed() can be set as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/parser.h"
#include "url/parser.h"

namespace {

// Rows use designated initializers, which must follow this order. The text, scheme, host, port and
// path have no default, so a row that leaves one out holds a null pointer there.
struct url_case {
  const char* text;
  bool authority = false;  // a CONNECT target, split with input_host
  const char* scheme;
  const char* host;
  const char* port;
  const char* path;
  const char* query = "";
  const char* fragment = "";
};

// The rows also pin the defaults: a missing port reads as 80, even for "/proxy?x", which has no
// scheme or host. An authority gets the scheme http and the path "/", also on port 443, and
// "[::1]" loses its brackets.
const url_case url_cases[] = {
    {.text = "http://h:8080/p?q=1#f",
     .scheme = "http",
     .host = "h",
     .port = "8080",
     .path = "/p",
     .query = "q=1",
     .fragment = "f"},
    {.text = "http://site.test/index.html",
     .scheme = "http",
     .host = "site.test",
     .port = "80",
     .path = "/index.html"},
    {.text = "/proxy?x", .scheme = "", .host = "", .port = "80", .path = "/proxy", .query = "x"},
    {.text = "h:443", .authority = true, .scheme = "http", .host = "h", .port = "443", .path = "/"},
    {.text = "[::1]:8443",
     .authority = true,
     .scheme = "http",
     .host = "::1",
     .port = "8443",
     .path = "/"},
    {.text = "site.test",
     .authority = true,
     .scheme = "http",
     .host = "site.test",
     .port = "80",
     .path = "/"},
};

TEST(url_parser, splits_urls_and_authorities_into_their_parts)
{
  for (const url_case& c : url_cases) {
    SCOPED_TRACE(c.text);
    varnik::url::parser url;
    ASSERT_TRUE(c.authority ? url.input_host(c.text) : url.input(c.text));
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
    EXPECT_EQ(url.query, c.query);
    EXPECT_EQ(url.fragment, c.fragment);
  }
}

TEST(url_parser, a_rejected_text_leaves_the_parts_as_they_were)
{
  // Port 81 is chosen over 80 so that a parser falling back to its default port on a rejected text
  // would show.
  varnik::url::parser url;
  ASSERT_TRUE(url.input("http://kept:81/"));
  for (const char* bad : {"http://", "http://a b/", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(url.input(bad));
  }
  // 99999 is above 65535, the largest port.
  for (const char* bad : {"h:99999", "a b:80", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(url.input_host(bad));
  }
  EXPECT_EQ(url.host, "kept");
  EXPECT_EQ(url.port, "81");
}

TEST(http_parser, reads_a_whole_request_in_absolute_form)
{
  const std::string request = "GET http://site.test/a?b HTTP/1.1\r\nHost: site.test\r\n\r\n";
  varnik::http::parser p(1);
  ASSERT_TRUE(p.input(request.data(), static_cast<int32_t>(request.size())));
  EXPECT_EQ(p.method, "GET");
  EXPECT_EQ(p.url, "http://site.test/a?b");
  EXPECT_TRUE(p.url_seen && p.headers_complete && p.message_complete);
  EXPECT_EQ(p.http_major, 1);
  EXPECT_EQ(p.http_minor, 1);
  ASSERT_EQ(p.headers.size(), 1u);
  EXPECT_EQ(p.headers[0], (std::pair<std::string, std::string>("Host", "site.test")));
  // The count covers the blank line that ends the head, so nothing of the request is left over.
  EXPECT_EQ(p.parsed(), request.size());
  EXPECT_FALSE(p.failed());
}

TEST(http_parser, stops_at_the_end_of_a_connect_head)
{
  const std::string head = "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n";
  const std::string request = head + "\x16\x03\x01 tunnel bytes";
  varnik::http::parser p(1);
  ASSERT_TRUE(p.input(request.data(), static_cast<int32_t>(request.size())));
  EXPECT_EQ(p.method, "CONNECT");
  EXPECT_EQ(p.url, "h:443");
  EXPECT_TRUE(p.headers_complete);
  // Parsing stops right behind the blank line: 24 bytes of request line, 13 of Host and 2 for the
  // end make 39. The tunnel's first bytes start at that offset, and leaving them unread is not a
  // failure.
  EXPECT_EQ(p.parsed(), head.size());
  EXPECT_FALSE(p.failed());
}

// Methods that share their first letter with another are told apart: a
// COPY is no CONNECT, a PUT no POST.
TEST(http_parser, names_the_whole_method_once_the_head_is_read)
{
  for (const std::string method :
       {"COPY", "CHECKOUT", "CONNECT", "PUT", "PATCH", "POST", "MKCOL", "GET"}) {
    SCOPED_TRACE(method);
    // CONNECT takes host:port as its target, while the other methods are given an absolute URL.
    const std::string target = method == "CONNECT" ? "h:443" : "http://h.test/";
    const std::string head = method + " " + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
    varnik::http::parser p(1);
    ASSERT_TRUE(p.input(head.data(), static_cast<int32_t>(head.size())));
    ASSERT_TRUE(p.headers_complete);
    EXPECT_EQ(p.method, method);
  }
}

// The proxy's reader: a target cut by the reads is joined, and a request
// sent right behind the head (parsed on in the same input) changes neither
// the method nor the target that was read.
TEST(http_head_reader, joins_the_target_and_keeps_the_first_head)
{
  varnik::http::head_reader p;
  const std::string first = "GET http://site.te";
  // The cut falls inside the host name: "site.te" and "st/a" have to meet again.
  const std::string second =
      "st/a HTTP/1.1\r\nHost: site.test\r\n\r\nNOTIFY http://other.test/@x HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(p.input(first.data(), static_cast<int32_t>(first.size())));
  ASSERT_TRUE(p.input(second.data(), static_cast<int32_t>(second.size())));
  ASSERT_TRUE(p.headers_complete);
  EXPECT_EQ(p.method, "GET");
  EXPECT_EQ(p.url, "http://site.test/a");
}

// Unlike head_reader, this parser keeps just the latest piece of the target, so whoever feeds it
// in parts has to collect url after each input.
TEST(http_parser, pieces_split_over_two_inputs_replace_each_other)
{
  varnik::http::parser p(1);
  const std::string first = "GET http://site.te";
  const std::string second = "st/ HTTP/1.1\r\nX-A: 1\r\n\r\n";
  ASSERT_TRUE(p.input(first.data(), static_cast<int32_t>(first.size())));
  // Set by the first piece already, so url_seen does not mean that the target is whole;
  // headers_complete does.
  EXPECT_TRUE(p.url_seen);
  EXPECT_FALSE(p.headers_complete);
  ASSERT_TRUE(p.input(second.data(), static_cast<int32_t>(second.size())));
  EXPECT_EQ(p.url, "st/");
  EXPECT_TRUE(p.message_complete);
}

TEST(http_parser, reports_responses_and_chunks)
{
  const std::string response =
      "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  varnik::http::parser p(2);
  ASSERT_TRUE(p.input(response.data(), static_cast<int32_t>(response.size())));
  EXPECT_EQ(p.status_code, 404u);
  // The code as text, not the reason phrase "Not Found".
  EXPECT_EQ(p.status, "404");
  EXPECT_EQ(p.body, "hello");
  EXPECT_TRUE(p.chunk_header_seen && p.chunk_complete && p.message_complete);
}

// Faults show in two ways. A text that cannot begin a request makes input return false at once; a
// fault further on, here a header line without a colon, still returns true and sets failed(),
// after which input returns false. Callers need to look at both.
TEST(http_parser, refuses_what_cannot_start_a_request_and_flags_later_faults)
{
  for (const std::string bad : {"\x01GET / HTTP/1.1\r\n\r\n", " GET", "{\"json\": 1}"}) {
    varnik::http::parser p(1);
    EXPECT_FALSE(p.input(bad.data(), static_cast<int32_t>(bad.size()))) << bad;
  }
  const std::string broken = "GET http://h/ HTTP/1.1\r\nno colon here\r\n\r\n";
  varnik::http::parser p(1);
  EXPECT_TRUE(p.input(broken.data(), static_cast<int32_t>(broken.size())));
  EXPECT_TRUE(p.failed());
  EXPECT_FALSE(p.input("x", 1));
}

}  // namespace
