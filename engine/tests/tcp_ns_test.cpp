// The in-stack TCP endpoint, driven by a crafted program on the other side
// of the stack: accept, data both ways, the pending queue, the program's
// FIN and reset, pausing, the high-water mark and closing with bytes queued.
#include <gtest/gtest.h>

#include "async/net/packet/tcp_ns.h"
#include "lwip/tcp.h"
#include "stack_harness.h"

namespace {

using namespace stack_harness;
using varnik::error;
namespace net = varnik::async::net;
namespace tunnel = varnik::async::net::tunnel;

// Each test connects from its own source port to its own destination.
class tcp_ns_test : public fixture {
protected:
  // Connects the program and returns the endpoint the listener accepted.
  accepted& open(program& app)
  {
    const size_t known = connections().size();
    const parsed synack = app.connect();
    EXPECT_EQ(synack.flags, tcp_flag::syn | tcp_flag::ack);
    EXPECT_EQ(connections().size(), known + 1);
    return *connections().back();
  }

  // Lets the program acknowledge until it has `n` bytes (bounded).
  static void receive_until(program& app, size_t n, uint16_t window = 65535)
  {
    for (int round = 0; round < 200 && app.got().size() < n; ++round)
      app.receive(window);
  }
};

std::string pattern(size_t n)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST_F(tcp_ns_test, an_accepted_connection_carries_bytes_both_ways_and_ends_with_the_programs_fin)
{
  program app(v4("10.0.0.2", 41001), v4("10.30.0.1", 8001));
  accepted& flow = open(app);
  EXPECT_EQ(flow.ep->local.ip, "10.30.0.1");
  EXPECT_EQ(flow.ep->local.port, "8001");
  EXPECT_EQ(flow.ep->remote.ip, "10.0.0.2");
  EXPECT_EQ(flow.ep->remote.port, "41001");

  app.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(flow.received, "GET / HTTP/1.1\r\n\r\n");

  std::vector<size_t> acks;
  flow.ep->write("HTTP/1.1 200 OK\r\n\r\n", 19,
                 [&](net::tcp*, size_t n, error e) { acks.push_back(e.is_ok() ? n : 0); });
  app.receive();
  EXPECT_EQ(app.got(), "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(acks, std::vector<size_t>{19});

  app.fin();
  ASSERT_EQ(flow.read_errors, std::vector<std::string>{"tcp_ns read 0 size"});
  bool closed = false;
  flow.ep->close([&](net::tcp*) { closed = true; });
  EXPECT_TRUE(closed);
  const std::vector<parsed> last = app.receive();
  ASSERT_FALSE(last.empty());
  EXPECT_TRUE(last.back().flags & tcp_flag::fin);
}

TEST_F(tcp_ns_test, a_large_write_fills_the_send_buffer_and_queues_the_rest_in_order)
{
  program app(v4("10.0.0.2", 41002), v4("10.30.0.2", 8002));
  accepted& flow = open(app);
  const std::string first = pattern(30000);
  size_t acknowledged = 0;
  int ack_calls = 0;
  auto count = [&](net::tcp*, size_t n, error e) {
    ASSERT_TRUE(e.is_ok());
    acknowledged += n;
    ++ack_calls;
  };
  flow.ep->write(first.data(), first.size(), count);
  EXPECT_EQ(flow.ep->queued(), 30000u - 11680u);
  // Behind the queue even though an acknowledgement will free room first.
  flow.ep->write("tail", 4, count);
  EXPECT_EQ(flow.ep->queued(), 30000u - 11680u + 4u);

  receive_until(app, 30004);
  EXPECT_EQ(app.got(), first + "tail");
  EXPECT_EQ(acknowledged, 30004u);
  EXPECT_GT(ack_calls, 1);  // once per acknowledgement, not once per write
  EXPECT_EQ(flow.ep->queued(), 0u);

  app.rst();
  flow.ep->close({});
}

TEST_F(tcp_ns_test, bytes_the_stack_refuses_despite_room_wait_in_order)
{
  program app(v4("10.0.0.2", 41010), v4("10.30.0.10", 8011));
  accepted& flow = open(app);
  // Without Nagle every small write leaves as a segment of its own; unacknowledged,
  // they fill the stack's segment queue long before its send buffer.
  std::string expected;
  bool refused_with_room = false;
  for (int i = 0; i < 60; ++i) {
    const std::string piece = "piece " + std::to_string(100 + i) + ";";
    expected += piece;
    flow.ep->write(piece.data(), piece.size(), {});
    refused_with_room = refused_with_room || flow.ep->queued() > 0;
  }
  EXPECT_TRUE(refused_with_room);
  EXPECT_LT(flow.ep->queued(), expected.size());
  receive_until(app, expected.size());
  EXPECT_EQ(app.got(), expected);
  EXPECT_EQ(flow.ep->queued(), 0u);
  app.rst();
  flow.ep->close({});
}

TEST_F(tcp_ns_test, a_reset_from_the_program_reports_minus_14_and_close_leaves_the_record_alone)
{
  program app(v4("10.0.0.2", 41003), v4("10.30.0.3", 8003));
  accepted& flow = open(app);
  flow.ep->write("in flight", 9, {});
  take_output();
  app.rst();
  ASSERT_EQ(flow.read_errors, std::vector<std::string>{"tcp_ns open -14"});
  // The stack has freed the record: closing only reports and destroys.
  bool closed = false;
  flow.ep->close([&](net::tcp*) { closed = true; });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(app.receive().empty());
}

TEST_F(tcp_ns_test, closing_with_bytes_queued_hands_them_all_to_the_program_before_the_fin)
{
  program app(v4("10.0.0.2", 41004), v4("10.30.0.4", 8004));
  accepted& flow = open(app);
  const std::string body = pattern(50000);
  flow.ep->write(body.data(), body.size(), {});
  ASSERT_GT(flow.ep->queued(), 0u);
  bool closed = false;
  flow.ep->close([&](net::tcp*) { closed = true; });
  EXPECT_TRUE(closed);  // the owner is done with it at once

  bool fin = false;
  for (int round = 0; round < 200 && !fin; ++round) {
    for (const parsed& s : app.receive())
      fin = fin || (s.flags & tcp_flag::fin);
  }
  EXPECT_EQ(app.got(), body);
  EXPECT_TRUE(fin);
  app.fin();
  app.receive();
}

TEST_F(tcp_ns_test, a_closed_endpoint_gives_up_on_a_program_that_stops_acknowledging)
{
  program app(v4("10.0.0.2", 41005), v4("10.30.0.5", 8005));
  accepted& flow = open(app);
  const std::string body = pattern(40000);
  flow.ep->write(body.data(), body.size(), {});
  flow.ep->close({});
  // The program reads nothing more: its window is shut.
  app.receive(0);
  take_output();
  // Thirty seconds of stack time without an acknowledgement, then a reset.
  run_tcp_timers(4 * 40);
  bool reset = false;
  for (const bytes& p : take_output())
    reset = reset || (parse(p).flags & tcp_flag::rst);
  EXPECT_TRUE(reset);
}

TEST_F(tcp_ns_test, the_high_water_mark_reports_above_and_below)
{
  program app(v4("10.0.0.2", 41006), v4("10.30.0.6", 8006));
  accepted& flow = open(app);
  std::vector<bool> marks;
  flow.ep->watermark(20000, [&](net::tcp*, bool above) { marks.push_back(above); });
  const std::string chunk = pattern(16000);
  flow.ep->write(chunk.data(), chunk.size(), {});  // 4,320 queued
  EXPECT_TRUE(marks.empty());
  flow.ep->write(chunk.data(), chunk.size(), {});  // 20,320 queued
  EXPECT_EQ(marks, std::vector<bool>{true});
  receive_until(app, 32000);
  EXPECT_EQ(marks, (std::vector<bool>{true, false}));
  app.rst();
  flow.ep->close({});
}

TEST_F(tcp_ns_test, suspended_reading_keeps_the_window_shut_until_resumed)
{
  program app(v4("10.0.0.2", 41007), v4("10.30.0.7", 8007));
  accepted& flow = open(app);
  flow.ep->read_suspend();
  const std::string part = pattern(1460);
  for (int i = 0; i < 8; ++i)
    app.send(part);
  // Delivered, but not acknowledged to the program as read.
  EXPECT_EQ(flow.received.size(), 8u * 1460u);
  run_tcp_timers(2);  // the delayed acknowledgement
  uint16_t window = 0xffff;
  for (const parsed& s : app.receive())
    window = s.window;
  EXPECT_EQ(window, 0);

  flow.ep->read_resume();
  window = 0;
  for (const parsed& s : app.receive())
    window = s.window;
  EXPECT_EQ(window, tunnel::tcp_ns_t::stack_window);
  app.rst();
  flow.ep->close({});
}

TEST_F(tcp_ns_test, listen_acts_once_and_connect_never_calls_back)
{
  tunnel::tcp_ns_t* ep = tunnel::make_tcp(7);
  ep->open(nullptr, {});
  int calls = 0;
  auto count = [&](net::tcp*, error) { ++calls; };
  ep->listen(net::addr("", "8008"), count);
  ep->listen(net::addr("", "8009"), count);  // ignored
  ep->connect(net::addr("10.30.0.8", "80"), count);
  ep->connect_tls(net::addr("10.30.0.8", "443"), count);
  EXPECT_EQ(calls, 0);

  // Port 8009 has no listener of this endpoint: a second one can bind it,
  // while 8008 is taken.
  tunnel::tcp_ns_t* other = tunnel::make_tcp(8);
  other->open(nullptr, {});
  std::string failure;
  other->listen(net::addr("", "8008"), [&](net::tcp*, error e) { failure = e.text(); });
  EXPECT_EQ(failure, "tcp_ns listen -8");
  ep->close({});
  other->close({});
}

TEST_F(tcp_ns_test, closing_from_inside_the_read_callback_is_safe)
{
  program app(v4("10.0.0.2", 41009), v4("10.30.0.9", 8010));
  accepted& flow = open(app);
  bool closed = false;
  flow.ep->read([&](net::tcp* ep, const void*, size_t, error) {
    ep->close([&](net::tcp*) { closed = true; });
  });
  app.send("bye");
  EXPECT_TRUE(closed);
  const std::vector<parsed> answer = app.receive();
  ASSERT_FALSE(answer.empty());
  EXPECT_TRUE(answer.back().flags & (tcp_flag::fin | tcp_flag::rst));
  app.fin();
  app.receive();
}

}  // namespace
