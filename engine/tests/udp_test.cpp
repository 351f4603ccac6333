/*
 * Drives the engine's UDP socket against plain kernel sockets on loopback, so that each side
 * checks the other. Sends are judged right after the call, before the event loop runs, and by what
 * the plain peer receives. Reads need the loop: datagrams are sent first and wait in the kernel,
 * then run() delivers them to the read callback. The loop ends when a close callback calls
 * uv_stop, so a test has to close its socket for run() to finish.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "async/event.h"
#include "async/net/udp.h"
#include "guarded_loop.h"

namespace {

using varnik::error;
using varnik::error_code;
using varnik::async::net::addr;
using varnik::async::net::udp;

// A plain datagram socket on 127.0.0.1 that the tests send from and read on.
struct plain_peer {
  plain_peer()
  {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, so the kernel picks a free one, and getsockname below finds out which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    // A datagram that never comes makes receive() give up after five seconds instead of hanging
    // the test.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~plain_peer() { ::close(fd); }

  void send_to(const std::string& port_text, const std::string& data) const
  {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(port_text)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  std::string receive() const
  {
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A timeout gives "(nothing)", which differs from the empty string of an empty datagram.
    return n < 0 ? "(nothing)" : std::string(buffer, static_cast<size_t>(n));
  }

  int fd = -1;
  uint16_t port = 0;
};

// One call of the read callback: the sender and data of a datagram, or the failure it reported.
struct received {
  std::string source_ip;
  std::string source_port;
  std::string data;
  std::string failure;
  error_code code = error_code::none;
};

// Gives each test one plain peer, an event loop and the list of recorded reads.
class udp_fixture : public ::testing::Test, protected guarded_loop {
protected:
  // An engine socket bound to 127.0.0.1 on a free port.
  udp* bound_socket()
  {
    udp* socket = udp::make_udp(1);
    socket->open(evt_, [](udp*, error e) { EXPECT_TRUE(e.is_ok()); });
    socket->bind(addr("127.0.0.1", "0"), [](udp*, error e) { EXPECT_TRUE(e.is_ok()) << e.text(); });
    return socket;
  }
  // Records reads until the first failure "no data", then closes.
  void record_until_no_data(udp* socket)
  {
    // The callback stays in place for the whole burst and closes the socket from inside itself
    // once "no data" arrives.
    socket->read([this](udp* self, const addr& source, const addr& local, const void* data,
                        size_t length, error e) {
      EXPECT_EQ(local.port, self->local.port);
      // Data is tested first because a read without a payload may pass null, from which no string
      // can be built.
      reads_.push_back({.source_ip = source.ip,
                        .source_port = source.port,
                        .data = data ? std::string(static_cast<const char*>(data), length) : "",
                        .failure = e.is_ok() ? "" : e.text(),
                        .code = e.code()});
      if (e.code() == error_code::no_data)
        self->close([this](udp*) { uv_stop(evt_->base()); });
    });
  }
  plain_peer peer_;
  std::vector<received> reads_;
};

TEST_F(udp_fixture, a_burst_gives_one_callback_per_datagram_then_no_data)
{
  udp* socket = bound_socket();
  ASSERT_NE(socket->local.port, "0");
  // All three are sent before the loop runs, so they wait together in the socket's buffer and form
  // one burst.
  for (const char* d : {"one", "two", "three"})
    peer_.send_to(socket->local.port, d);
  record_until_no_data(socket);
  run();
  const std::string from = std::to_string(peer_.port);
  // Three datagrams and the closing "no data" make four callbacks.
  ASSERT_EQ(reads_.size(), 4u);
  EXPECT_EQ(reads_[0].data, "one");
  EXPECT_EQ(reads_[1].data, "two");
  EXPECT_EQ(reads_[2].data, "three");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reads_[i].source_ip, "127.0.0.1");
    EXPECT_EQ(reads_[i].source_port, from);
    EXPECT_EQ(reads_[i].failure, "");
  }
  EXPECT_EQ(reads_[3].failure, "no data");
  EXPECT_EQ(reads_[3].code, error_code::no_data);
  // "No data" belongs to no datagram, so it names no sender.
  EXPECT_EQ(reads_[3].source_ip, "");
}

TEST_F(udp_fixture, an_empty_datagram_carries_its_sender)
{
  udp* socket = bound_socket();
  peer_.send_to(socket->local.port, "");
  record_until_no_data(socket);
  run();
  // The empty datagram doesn't end the recording; the "no data" after it does, hence two reads.
  ASSERT_EQ(reads_.size(), 2u);
  EXPECT_EQ(reads_[0].failure, "empty packet");
  EXPECT_EQ(reads_[0].code, error_code::empty_packet);
  EXPECT_EQ(reads_[0].source_ip, "127.0.0.1");
  EXPECT_EQ(reads_[0].source_port, std::to_string(peer_.port));
  EXPECT_EQ(reads_[1].failure, "no data");
}

// Sends leave at once, to the default destination or a given one; a
// destination that is no address fails that datagram only.
TEST_F(udp_fixture, writes_go_out_at_once_and_a_bad_destination_fails_alone)
{
  udp* socket = bound_socket();
  std::vector<std::string> results;
  // Notes the count next to the outcome, because a failed write reports its length too: "4 EINVAL"
  // for "lost".
  auto note = [&](udp*, size_t count, error e) {
    results.push_back(std::to_string(count) + (e.is_ok() ? " ok" : " " + e.text()));
  };
  const addr to("127.0.0.1", std::to_string(peer_.port));
  socket->connect(to, [](udp*, error e) { EXPECT_TRUE(e.is_ok()); });
  socket->write("first", 5, note);
  socket->write(addr("127.0.0.1", "not a port"), "lost", 4, note);
  // The second address isn't one the test bound, and the datagram still reaches the peer.
  socket->write(to, addr("10.9.9.9", "1"), "second", 6, note);
  // The loop hasn't run yet, so this holds only if each write calls back before it returns.
  EXPECT_EQ(results, (std::vector<std::string>{"5 ok", "4 EINVAL", "6 ok"}));
  EXPECT_EQ(peer_.receive(), "first");
  // "second" coming directly after "first" shows that "lost" never left.
  EXPECT_EQ(peer_.receive(), "second");
  socket->close([this](udp*) { uv_stop(evt_->base()); });
  run();
}

// A batch leaves in order, more than one system call's worth of it too, and
// marks each datagram that left; a socket that has not sent yet makes its
// socket with the batch's first datagram and learns its port; a destination
// that is no address sends none.
TEST_F(udp_fixture, a_batch_leaves_in_order_and_marks_what_left)
{
  udp* socket = udp::make_udp(1);
  socket->open(evt_, [](udp*, error e) { EXPECT_TRUE(e.is_ok()); });
  std::vector<std::string> texts;
  for (int i = 0; i < 70; ++i)
    texts.push_back("datagram " + std::to_string(i));
  // The batch only points into the strings of texts, so texts must be complete before this and
  // must not change until the batch has been sent.
  std::vector<varnik::async::net::udp_datagram> batch;
  for (const std::string& t : texts)
    batch.push_back({.bytes = t.data(), .length = t.size()});
  // The failed attempt comes first because the same batch is used again below: its sent marks must
  // still be false for the second call to prove anything.
  socket->write_many(addr("127.0.0.1", "not a port"), batch.data(), batch.size());
  for (const auto& d : batch)
    EXPECT_FALSE(d.sent);
  socket->write_many(addr("127.0.0.1", std::to_string(peer_.port)), batch.data(), batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_TRUE(batch[i].sent) << i;
    EXPECT_EQ(peer_.receive(), texts[i]);
  }
  EXPECT_NE(socket->local.port, "0");
  EXPECT_NE(socket->local.port, "");
  socket->close([this](udp*) { uv_stop(evt_->base()); });
  run();
}

// A socket that talks to two peers in turn sends each datagram to its own
// destination, tells each reply's sender apart, and learns its local port
// from its first send: the port both peers see it send from.
TEST_F(udp_fixture, two_peers_in_turn_keep_their_own_addresses)
{
  plain_peer other;
  udp* socket = udp::make_udp(1);
  socket->open(evt_, [](udp*, error e) { EXPECT_TRUE(e.is_ok()); });
  const addr to_first("127.0.0.1", std::to_string(peer_.port));
  const addr to_other("127.0.0.1", std::to_string(other.port));
  std::vector<std::string> results;
  auto note = [&](udp*, size_t, error e) { results.push_back(e.is_ok() ? "ok" : e.text()); };
  // The destination changes with nearly every write, and the bad one sits in the middle, so an
  // address kept from the previous send would show up at the wrong peer.
  socket->write(to_first, "a1", 2, note);
  socket->write(to_other, "b1", 2, note);
  socket->write(addr("127.0.0.1", "not a port"), "lost", 4, note);
  socket->write(to_first, "a2", 2, note);
  socket->write(to_other, "b2", 2, note);
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok", "EINVAL", "ok", "ok"}));
  EXPECT_NE(socket->local.port, "0");
  EXPECT_NE(socket->local.port, "");

  // Each peer got its own two datagrams, from the port the socket learnt.
  for (const plain_peer* p : {&peer_, &other}) {
    // The first peer must see a1 then a2, and the other b1 then b2.
    for (const char* expected : {p == &peer_ ? "a1" : "b1", p == &peer_ ? "a2" : "b2"}) {
      char buffer[64];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      // Calls recvfrom itself because receive() drops the sender, whose port is compared here with
      // the one the socket learnt.
      const ssize_t n =
          ::recvfrom(p->fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(buffer, size_t(n)), expected);
      EXPECT_EQ(std::to_string(ntohs(from.sin_port)), socket->local.port);
    }
  }

  // Replies from the two peers, interleaved, each with its own sender.
  peer_.send_to(socket->local.port, "from first");
  other.send_to(socket->local.port, "from other");
  peer_.send_to(socket->local.port, "first again");
  record_until_no_data(socket);
  run();
  // Only a minimum is required here; the loop below skips "no data" entries and counts the
  // datagrams exactly.
  ASSERT_GE(reads_.size(), 3u);
  const std::vector<std::pair<std::string, uint16_t>> expected = {
      {"from first", peer_.port}, {"from other", other.port}, {"first again", peer_.port}};
  size_t at = 0;
  for (const received& r : reads_) {
    if (r.code == error_code::no_data)
      continue;
    // Stops the test before an extra read could index past the expected list.
    ASSERT_LT(at, expected.size());
    EXPECT_EQ(r.data, expected[at].first);
    EXPECT_EQ(r.source_ip, "127.0.0.1");
    EXPECT_EQ(r.source_port, std::to_string(expected[at].second)) << r.data;
    ++at;
  }
  // Catches missing datagrams, which the loop alone would let pass.
  EXPECT_EQ(at, expected.size());
}

TEST_F(udp_fixture, binding_a_port_in_use_reports_the_error_name)
{
  udp* socket = udp::make_udp(1);
  socket->open(evt_, [](udp*, error) {});
  std::string outcome;
  // The plain peer has held this port since the fixture was built.
  socket->bind(addr("127.0.0.1", std::to_string(peer_.port)),
               [&](udp*, error e) { outcome = e.is_ok() ? "ok" : e.text(); });
  EXPECT_EQ(outcome, "EADDRINUSE");
  // A socket whose bind failed is still open and has to be closed, which also stops the loop.
  socket->close([this](udp*) { uv_stop(evt_->base()); });
  run();
}

TEST_F(udp_fixture, close_before_open_and_a_second_close)
{
  int first = 0;
  // Nothing was opened, so the callback runs within close() itself, without the loop.
  udp::make_udp(1)->close([&](udp*) { ++first; });
  EXPECT_EQ(first, 1);

  int replaced = 0;
  int last = 0;
  udp* socket = bound_socket();
  // On an open socket the callback waits for the loop, which leaves time for the second close() to
  // put its own in place; only that one runs, and only once.
  socket->close([&](udp*) { ++replaced; });
  socket->close([&](udp*) {
    ++last;
    uv_stop(evt_->base());
  });
  run();
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(last, 1);
}

}  // namespace
