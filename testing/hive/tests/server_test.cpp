/*
 * Runs a real server on loopback and checks it from both ends: by what clients read back and by
 * the events it logs. The server_test fixture starts a fresh server with its own folder and fake
 * resolver for each test. The free functions build request heads and DNS datagrams, open_stream
 * carries a head over TLS, and dns_client speaks the scrambled UDP side. Since the server works on
 * its own threads, tests wait for an event or an answer before they judge. Some tests flip
 * switches in faults() while the server runs.
 */
#include "hive/server.h"

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hive/dns_path.h"
#include "hive/hive_config.h"
#include "packets.h"
#include "test_support.h"

namespace hive {
namespace {

using namespace hive::test;

// The stream test searches the log file for this text, so it must not occur there by chance.
constexpr const char* token = "tok-3f9a-secret";

// Holds neither the request line nor the closing blank line, so callers can add headers of their
// own after it.
std::string identity_lines() {
  return std::string("Host: ") + server_name + "\r\nQz-UID: user-7\r\nQz-App: brask\r\nQz-Token: " + token +
         "\r\nQz-Device: dev-1\r\nQz-Platform: macos\r\nQz-Version: 1.0.0\r\n";
}

std::string tcp_head(const std::string& remote) {
  return "GET /api/net/tcp/v2 HTTP/1.1\r\n" + identity_lines() + "Qz-Remote: " + remote + "\r\n\r\n";
}

std::string udp_head(std::uint16_t port) {
  return "GET /api/net/udp/v2 HTTP/1.1\r\n" + identity_lines() + "Qz-Remote: 127.0.0.1:" + std::to_string(port) +
         "\r\nQz-Local: [fd00::2]:5353\r\n\r\n";
}

std::string direct_head() {
  return "GET /api/tunnel/data HTTP/1.1\r\n" + identity_lines() +
         "Qz-Tunnel-IP: 10.0.0.2\r\nQz-Tunnel-Gateway: 10.0.0.1\r\n\r\n";
}

std::string local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// One UDP socket on loopback towards hive's DNS port.
class dns_client {
 public:
  // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and recv
  // takes datagrams from that port alone.
  explicit dns_client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~dns_client() { ::close(fd_); }
  void send_scrambled(const std::string& plain) {
    std::string wire = plain;
    // The key comes from the datagram's length, which XOR leaves unchanged, so the receiver can
    // work it out again. A 24-byte query uses 0x18 combined with the mask.
    auto key = static_cast<char>((wire.size() % 256) | dns_scramble_mask);
    for (char& c : wire) c = static_cast<char>(c ^ key);
    ::send(fd_, wire.data(), wire.size(), 0);
  }
  // The next datagram as it came, still scrambled; empty after the limit.
  std::string receive(int limit_ms = 5000) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, limit_ms) <= 0) return "";
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_;
};

// The length 22 is given because the text holds zero bytes. With the id in front that makes 24
// bytes. The literal is split before "a" since the hex escape would otherwise take the letter as a
// digit.
std::string query(std::uint16_t id) {
  // "a.test", type A, class IN, recursion desired.
  return be16(id) + std::string(
                        "\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01"
                        "a\x04test\x00\x00\x01\x00\x01",
                        22);
}

// The first byte is the length of the whole datagram modulo 256, the second the kind: 1 attaches
// and 0 detaches. A 30-byte body gives 32. The target and name go into the JSON unescaped, so they
// must hold no quotes or backslashes.
std::string dns_command_datagram(int kind, const std::string& target, const std::string& name) {
  std::string body = "{\"target\":\"" + target + "\",\"name\":\"" + name + "\"}";
  return std::string(1, static_cast<char>((body.size() + 2) % 256)) + static_cast<char>(kind) + body;
}

class server_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts.
    std::ofstream(dir_.file("state.json")) << R"({"tls_mode":"7","dns_protocol":"udp","delay":"12"})";
    server_config config;
    config.server_name = server_name;
    config.cert_file = certs().cert;
    config.key_file = certs().key;
    config.state_file = dir_.file("state.json");
    config.log_file = dir_.file("log.jsonl");
    config.resolver = local(resolver_.port());
    // Port 0 lets the system pick a free port, which tests read back through dns_port().
    config.dns_port = 0;
    server_ = std::make_unique<server>(config);
    server_->start();
  }

  // A client whose handshake is done and whose head is sent.
  std::unique_ptr<tls_client> open_stream(const std::string& head, int tls_mode = 0) {
    auto client = std::make_unique<tls_client>(server_->tls_port(), tls_mode);
    std::string error;
    // ASSERT cannot be used in a function that returns a value, so a failed handshake is recorded
    // and the client is returned all the same.
    EXPECT_TRUE(client->handshake(&error)) << error;
    client->write(head);
    return client;
  }

  // The name is compared first, so the extra condition runs just on events of that name and may
  // index their fields. Callers take a null result to mean that no such event came within five
  // seconds.
  json wait_event(const std::string& name, const std::function<bool(const json&)>& also = nullptr) {
    return server_->log().wait_for([&](const json& e) { return e.value("event", "") == name && (!also || also(e)); },
                                   5s);
  }

  // Members are destroyed in reverse order, so the server goes first, while its resolver and its
  // folder still exist.
  temp_dir dir_;
  fake_resolver resolver_;
  std::unique_ptr<server> server_;
};

class server_tls_mode_test : public server_test, public ::testing::WithParamInterface<int> {};

TEST_P(server_tls_mode_test, relays_a_tcp_stream_after_undoing_the_first_flight_rewrite) {
  int mode = GetParam();
  tcp_echo echo;
  auto client = open_stream(tcp_head(local(echo.port())), mode);
  // Byte 0 is the TLS record type and byte 5, after the five-byte record header, the handshake
  // message type. Mode 7 changes both, while mode 1 has neither bit and leaves 0x16 and 0x01.
  EXPECT_EQ(client->first_flight()[0], (mode & 4) ? 0x37 : 0x16);
  EXPECT_EQ(client->first_flight()[5], (mode & 2) ? 0x37 : 0x01);
  client->write("ping over tcp");
  // An echo can come back only if the server restored the first flight, since the handshake hashes
  // cover the original bytes.
  EXPECT_EQ(client->read_exactly(13), "ping over tcp");

  json seen = wait_event("stream");
  ASSERT_FALSE(seen.is_null());
  EXPECT_EQ(seen["path"], "/api/net/tcp/v2");
  EXPECT_EQ(seen["sni"], server_name);
  const json& headers = seen["headers"];
  EXPECT_EQ(headers["Qz-UID"], "user-7");
  EXPECT_EQ(headers["Qz-Device"], "dev-1");
  EXPECT_EQ(headers["Qz-Platform"], "macos");
  EXPECT_EQ(headers["Qz-Remote"], local(echo.port()));
  EXPECT_EQ(headers["Qz-Token"], redacted);
  std::ifstream file(dir_.file("log.jsonl"));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Finding the user id first shows that the head did reach the file, so the missing token below
  // is not just an empty log.
  EXPECT_NE(text.find("\"Qz-UID\":\"user-7\""), std::string::npos);
  EXPECT_EQ(text.find(token), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(modes, server_tls_mode_test, ::testing::Values(0, 1, 2, 4, 7));

TEST_F(server_test, resolves_a_remote_host_name) {
  tcp_echo echo;
  auto client = open_stream(tcp_head("localhost:" + std::to_string(echo.port())));
  client->write("by name");
  EXPECT_EQ(client->read_exactly(7), "by name");
}

TEST_F(server_test, ends_the_stream_when_the_remote_ends_and_the_remote_when_the_client_ends) {
  tcp_echo echo;
  // The extra text travels in the same write as the head, so the server must pass on what it read
  // beyond the blank line.
  auto client = open_stream(tcp_head(local(echo.port())) + "early bytes in the head's record");
  EXPECT_EQ(client->read_exactly(32), "early bytes in the head's record");
  // The end travels in a circle: the server ends the remote's side, the echo sees it and closes,
  // and that closes the client. This is why the logged reason is the remote's, although the client
  // ended first.
  client->shutdown_write();
  EXPECT_EQ(client->read_all(), "");
  EXPECT_TRUE(client->peer_closed());
  json end = wait_event("stream_end");
  // Both counts are 32, the length of the early text, so the head itself is not counted.
  EXPECT_EQ(end["bytes_up"], 32);
  EXPECT_EQ(end["bytes_down"], 32);
  EXPECT_EQ(end["reason"], "remote closed");
}

TEST_F(server_test, relays_udp_one_datagram_per_record) {
  udp_echo echo;
  auto client = open_stream(udp_head(echo.port()));
  const std::string datagrams[] = {"first", std::string(3000, 'b'), "third"};
  // All three are written before any is read, so datagrams joined or split on the way would show
  // up as wrong records.
  for (const std::string& d : datagrams) client->write(d);
  for (const std::string& d : datagrams) EXPECT_EQ(client->read_record(), d);
  json seen = wait_event("stream");
  EXPECT_EQ(seen["headers"]["Qz-Local"], "[fd00::2]:5353");
}

TEST_F(server_test, reflects_direct_session_packets) {
  auto client = open_stream(direct_head());
  client->write(ipv4(1, icmp_echo(8, "ping")));
  client->write(ipv4(6, std::string(20, '\0')));  // TCP: not answered
  client->write(ipv4(17, udp(40000, 7, "echo me")));
  std::optional<std::string> ping = client->read_record();
  ASSERT_TRUE(ping);
  // Bytes 12 to 19 of an IPv4 header are the source and destination, which must come back
  // exchanged.
  EXPECT_EQ(ping->substr(12, 8), v4_b + v4_a);
  // Byte 20 is the first after the IPv4 header: the ICMP type, where 0 is the reply to the
  // request's 8.
  EXPECT_EQ((*ping)[20], 0);
  // A ones' complement sum that includes a correct checksum folds to 0xffff, so nothing has to be
  // recomputed.
  EXPECT_EQ(folded_sum(ping->substr(0, 20)), 0xffffu);
  EXPECT_EQ(folded_sum(ping->substr(20)), 0xffffu);
  // The second record must already be the UDP echo; a reply to the TCP packet sent between the two
  // would arrive here instead.
  std::optional<std::string> echoed = client->read_record();
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->substr(12, 8), v4_b + v4_a);
  EXPECT_EQ(get16(*echoed, 20), 7u);
  EXPECT_EQ(get16(*echoed, 22), 40000u);
  EXPECT_EQ(echoed->substr(28), "echo me");
  // The UDP checksum also covers a pseudo header: the addresses, protocol 17 and the UDP length,
  // here 8 header bytes plus 7 of text, 15.
  EXPECT_EQ(folded_sum(echoed->substr(20), folded_sum(echoed->substr(12, 8)) + 17 + 15), 0xffffu);
  json seen = wait_event("stream");
  EXPECT_EQ(seen["headers"]["Qz-Tunnel-IP"], "10.0.0.2");
  EXPECT_EQ(seen["headers"]["Qz-Tunnel-Gateway"], "10.0.0.1");
}

TEST_F(server_test, serves_the_scrambled_dns_path) {
  dns_client dns(server_->dns_port());
  dns.send_scrambled(dns_command_datagram(1, server_name, "user-7"));
  json attach = wait_event("dns_attach");
  ASSERT_FALSE(attach.is_null());
  EXPECT_EQ(attach["target"], server_name);
  EXPECT_EQ(attach["name"], "user-7");

  dns.send_scrambled(query(0xbeef));
  std::string wire = dns.receive();
  // The resolver appends one 16-byte answer record to the 24-byte query, and scrambling keeps the
  // length, so 40 bytes are expected.
  ASSERT_EQ(wire.size(), query(0xbeef).size() + 16);
  // The answer's key follows from its own 40 bytes, not from the length of the query.
  auto key = static_cast<char>((wire.size() % 256) | dns_scramble_mask);
  std::string answer;
  for (char c : wire) answer += static_cast<char>(c ^ key);
  EXPECT_EQ(get16(answer, 0), 0xbeefu);
  EXPECT_EQ(answer.substr(answer.size() - 4), std::string("\x7f\x00\x00\x07", 4));
  // The attach command before the query must not have been passed on to the resolver.
  EXPECT_EQ(resolver_.queries(), 1);

  dns.send_scrambled(dns_command_datagram(0, server_name, "user-7"));
  EXPECT_FALSE(wait_event("dns_detach").is_null());
}

// A burst of queries with a command and a datagram too short for DNS among
// them: every query is answered once, under its own id, and the log holds
// each query and answer.
TEST_F(server_test, answers_every_query_of_a_burst) {
  constexpr int queries = 100;
  dns_client dns(server_->dns_port());
  for (int i = 0; i < queries; ++i) {
    // The ids run from 0x1000 to 0x1063.
    dns.send_scrambled(query(static_cast<std::uint16_t>(0x1000 + i)));
    if (i == 10) dns.send_scrambled(dns_command_datagram(1, server_name, "user-9"));
    if (i == 20) dns.send_scrambled("short");
  }
  std::set<std::uint16_t> ids;
  for (int i = 0; i < queries; ++i) {
    std::string wire = dns.receive();
    ASSERT_FALSE(wire.empty()) << "answer " << i << " of " << queries << " never came";
    // Applying the same XOR again removes it, so scramble also unscrambles.
    ids.insert(static_cast<std::uint16_t>(get16(scramble(wire), 0)));
  }
  // The set drops repeats. A hundred different ids with these two ends can only be the full range,
  // which rules out both a missing and a doubled answer.
  EXPECT_EQ(ids.size(), std::size_t{queries});
  EXPECT_EQ(*ids.begin(), 0x1000);
  EXPECT_EQ(*ids.rbegin(), 0x1000 + queries - 1);
  // Waits for silence: neither the command nor the short datagram may cause an answer.
  EXPECT_EQ(dns.receive(300), "");
  EXPECT_EQ(resolver_.queries(), queries);
  EXPECT_FALSE(wait_event("dns_attach").is_null());
  EXPECT_FALSE(wait_event("dns_error").is_null());
  int logged_queries = 0;
  int logged_answers = 0;
  for (const json& e : server_->log().snapshot()) {
    // A comparison adds 1 when true and 0 when false.
    logged_queries += e.value("event", "") == "dns_query";
    logged_answers += e.value("event", "") == "dns_answer";
  }
  EXPECT_EQ(logged_queries, queries);
  EXPECT_EQ(logged_answers, queries);
}

// Clients on several sockets send their queries before any reads: hive takes
// them in batches and sends the answers of one batch together, and each
// answer still goes to the socket that asked, under its id.
TEST_F(server_test, answers_each_of_many_clients_with_its_own_answers) {
  constexpr int clients = 8;
  constexpr int per_client = 16;
  std::vector<std::unique_ptr<dns_client>> sockets;
  for (int c = 0; c < clients; ++c) sockets.push_back(std::make_unique<dns_client>(server_->dns_port()));
  // The client number sits in the high byte: client 3, query 5 gives 0x2305. Sixteen ids per
  // client stay well inside a block of 0x100, so clients never share one.
  auto id = [](int c, int q) { return static_cast<std::uint16_t>(0x2000 + c * 0x100 + q); };
  // Going round the clients inside the query loop mixes their datagrams, so a batch can hold
  // several senders.
  for (int q = 0; q < per_client; ++q) {
    for (int c = 0; c < clients; ++c) sockets[c]->send_scrambled(query(id(c, q)));
  }
  for (int c = 0; c < clients; ++c) {
    std::set<std::uint16_t> ids;
    for (int q = 0; q < per_client; ++q) {
      std::string wire = sockets[c]->receive();
      ASSERT_FALSE(wire.empty()) << "client " << c << " got " << q << " of " << per_client;
      ids.insert(static_cast<std::uint16_t>(get16(scramble(wire), 0)));
    }
    EXPECT_EQ(ids.size(), std::size_t{per_client}) << "client " << c;
    EXPECT_EQ(*ids.begin(), id(c, 0)) << "client " << c;
    EXPECT_EQ(*ids.rbegin(), id(c, per_client - 1)) << "client " << c;
  }
}

TEST_F(server_test, answers_the_node_status_request) {
  auto client = open_stream(std::string("GET /system/state?t=") + server_name + " HTTP/1.1\r\nHost: " + server_name +
                            "\r\nConnection: close\r\n\r\n");
  std::string answer = client->read_all();
  EXPECT_TRUE(client->peer_closed());
  // Must stop on failure, because the search for the body below relies on a blank line being
  // there.
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  json body = json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["t"], server_name);
  // These two values come from the state file that SetUp writes.
  EXPECT_EQ(body["tls_mode"], "7");
  EXPECT_EQ(body["delay"], "12");
  EXPECT_EQ(wait_event("stream")["query"], std::string("t=") + server_name);
}

TEST_F(server_test, survives_bad_input) {
  struct example {
    std::string head;
    std::string reason;
  };
  // The reasons are compared as whole strings, so rewording one in the server breaks its row. The
  // refused connection needs port 1 on loopback to have no listener. The last head is ten bytes
  // over the limit.
  const example examples[] = {
      {"\x01\x02garbage\r\n\r\n", "bad head: malformed request line"},
      {"GET /api/net/tcp/v2 HTTP/1.1\r\nQz-Remote: nowhere\r\n\r\n", "bad Qz-Remote"},
      {"GET /api/net/udp/v2 HTTP/1.1\r\n\r\n", "bad Qz-Remote"},
      {"GET /api/net/tcp/v2 HTTP/1.1\r\nQz-Remote: 127.0.0.1:1\r\n\r\n", "connect 127.0.0.1:1: Connection refused"},
      {"GET /other HTTP/1.1\r\n\r\n", "unknown path"},
      {std::string(max_head_size + 10, 'x'), "bad head: head longer than 16384 bytes"},
  };
  for (const example& e : examples) {
    auto client = open_stream(e.head);
    client->read_all();
    EXPECT_TRUE(client->peer_closed()) << e.reason;
    // Events of earlier rows may be in the log as well, so the reason selects the right one.
    EXPECT_FALSE(wait_event("stream_end", [&](const json& end) { return end["reason"] == e.reason; }).is_null())
        << e.reason;
  }
  // Not TLS at all: the handshake fails and the connection is closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->tls_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, 0);
  ::close(fd);
  EXPECT_FALSE(wait_event("stream_end", [](const json& end) {
                 // Just the beginning is compared, leaving the detail after it free to vary.
                 return end["reason"].get<std::string>().starts_with("tls handshake");
               }).is_null());

  // After all these failures the same server must still relay a normal stream.
  tcp_echo echo;
  auto client = open_stream(tcp_head(local(echo.port())));
  client->write("still serving");
  EXPECT_EQ(client->read_exactly(13), "still serving");
}

TEST_F(server_test, survives_random_datagrams_and_packets) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(20261215);
  auto noise = [&](std::size_t most) {
    // The length runs from 1 to the given maximum. It is never 0, which is what lets the loop
    // below write packet[0].
    std::string bytes(1 + random() % most, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  dns_client dns(server_->dns_port());
  auto direct = open_stream(direct_head());
  for (int i = 0; i < 300; ++i) {
    dns.send_scrambled(noise(600));
    std::string packet = noise(200);
    // Half of them look like IPv4 or IPv6 to get past the first test.
    if (i % 2 == 0) packet[0] = static_cast<char>(i % 4 == 0 ? 0x45 : 0x60);
    direct->write(packet);
  }
  // The stream keeps order, so this packet is handled after the noise. The loop below skips
  // replies that noise may have earned.
  direct->write(ipv4(1, icmp_echo(8, "still there")));
  std::optional<std::string> reply;
  for (int i = 0; i < 300 && (!reply || reply->find("still there") == std::string::npos); ++i) {
    reply = direct->read_record();
    if (!reply) break;
  }
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("still there"), std::string::npos);
  // A socket of its own, so that answers to noise that happened to parse do
  // not crowd the answer out; and retries, as a resolver client makes them,
  // since the noise may still fill hive's receive buffer.
  dns_client asker(server_->dns_port());
  std::string wire;
  for (int attempt = 0; attempt < 5 && wire.empty(); ++attempt) {
    asker.send_scrambled(query(77));
    wire = asker.receive(1000);
  }
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(get16(scramble(wire), 0), 77u);
}

TEST_F(server_test, pauses_the_remote_while_the_client_does_not_read) {
  // 64 MiB, meant to be far more than the buffers between the sink and the client can hold.
  constexpr std::size_t total = 64u << 20;
  tcp_echo sink(total);
  auto client = open_stream(tcp_head(local(sink.port())));
  // Wait until the sink is held back: its count stops moving.
  std::size_t last = 0;
  for (int steady = 0, round = 0; steady < 6 && round < 200; ++round) {
    std::this_thread::sleep_for(50ms);
    // Six unchanged samples in a row, 50 ms apart, count as held back. Requiring last above 0
    // keeps the time before the first byte from counting, and 200 rounds limit the wait to about
    // ten seconds.
    steady = sink.sent() == last && last > 0 ? steady + 1 : 0;
    last = sink.sent();
  }
  // Had the server stored what the client does not read, the sink would have finished.
  EXPECT_LT(sink.sent(), total);
  std::string all = client->read_exactly(total, 30s);
  ASSERT_EQ(all.size(), total);
  // Checking one byte in 4093 is quick, and the odd step moves across block boundaries, so lost or
  // repeated blocks would show.
  for (std::size_t i = 0; i < total; i += 4093) ASSERT_EQ(all[i], pattern_byte(i)) << i;
}

TEST_F(server_test, refuse_switch_resets_new_connections) {
  server_->faults().refuse = true;
  tls_client refused(server_->tls_port());
  EXPECT_FALSE(refused.handshake());
  // The client sees just a failed handshake; the event shows that the switch caused it.
  EXPECT_FALSE(wait_event("refused").is_null());
  server_->faults().refuse = false;
  tls_client accepted(server_->tls_port());
  EXPECT_TRUE(accepted.handshake());
}

TEST_F(server_test, refuses_streams_beyond_its_limit_until_one_ends) {
  server_config config;
  config.server_name = server_name;
  config.cert_file = certs().cert;
  config.key_file = certs().key;
  config.dns_port = 0;
  config.max_streams = 1;
  // The new server is built before the assignment destroys the fixture's own, so both exist for a
  // moment.
  server_ = std::make_unique<server>(config);
  server_->start();
  tcp_echo echo;
  auto first = open_stream(tcp_head(local(echo.port())));
  first->write("x");
  // The echo proves that the first stream is running and takes up the single place before the
  // second client connects.
  EXPECT_EQ(first->read_exactly(1), "x");
  tls_client second(server_->tls_port());
  EXPECT_FALSE(second.handshake());
  EXPECT_EQ(wait_event("refused")["reason"], "too many streams");
  first.reset();
  ASSERT_FALSE(wait_event("stream_end").is_null());
  // The server reaps an ended stream's thread on its next turn.
  bool accepted = false;
  for (int i = 0; i < 50 && !accepted; ++i) {
    tls_client third(server_->tls_port());
    accepted = third.handshake();
    if (!accepted) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(accepted);
}

TEST_F(server_test, close_after_switch_cuts_streams) {
  tcp_echo echo;
  // The limit is 5 of the 11 echoed bytes, so a TCP stream is cut in the middle of the data.
  server_->faults().close_after = 5;
  auto tcp = open_stream(tcp_head(local(echo.port())));
  tcp->write("hello world");
  EXPECT_EQ(tcp->read_all(), "hello");
  EXPECT_TRUE(tcp->peer_closed());

  // A direct session is not cut inside a packet: with a limit of 10 the first reply still arrives
  // whole, 20 IPv4 + 8 ICMP + 1 data bytes.
  server_->faults().close_after = 10;
  auto direct = open_stream(direct_head());
  for (int i = 0; i < 3; ++i) direct->write(ipv4(1, icmp_echo(8, "p")));
  // The first reply (29 bytes) reaches the limit; the stream ends after it.
  EXPECT_EQ(direct->read_all().size(), 29u);
  EXPECT_TRUE(direct->peer_closed());
}

TEST_F(server_test, drop_dns_switch_loses_answers_only) {
  dns_client dns(server_->dns_port());
  server_->faults().drop_dns = true;
  dns.send_scrambled(query(1));
  // Waiting for the dropped answer in the log keeps the switch on until the first query has been
  // dealt with.
  EXPECT_FALSE(wait_event("dns_answer", [](const json& e) { return e["dropped"] == true; }).is_null());
  server_->faults().drop_dns = false;
  dns.send_scrambled(query(2));
  std::string wire = dns.receive();
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(get16(scramble(wire), 0), 2u);  // the first answer never came
  // Both queries reached the resolver, so the switch loses the answer and not the question.
  EXPECT_EQ(resolver_.queries(), 2);
}

TEST_F(server_test, stall_switch_holds_everything_until_released) {
  tcp_echo echo;
  auto client = open_stream(tcp_head(local(echo.port())));
  client->write("before");
  EXPECT_EQ(client->read_exactly(6), "before");
  server_->faults().stall = true;
  client->write("during");
  // An empty result could also mean a closed connection, so the next line rules that out.
  EXPECT_EQ(client->read_record(300ms), std::nullopt);
  EXPECT_FALSE(client->peer_closed());
  server_->faults().stall = false;
  // The bytes sent during the stall arrive now: they were held, not lost.
  EXPECT_EQ(client->read_exactly(6), "during");
}

TEST_F(server_test, stop_ends_open_streams) {
  tcp_echo echo;
  auto client = open_stream(tcp_head(local(echo.port())));
  client->write("x");
  EXPECT_EQ(client->read_exactly(1), "x");
  server_->stop();
  // Reads up to the close or the time limit; the check below tells which of them it was.
  client->read_all();
  EXPECT_TRUE(client->peer_closed());
}

}  // namespace
}  // namespace hive
