/*
 * Runs the poll against one end of a local socketpair while the test plays the other end. On that
 * other end each packet carries a four-byte family in network order in front, which the poll
 * strips when reading and adds when writing. Reading cases queue their input first, then open a
 * recording poll and run the loop until the close callback stops it. The write case needs no loop
 * for its callbacks, just for the final close.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "async/event.h"
#include "async/poll.h"
#include "platform/utun_io.h"
#include "guarded_loop.h"

namespace {

using varnik::error;
using varnik::async::poll;

// A packet socketpair stands in for the tunnel device: the test writes and
// reads the framed side `peer`, the poll owns the side `device`.
class poll_fixture : public ::testing::Test, protected guarded_loop {
protected:
  void SetUp() override
  {
    // Writing to a closed peer would otherwise end the test process with a signal instead of
    // returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // SOCK_SEQPACKET keeps message borders, so one send is one read, and it also tells when the
    // other end has closed.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    device_ = fds[0];
    peer_ = fds[1];
  }
  void TearDown() override
  {
    // A case that closes the peer itself sets it to -1, so that the descriptor is not closed
    // twice.
    if (peer_ >= 0)
      ::close(peer_);
    ::close(device_);
  }

  // Opens a poll that records every read and stops the loop once `until`
  // reads (packets or failures) have arrived.
  poll* open_recording(size_t until)
  {
    poll* p = poll::make_poll(1);
    p->open(evt_, device_, [this, until](poll* self, error e) {
      EXPECT_TRUE(e.is_ok());
      self->read([this, until](poll* me, const void* data, size_t length, error result) {
        if (result.is_ok())
          packets_.emplace_back(static_cast<const char*>(data), length);
        else
          failures_.push_back(result.text());
        // Packets and failures count together, so an unexpected failure ends the run with a packet
        // missing rather than leaving the loop waiting. The loop stops in the close callback, once
        // the poll has finished closing.
        if (packets_.size() + failures_.size() == until)
          me->close([this](poll*) { uv_stop(evt_->base()); });
      });
    });
    return p;
  }

  void send_framed(uint32_t family, const std::string& packet)
  {
    std::string frame(4, '\0');
    const uint32_t net = htonl(family);
    std::memcpy(frame.data(), &net, 4);
    frame += packet;
    // A failed ASSERT leaves this helper alone; the calling test goes on.
    ASSERT_EQ(::send(peer_, frame.data(), frame.size(), 0), ssize_t(frame.size()));
  }

  int device_ = -1;
  int peer_ = -1;
  std::vector<std::string> packets_;
  std::vector<std::string> failures_;
};

TEST_F(poll_fixture, three_queued_packets_arrive_in_one_drain_without_failure)
{
  // Sent before the poll opens, so all three are waiting at its first read.
  send_framed(2, "\x45one");
  send_framed(30, "\x60two");
  send_framed(2, "\x45three");
  open_recording(3);
  evt_->loop();
  EXPECT_EQ(packets_, (std::vector<std::string>{"\x45one", "\x60two", "\x45three"}));
  EXPECT_TRUE(failures_.empty());
}

// More packets than one turn reads: the rest follow on the next turns, all
// of them, in order.
TEST_F(poll_fixture, a_long_queue_arrives_whole_and_in_order_over_several_turns)
{
  std::vector<std::string> sent;
  for (int i = 0; i < 100; ++i) {
    // The number in each packet makes a lost or swapped one visible.
    sent.push_back("\x45packet " + std::to_string(i));
    send_framed(2, sent.back());
  }
  open_recording(sent.size());
  evt_->loop();
  EXPECT_EQ(packets_, sent);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(poll_fixture, a_read_shorter_than_the_header_is_a_failure)
{
  // Two bytes cannot hold the four-byte family.
  ASSERT_EQ(::send(peer_, "ab", 2, 0), 2);
  open_recording(1);
  evt_->loop();
  EXPECT_TRUE(packets_.empty());
  EXPECT_EQ(failures_, (std::vector<std::string>{"poll read 0"}));
}

TEST_F(poll_fixture, a_closed_peer_is_reported_as_disconnect)
{
  ::close(peer_);
  peer_ = -1;
  open_recording(1);
  evt_->loop();
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0], "poll read disconnect");
}

TEST_F(poll_fixture, write_frames_by_the_first_byte_and_reports_failures)
{
  poll* p = poll::make_poll(1);
  p->open(evt_, device_, [](poll*, error) {});
  struct written_case {
    std::string packet;
    uint32_t family;
  };
  // The upper half of the first byte decides: 0x60 and 0x6f give 30, while 0x45 and also 0x70 give
  // 2. "four" is a separate literal because its f would be read as another hex digit of the
  // escape.
  const written_case cases[] = {{"\x60six", 30},
                                {"\x6fsix", 30},
                                {"\x45"
                                 "four",
                                 2},
                                {"\x70x", 2}};
  for (const auto& c : cases) {
    size_t count = 0;
    p->write(c.packet.data(), c.packet.size(), [&](poll*, size_t n, error e) {
      EXPECT_TRUE(e.is_ok());
      count = n;
    });
    // Checked without running the loop: write calls back before it returns. The count leaves out
    // the family, so "\x60six" reports 4 although 8 bytes reach the peer.
    EXPECT_EQ(count, c.packet.size());
    char frame[64];
    const ssize_t got = ::recv(peer_, frame, sizeof frame, 0);
    ASSERT_EQ(got, ssize_t(c.packet.size() + 4));
    uint32_t family;
    std::memcpy(&family, frame, 4);
    EXPECT_EQ(ntohl(family), c.family) << "first byte " << int(uint8_t(c.packet[0]));
    EXPECT_EQ(std::string(frame + 4, c.packet.size()), c.packet);
  }

  ::close(peer_);
  peer_ = -1;
  std::string text;
  p->write("\x45x", 2, [&](poll*, size_t n, error e) {
    EXPECT_TRUE(e.is_fail());
    // The size is meaningless on failure, so a callback must look at the error before using it.
    EXPECT_EQ(n, size_t(-1)) << "the failed result, sign-extended";
    text = e.text();
  });
  EXPECT_EQ(text, "poll write -1");
  p->close([this](poll*) { uv_stop(evt_->base()); });
  evt_->loop();
}

TEST_F(poll_fixture, a_second_close_while_closing_only_replaces_the_callback)
{
  poll* p = poll::make_poll(1);
  p->open(evt_, device_, [](poll*, error) {});
  std::vector<int> closed;
  p->close([&](poll*) { closed.push_back(1); });
  // Only this callback stops the loop, and had the first one run too, the list would be 1, 2.
  p->close([&](poll*) {
    closed.push_back(2);
    uv_stop(evt_->base());
  });
  evt_->loop();
  EXPECT_EQ(closed, (std::vector<int>{2}));
}

}  // namespace
