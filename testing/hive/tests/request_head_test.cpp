/*
 * Feeds raw bytes to parse_head and address strings to parse_host_port, and checks the status and
 * fields that come back. The heads range from complete ones with data behind them to cut off and
 * malformed ones. Both tables hold one input per row with its expected result, so a new case needs
 * no new code. No socket is involved.
 */
#include "hive/request_head.h"

#include <gtest/gtest.h>

namespace hive {
namespace {

constexpr const char* tcp_head =
    "GET /api/net/tcp/v2 HTTP/1.1\r\nHost: hive.test\r\nQz-UID: u1\r\nQz-App: app\r\nQz-Token: \r\n"
    "Qz-Device: d\r\nQz-Platform: macos\r\nQz-Version: 1.0\r\nQz-Remote: [::1]:443\r\n\r\n";

TEST(request_head, parses_a_whole_head_and_leaves_the_data_after_it) {
  std::string bytes = std::string(tcp_head) + "payload";
  head_parse parsed = parse_head(bytes);
  ASSERT_EQ(parsed.status, head_status::complete);
  // consumed counts the closing blank line too, so a caller can treat whatever follows as stream
  // data.
  EXPECT_EQ(bytes.substr(parsed.consumed), "payload");
  EXPECT_EQ(parsed.head.method, "GET");
  EXPECT_EQ(parsed.head.path, "/api/net/tcp/v2");
  EXPECT_EQ(parsed.head.version, "HTTP/1.1");
  ASSERT_EQ(parsed.head.headers.size(), 8u);
  // The lower-case name finds Qz-Remote, so lookup ignores case.
  EXPECT_EQ(parsed.head.header("qz-remote"), "[::1]:443");
  EXPECT_EQ(parsed.head.header("Qz-Token"), "");  // an empty value is still a header
  EXPECT_EQ(parsed.head.header("Qz-Local"), std::nullopt);
}

TEST(request_head, splits_the_query_from_the_path) {
  head_parse parsed = parse_head("GET /system/state?t=hive.test&ip=1.2.3.4 HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(parsed.status, head_status::complete);
  EXPECT_EQ(parsed.head.path, "/system/state");
  EXPECT_EQ(parsed.head.query, "t=hive.test&ip=1.2.3.4");
}

TEST(request_head, tells_incomplete_from_bad) {
  struct example {
    std::string bytes;
    head_status status;
  };
  // Input that more bytes could still complete is incomplete, even when just the last line feed is
  // missing. A buffer of max_head_size bytes with no line end is already bad, so a reader stops
  // waiting for the rest.
  const example examples[] = {
      {"", head_status::incomplete},
      {"GET /api/net/tcp/v2 HTTP/1.1\r\nHost: h\r\n", head_status::incomplete},
      {"GET /api/net/tcp/v2 HTTP/1.1\r\nHost: h\r\n\r", head_status::incomplete},
      {"GET /api/net/tcp/v2\r\n\r\n", head_status::bad},
      {"GET  HTTP/1.1\r\n\r\n", head_status::bad},
      {"GET / XYZ\r\n\r\n", head_status::bad},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", head_status::bad},
      {"GET / HTTP/1.1\r\n: no name\r\n\r\n", head_status::bad},
      {std::string("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10), head_status::bad},
      {std::string(max_head_size, 'a'), head_status::bad},
      {"GET / HTTP/1.1\r\nX: " + std::string(max_head_size, 'a') + "\r\n\r\n", head_status::bad},
  };
  for (const example& e : examples) {
    // Prints 60 bytes at most, since two rows are longer than the head limit.
    EXPECT_EQ(parse_head(e.bytes).status, e.status) << e.bytes.substr(0, 60);
  }
}

TEST(request_head, parses_remote_addresses) {
  struct example {
    std::string text;
    std::optional<std::pair<std::string, std::uint16_t>> expected;
  };
  const example examples[] = {
      {"127.0.0.1:80", std::pair<std::string, std::uint16_t>{"127.0.0.1", 80}},
      {"[::1]:443", std::pair<std::string, std::uint16_t>{"::1", 443}},
      {"example.test:65535", std::pair<std::string, std::uint16_t>{"example.test", 65535}},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {":80", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:8x", std::nullopt},
      {"[::1:443", std::nullopt},
      {"::1:443", std::pair<std::string, std::uint16_t>{"::1", 443}},  // the last colon splits
  };
  for (const example& e : examples) {
    std::optional<host_port> parsed = parse_host_port(e.text);
    // Must stop on a mismatch, because the lines below read e.expected whenever parsed holds a
    // value.
    ASSERT_EQ(parsed.has_value(), e.expected.has_value()) << e.text;
    if (parsed) {
      EXPECT_EQ(parsed->host, e.expected->first) << e.text;
      EXPECT_EQ(parsed->port, e.expected->second) << e.text;
    }
  }
  // Port 0 is refused by default, as the table shows, and accepted when the second argument is
  // true.
  EXPECT_TRUE(parse_host_port("127.0.0.1:0", true));
}

}  // namespace
}  // namespace hive
