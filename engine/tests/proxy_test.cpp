// The local HTTP and SOCKS5 proxies with real clients (curl and raw
// sockets), hive as the tunnel server and a local web server, all on
// loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "async/net/configure.h"
#include "async/net/limits.h"
#include "async/net/proxy/http_proxy.h"
#include "open_files.h"
#include "proxy_harness.h"

namespace {

namespace configure = varnik::async::net::configure;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// SetUp hands this to the world, and the download test then looks for it in hive's logged stream
// events, so it has to be a string that would not turn up there by chance.
constexpr const char* token = "proxy-test-token-5f1c";

// Runs a shell command line and returns what it printed.
std::string run(const std::string& command)
{
  std::string out;
  // If popen fails the result is an empty string. The exit status is dropped too, so a command
  // that fails shows only through what it printed.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// A client on a raw socket: sends everything it can (a proxy that refuses
// may close half-way), ends its side when `half_close`, then reads until
// the proxy closes (or 20 s pass). `closed` tells whether it did close.
std::string exchange(uint16_t port, const std::string& bytes, bool& closed, bool half_close = false)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The limit holds for each blocking call and not for the whole exchange: a proxy that kept
  // sending a few bytes at a time could hold the client here for longer than 20 s.
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const sockaddr_in a = [&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
  }();
  std::string got;
  closed = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    for (size_t sent = 0; sent < bytes.size();) {
      // MSG_NOSIGNAL matters because the proxy may close while bytes are still going out. Without
      // it the write would raise SIGPIPE and end the whole test process; with it send returns -1,
      // the loop stops and whatever the proxy answered is still read.
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      sent += static_cast<size_t>(n);
    }
    // Truncated requests need this: the proxy sees the end of the stream, so it knows the rest
    // will not come, while this side can still read an answer.
    if (half_close)
      shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // The end of the stream, or a reset because the proxy closed with
      // bytes it had not read: both are a close. A timeout is not.
      closed = n == 0 || errno == ECONNRESET;
      break;
    }
  }
  ::close(fd);
  return got;
}

// Writes the SOCKS5 greeting (version 5, one method, no authentication) and the CONNECT request
// for a domain name as one run of bytes, without waiting for the method choice in between. The
// proxy therefore has to keep what follows the greeting. The literal needs its explicit length of
// 7 because it contains zero bytes.
std::string socks_greeting_and_connect(const std::string& name, uint16_t port)
{
  std::string request("\x05\x01\x00\x05\x01\x00\x03", 7);
  // The length field is a single byte, so a name can have at most 255 bytes; 256 would wrap to 0.
  request += static_cast<char>(name.size());
  request += name;
  // The port goes out high byte first: 80 becomes 00 50, and 8080 becomes 1f 90.
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  return request;
}

// Version 5 and method 0, no authentication. Both replies contain zero bytes, so they are built
// with explicit lengths; from a plain C string this one would end after its first byte.
const std::string method_choice("\x05\x00", 2);
const std::string success_reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);

class proxy : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    std::string why;
    // A failure is not reported here. SetUp asks again for each test and skips with the reason,
    // and it does so before it looks at ready_, which is still false in that case.
    if (!proxy_test::enter_hosts_namespace(why))
      return;
    // The process id keeps two test processes running side by side out of each other's files.
    dir_ = "/tmp/core-proxy-" + std::to_string(getpid());
    const std::string make = std::string("MAKE_CERTS_KEY=ec ") + MAKE_CERTS + " " + dir_ +
                             " hive.test site.test 127.0.0.1 >/dev/null 2>&1";
    ready_ = std::system(make.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }

  void SetUp() override
  {
    std::string why;
    // This check has to come before the one on ready_: without the namespace no certificates were
    // made, and the tests should be skipped, not fail.
    if (!proxy_test::enter_hosts_namespace(why))
      GTEST_SKIP() << "needs a mount namespace of its own (root): " << why;
    ASSERT_TRUE(ready_) << "make-certs failed";
    world_ = std::make_unique<proxy_test::world>(dir_, token);
  }
  void TearDown() override { world_.reset(); }

  std::string curl(const std::string& arguments)
  {
    // The empty --noproxy overrides a no_proxy variable from the environment, which could
    // otherwise make curl go around the proxy under test. Error messages are merged into the
    // output, so a failed transfer shows up in the comparison with the expected text.
    return run("curl -sS --max-time 120 --noproxy '' " + arguments + " 2>&1");
  }
  std::string web(const char* name, const char* path) const
  {
    return std::string("http://") + name + ":" + std::to_string(world_->web_port()) + path;
  }
  std::string http_proxy_flag() const
  {
    return "-x http://127.0.0.1:" + std::to_string(world_->http_port());
  }
  std::string socks_flag() const
  {
    // With --socks5-hostname curl passes the name on unresolved. Routing goes by name, so an
    // address resolved by curl would leave the proxy nothing to match its domain rule against.
    return "--socks5-hostname 127.0.0.1:" + std::to_string(world_->socks_port());
  }

  // The tunnel streams hive has seen whose Qz-Remote names this target.
  std::vector<json> hive_streams_to(const std::string& remote)
  {
    std::vector<json> found;
    for (const json& e : world_->hive().log().snapshot())
      if (e.value("event", "") == "stream" && e["headers"].value("Qz-Remote", "") == remote)
        found.push_back(e);
    return found;
  }
  json wait_hive_stream(const std::string& remote)
  {
    // The event may be logged after the client already has its answer, so this waits up to 10 s.
    // Callers take a null result to mean that no such stream came.
    return world_->hive().log().wait_for(
        [&](const json& e) {
          return e.value("event", "") == "stream" && e["headers"].value("Qz-Remote", "") == remote;
        },
        10s);
  }

  static std::string dir_;
  static bool ready_;
  std::unique_ptr<proxy_test::world> world_;
};

std::string proxy::dir_;
bool proxy::ready_ = false;

struct download_case {
  const char* name;
  bool socks;
  bool tls;
};

TEST_F(proxy, downloads_of_100_mib_through_hive_arrive_intact)
{
  const download_case cases[] = {
      {"socks5 hostname, http", true, false},
      {"http proxy, plain request", false, false},
      {"http proxy, CONNECT for https", false, true},
  };
  for (const download_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The TLS web server listens on its own port. The same port goes into the URL and into the
    // Qz-Remote value looked up below.
    const uint16_t port = c.tls ? world_->tls_web_port() : world_->web_port();
    const std::string url =
        std::string(c.tls ? "https" : "http") + "://site.test:" + std::to_string(port) + "/big";
    const std::string file = dir_ + "/download";
    // The body goes to a file and -w prints only the status, so the output is exactly "200" on
    // success. An error message from curl would be added to it and break the equality.
    const std::string out = curl((c.socks ? socks_flag() : http_proxy_flag()) + " --cacert " +
                                 world_->ca() + " -o " + file + " -w '%{http_code}' " + url);
    EXPECT_EQ(out, "200");
    EXPECT_EQ(proxy_test::file_sha256(file), proxy_test::big_sha256());
    std::remove(file.c_str());

    const json stream = wait_hive_stream("site.test:" + std::to_string(port));
    // An ASSERT, not an EXPECT, since the lines below index into the event and there is nothing to
    // index when it is null.
    ASSERT_FALSE(stream.is_null()) << "hive saw no stream to site.test";
    EXPECT_EQ(stream["path"], "/api/net/tcp/v2");
    EXPECT_EQ(stream["sni"], "hive.test");
    EXPECT_EQ(stream["headers"]["Host"], "hive.test");
    EXPECT_EQ(stream["headers"]["Qz-Token"], "[redacted]");
    // Searching the whole dumped event catches the token in any field, not only in the header that
    // is checked for the redacted mark above.
    EXPECT_EQ(stream.dump().find(token), std::string::npos);
  }
}

TEST_F(proxy, serves_the_pac_file_at_proxy)
{
  const std::string port = std::to_string(world_->http_port());
  // The closing brace at the end belongs to the "if" that each use of this piece follows in the
  // body below.
  const std::string to_us = "return \"PROXY 127.0.0.1:" + port + "; DIRECT\";}";
  const std::string body =
      "function FindProxyForURL(url, host) {"
      "if(isInNet(dnsResolve(host), \"127.0.0.0\", \"255.0.0.0\")) {return \"DIRECT\";}"
      "if(isInNet(dnsResolve(host), \"10.0.0.0\", \"255.0.0.0\")) {return \"DIRECT\";}"
      "if(isInNet(dnsResolve(host), \"192.168.0.0\", \"255.255.0.0\")) {return \"DIRECT\";}"
      "if(shExpMatch(url,\"http:*\")) {" +
      to_us + "if(shExpMatch(url,\"https:*\")) {" + to_us + "if(shExpMatch(url,\"ws:*\")) {" +
      to_us + "if(shExpMatch(url,\"wss:*\")) {" + to_us + "return \"DIRECT\";}";
  const std::string expected =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/x-ns-proxy-autoconfig\r\n"
      "Content-Length: " +
      std::to_string(body.size()) +
      "\r\n"
      "Connection: close\r\n"
      "\r\n" +
      body;
  const std::string headers = dir_ + "/pac-headers";
  const std::string received = dir_ + "/pac-body";
  // No -x flag here: curl asks the proxy's port directly, as it would ask a web server. Headers
  // and body go to separate files, and putting them one after the other gives back the full
  // response for a byte by byte comparison.
  curl("-D " + headers + " -o " + received + " http://127.0.0.1:" + port + "/proxy");
  EXPECT_EQ(run("cat " + headers + " " + received), expected);
}

struct route_case {
  bool force;
  const char* name;
  bool through_hive;
};

TEST_F(proxy, the_domain_rule_and_force_routing_choose_the_road)
{
  // The same site goes direct when routing is not forced and through hive when it is, while the
  // tunnel site goes through hive by the rule alone.
  const route_case cases[] = {
      {false, proxy_test::site, false},
      {false, proxy_test::tunnel_site, true},
      {true, proxy_test::site, true},
  };
  for (const route_case& c : cases) {
    for (bool socks : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (c.force ? " forced" : "") + (socks ? " socks" : " http"));
      configure::option("ForceRouting", c.force ? "on" : "off");
      const std::string remote = std::string(c.name) + ":" + std::to_string(world_->web_port());
      // The log keeps the streams of earlier rounds, so only the difference counts. The tunnel
      // site should go from 0 to 1 with the HTTP proxy and from 1 to 2 with SOCKS, while a direct
      // request must leave the count as it was.
      const size_t before = hive_streams_to(remote).size();
      EXPECT_EQ(curl((socks ? socks_flag() : http_proxy_flag()) + " " + web(c.name, "/")),
                proxy_test::page);
      if (c.through_hive) {
        EXPECT_FALSE(wait_hive_stream(remote).is_null());
      }
      EXPECT_EQ(hive_streams_to(remote).size(), before + (c.through_hive ? 1 : 0));
    }
  }
}

TEST_F(proxy, bytes_behind_a_connect_head_or_a_socks_request_reach_the_destination)
{
  const uint16_t port = world_->web_port();
  // HTTP/1.0 without keep-alive makes the server close after its response. That close is what ends
  // the reading in exchange; a connection kept open would run into the 20 s limit.
  const std::string get = "GET / HTTP/1.0\r\nHost: site.test\r\n\r\n";
  bool closed = false;

  const std::string connect =
      "CONNECT site.test:" + std::to_string(port) + " HTTP/1.1\r\nHost: site.test\r\n\r\n";
  // The GET is sent right behind the CONNECT head, without waiting for the answer, so the proxy
  // can read both at once. It has to pass the bytes after the blank line on to the destination
  // once the tunnel is up.
  std::string got = exchange(world_->http_port(), connect + get, closed);
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest.
  EXPECT_EQ(got.rfind(varnik::async::net::resp_tunnel, 0), 0u) << got;
  EXPECT_NE(got.find(proxy_test::page), std::string::npos) << got;
  EXPECT_TRUE(closed);

  got = exchange(world_->socks_port(), socks_greeting_and_connect("site.test", port) + get, closed);
  // Both replies have to come first and in this order, before any byte from the web server.
  EXPECT_EQ(got.rfind(method_choice + success_reply, 0), 0u) << got;
  EXPECT_NE(got.find(proxy_test::page), std::string::npos) << got;
  EXPECT_TRUE(closed);
}

TEST_F(proxy, refused_socks_requests_close_after_the_method_choice)
{
  const std::string greeting("\x05\x01\x00", 3);
  const std::string port("\x00\x50", 2);
  // Each request follows a valid greeting, so the method choice is due before the refusal.
  // Commands 2 and 3 are BIND and UDP ASSOCIATE, and address type 4 is IPv6 with its 16 bytes. A
  // name ends up in the Qz-Remote header of a tunnel stream, where a CR LF inside it could begin a
  // header of its own. The name with NUL needs its explicit length of 11, or the string would stop
  // at "site.test".
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"BIND", greeting + std::string("\x05\x02\x00\x01\x7f\x00\x00\x01", 8) + port},
      {"UDP ASSOCIATE", greeting + std::string("\x05\x03\x00\x01\x7f\x00\x00\x01", 8) + port},
      {"IPv6", greeting + std::string("\x05\x01\x00\x04", 4) + std::string(16, '\0') + port},
      {"unknown address type", greeting + std::string("\x05\x01\x00\x07", 4) + port},
      {"name with CR LF", socks_greeting_and_connect("site.test\r\nQz-Token: x", 80)},
      {"name with NUL", socks_greeting_and_connect(std::string("site.test\0x", 11), 80)},
      {"empty name", socks_greeting_and_connect("", 80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    // Equality, not a prefix: after the two bytes of the method choice not even a SOCKS error
    // reply may follow.
    EXPECT_EQ(exchange(world_->socks_port(), c.request, closed), method_choice);
    EXPECT_TRUE(closed);
  }
  for (const json& e : world_->hive().log().snapshot())
    EXPECT_NE(e.value("event", ""), "stream") << e.dump();
}

TEST_F(proxy, a_request_head_that_does_not_parse_closes_without_an_answer)
{
  // In order: bytes that begin like a TLS handshake record, a header line without a colon, a POST
  // to the path that serves the PAC file, and a CONNECT target with a space in it.
  for (const std::string& bad : {std::string("\x16\x03\x01\x02\x00", 5),
                                 std::string("GET http://site.test/ HTTP/1.1\r\nno colon\r\n\r\n"),
                                 std::string("POST /proxy HTTP/1.1\r\n\r\n"),
                                 std::string("CONNECT a b:443 HTTP/1.1\r\n\r\n")}) {
    SCOPED_TRACE(bad);
    bool closed = false;
    EXPECT_EQ(exchange(world_->http_port(), bad, closed), "");
    EXPECT_TRUE(closed);
  }
}

// Bytes that look like nothing, the same in every run.
std::string garbage(size_t n, uint32_t seed)
{
  std::string bytes(n, '\0');
  for (char& b : bytes) {
    // A linear congruential step; unsigned arithmetic wraps by definition, so the sequence is the
    // same on every platform. The byte is taken from bits 16 to 23 because the lowest bits of such
    // a generator repeat after a few steps. Seed 1 gives 1103527590 first, and its byte is 0xc6.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// What a local program can throw at the proxies, with a domain rule of the
// App's form in force and ForceRouting off, so that every name the proxies
// take meets the rule: each case is refused with the connection closed, the
// engine stays up, and afterwards ordinary requests through both proxies,
// direct and through the tunnel, still work.
TEST_F(proxy, hostile_requests_close_and_the_proxies_keep_serving)
{
  // The first alternative takes via.tunnel.test and any name ending in .via.tunnel.test; the
  // second is the built-in rule, so the usual tunnel names keep matching.
  configure::option("DomainRules", std::string("((?:(?:^|.*\\.)via\\.tunnel\\.test$))|(") +
                                       configure::builtin_domain_rule + ")");
  configure::option("ForceRouting", "off");
  const uint16_t http = world_->http_port();
  const uint16_t socks = world_->socks_port();
  const std::string long_host(70000, 'a');
  std::string dotted_host;
  // Each round adds 27 bytes, so the loop ends after 2,593 rounds with 70,011 bytes. The text ends
  // in a dot, so a case can append a real name and get a host that still ends like a matching one.
  while (dotted_host.size() < 70000)
    dotted_host += "abcdefghijklmnopqrstuvwxyz.";
  std::string many_headers = "GET " + web("site.test", "/") + " HTTP/1.1\r\nHost: site.test\r\n";
  // The filler lines come to about 204 KB. Each line is well formed, so it is the amount that is
  // being tested and not the syntax.
  for (int i = 0; i < 5000; ++i)
    many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(24, 'v') + "\r\n";
  many_headers += "\r\n";
  const std::string greeting("\x05\x01\x00", 3);

  // The defaults describe the common case: the client keeps its side open and the proxy closes
  // without sending a byte. SOCKS cases with a complete greeting expect the method choice first.
  struct hostile_case {
    const char* what;
    uint16_t port;
    std::string bytes;
    bool half_close = false;
    std::string answer = "";
  };
  // The names of 254 and 255 bytes lie just past 253, the longest DNS name in text form, yet still
  // fit the SOCKS length byte. The truncated SOCKS request announces 32 bytes of name (0x20) and
  // sends 3; its literal is split before "abc" because those letters would otherwise be read as
  // part of the hex escape. The truncated greeting announces nine methods and sends one.
  const hostile_case cases[] = {
      {.what = "CONNECT to a 70 KB host",
       .port = http,
       .bytes = "CONNECT " + long_host + ":443 HTTP/1.1\r\n\r\n"},
      {.what = "CONNECT to a 70 KB dotted host",
       .port = http,
       .bytes = "CONNECT " + dotted_host + "via.tunnel.test:443 HTTP/1.1\r\n\r\n"},
      {.what = "CONNECT to a host of 254 bytes",
       .port = http,
       .bytes = "CONNECT " + std::string(254, 'b') + ":443 HTTP/1.1\r\n\r\n"},
      {.what = "absolute URI with a 70 KB host",
       .port = http,
       .bytes = "GET http://" + long_host + "/ HTTP/1.1\r\nHost: x\r\n\r\n"},
      {.what = "absolute URI with a 70 KB dotted host",
       .port = http,
       .bytes = "GET http://" + dotted_host + "site.test/ HTTP/1.1\r\n\r\n"},
      {.what = "5,000 header lines", .port = http, .bytes = many_headers},
      {.what = "binary garbage to the HTTP proxy", .port = http, .bytes = garbage(65536, 1)},
      {.what = "a truncated CONNECT",
       .port = http,
       .bytes = "CONNECT site.test:80 HTTP/1.1\r\nHo",
       .half_close = true},
      {.what = "a truncated absolute URI",
       .port = http,
       .bytes = "GET http://site.te",
       .half_close = true},
      {.what = "SOCKS5 name of 255 dots",
       .port = socks,
       .bytes = socks_greeting_and_connect(std::string(255, '.'), 80),
       .answer = method_choice},
      {.what = "SOCKS5 name of 255 letters",
       .port = socks,
       .bytes = socks_greeting_and_connect(std::string(255, 'c'), 80),
       .answer = method_choice},
      {.what = "SOCKS5 name of 254 letters",
       .port = socks,
       .bytes = socks_greeting_and_connect(std::string(254, 'c'), 80),
       .answer = method_choice},
      {.what = "a truncated SOCKS5 request",
       .port = socks,
       .bytes = greeting + std::string("\x05\x01\x00\x03\x20"
                                       "abc",
                                       8),
       .half_close = true,
       .answer = method_choice},
      {.what = "a truncated SOCKS5 greeting",
       .port = socks,
       .bytes = std::string("\x05\x09\x00", 3),
       .half_close = true},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    EXPECT_EQ(exchange(c.port, c.bytes, closed, c.half_close), c.answer);
    EXPECT_TRUE(closed);
  }
  // Garbage to the SOCKS proxy may read as a greeting: the method choice
  // may come, then the close.
  for (uint32_t seed : {2u, 3u, 4u}) {
    SCOPED_TRACE("binary garbage to the SOCKS proxy, seed " + std::to_string(seed));
    bool closed = false;
    const std::string got = exchange(socks, garbage(65536, seed), closed);
    // On failure only the size is printed, since the bytes themselves would be unreadable.
    EXPECT_TRUE(got.empty() || got == method_choice) << got.size();
    EXPECT_TRUE(closed);
  }
  // Nothing of it went through the tunnel.
  for (const json& e : world_->hive().log().snapshot())
    EXPECT_NE(e.value("event", ""), "stream") << e.dump().substr(0, 200);

  // Both proxies are tried with a direct and a tunnelled site, four requests in all, in the same
  // process that took the hostile input.
  for (bool use_socks : {false, true}) {
    for (const char* name : {proxy_test::site, proxy_test::tunnel_site}) {
      SCOPED_TRACE(std::string(name) + (use_socks ? " socks" : " http"));
      EXPECT_EQ(curl((use_socks ? socks_flag() : http_proxy_flag()) + " " + web(name, "/")),
                proxy_test::page);
    }
  }
  // The log held no stream before these requests, so a stream to the tunnel site must come from
  // them.
  EXPECT_FALSE(wait_hive_stream(std::string(proxy_test::tunnel_site) + ":" +
                                std::to_string(world_->web_port()))
                   .is_null());
}

// A connected socket to the port with a greeting sent, or -1.
int greeted(uint16_t port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      send(fd, "\x05\x01\x00", 3, MSG_NOSIGNAL) != 3) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the proxy answers a greeting with: the method choice, or "" when it
// closed the connection.
std::string answer_of(int fd)
{
  char buffer[16];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  // The end of the stream, an error and the 10 s limit all give the empty string, so callers need
  // only compare with the method choice.
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// The proxies hold a bounded number of clients: past it a client is closed
// at once, and once a held client leaves a new one is served again.
TEST_F(proxy, clients_past_the_bound_are_closed_and_served_once_room_is_made)
{
  constexpr size_t bound = varnik::async::net::limits::max_proxy_links;
  // Room for three descriptors for each client up to the bound, and 512 for everything else. A
  // bound of 1,000 would need 3,512.
  const rlim_t need = 3 * bound + 512;
  if (!test_files::allow_open_files(need))
    GTEST_SKIP() << "needs " << need << " open files";
  std::vector<int> held;
  // The starting text differs from "", so the check after the loop passes only if a client really
  // was turned away.
  std::string refused = "(none refused)";
  // The loop ends by itself once one client more than the bound has been served, so a proxy that
  // refuses nobody fails the test and does not hang it.
  while (held.size() <= bound) {
    const int fd = greeted(world_->socks_port());
    ASSERT_GE(fd, 0);
    const std::string got = answer_of(fd);
    if (got != method_choice) {
      refused = got;
      ::close(fd);
      break;
    }
    held.push_back(fd);
  }
  EXPECT_EQ(refused, "") << "a client past the bound was served";
  EXPECT_LE(held.size(), bound);
  // The first refusal may come anywhere above half the bound, so the test does not depend on the
  // exact number of links in use when it starts. For a bound of 1,000 it accepts 501 to 1,000 held
  // clients.
  EXPECT_GT(held.size(), bound / 2);
  // The bound covers both proxies.
  bool closed = false;
  EXPECT_EQ(
      exchange(world_->http_port(), "GET " + web("site.test", "/") + " HTTP/1.0\r\n\r\n", closed),
      "");
  EXPECT_TRUE(closed);

  // One client leaves; the proxy sees it go, and the next one is served.
  ::close(held.back());
  held.pop_back();
  std::string next;
  // The proxy notices the closed client in its own time, so the first attempts may still be
  // refused. A refused socket is closed at once, and the one that is served joins the held ones to
  // be closed at the end.
  for (int attempt = 0; attempt < 100 && next != method_choice; ++attempt) {
    const int fd = greeted(world_->socks_port());
    ASSERT_GE(fd, 0);
    next = answer_of(fd);
    if (next == method_choice)
      held.push_back(fd);
    else
      ::close(fd);
  }
  EXPECT_EQ(next, method_choice);
  for (int fd : held)
    ::close(fd);
}

TEST_F(proxy, two_hundred_concurrent_clients_all_finish)
{
  constexpr int clients = 200;
  const uint16_t port = world_->web_port();
  const std::string get = "GET / HTTP/1.0\r\nHost: site.test\r\n\r\n";
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // can be captured by reference since all threads are joined before the test returns.
    threads.emplace_back([&, i] {
      bool closed = false;
      const std::string got =
          i % 2 ? exchange(world_->socks_port(),
                           socks_greeting_and_connect("site.test", port) + get, closed)
                : exchange(world_->http_port(),
                           "GET " + web("site.test", "/") + " HTTP/1.0\r\nHost: site.test\r\n\r\n",
                           closed);
      // A thread counts only if it got the page and also saw the connection close, so an exchange
      // that ran into its time limit is not counted as finished.
      if (closed && got.find(proxy_test::page) != std::string::npos)
        ++finished;
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(finished.load(), clients);
}

// A client that stops reading holds the download back: the proxy stops
// reading from hive once its queue towards the client is full, hive stops
// reading from the web server, and the server stops sending. Without that
// the proxy would take in the whole file.
TEST_F(proxy, a_client_that_does_not_read_holds_the_server_back)
{
  // The count of bytes served is kept outside the fixture, so it has to be set back before the
  // request or an earlier download would be included.
  proxy_test::reset_big_served();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(world_->socks_port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = socks_greeting_and_connect("site.test", world_->web_port()) +
                              "GET /big HTTP/1.0\r\nHost: site.test\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));

  // Wait (at most 30 s) until the server has stopped getting further.
  size_t last = 0;
  int still = 0;
  for (int i = 0; i < 150 && still < 5; ++i) {
    std::this_thread::sleep_for(200ms);
    const size_t now = proxy_test::big_served();
    // Five equal readings in a row, one second in all, count as stopped. The test for more than 0
    // keeps the time before the first byte from counting, when the reading equals the initial
    // value of last.
    still = now == last && now > 0 ? still + 1 : 0;
    last = now;
  }
  EXPECT_GT(last, 0u);
  // Socket buffers and queues along the way take in some data even when nobody reads, so the limit
  // is half the file and not zero.
  EXPECT_LT(last, proxy_test::big_size / 2) << "the proxy kept reading with nobody to take it";

  // Then everything still arrives, in order.
  std::string got;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0)
      break;
    got.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  // The first blank line ends the HTTP head. The two SOCKS replies in front of it contain no CR
  // LF, so they are skipped together with the head.
  const size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  const size_t head = body + 4;
  ASSERT_EQ(got.size() - head, proxy_test::big_size);
  // The comparison is reduced to true or false so that a mismatch does not print the whole file.
  EXPECT_TRUE(
      got.compare(head, std::string::npos, proxy_test::pattern_at(0, proxy_test::big_size)) == 0);
}

}  // namespace
