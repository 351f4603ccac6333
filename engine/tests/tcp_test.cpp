#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <iterator>
#include <utility>
#include <vector>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/heads.h"
#include "async/net/tcp.h"
#include "async/timer.h"
#include "guarded_loop.h"
#include "hive/server.h"
#include "tls_peer.h"

namespace {

using varnik::error;
using varnik::async::timer;
using varnik::async::net::addr;
using varnik::async::net::tcp;
namespace configure = varnik::async::net::configure;

constexpr size_t ten_mib = size_t{10} << 20;

// A pattern whose every 4-byte word differs, so lost or reordered bytes show.
std::string pattern(size_t n)
{
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

class tcp_fixture : public ::testing::Test, protected guarded_loop {
protected:
  void SetUp() override
  {
    std::signal(SIGPIPE, SIG_IGN);
    configure::tls_mode = 0;
  }
  void TearDown() override { configure::tls_mode = 0; }

  static addr loopback(uint16_t port) { return addr("127.0.0.1", std::to_string(port)); }

  // A TLS client towards the port; `ready` runs in the connect_tls callback.
  tcp* connect_tls(uint16_t port, const std::string& name, bool coalesce,
                   std::function<void(tcp*, error)> ready)
  {
    keys();
    tcp* client = tcp::make_tcp(1, true, coalesce);
    client->open(evt_, [](tcp*, error) {});
    client->connect_tls(loopback(port), name, std::move(ready));
    return client;
  }

  void close_and_stop(tcp* socket)
  {
    socket->close([this](tcp*) { stop(); });
  }

  // The test PKI, made on first use (plain cases need none); from then on
  // the client trusts only its CA.
  const test_tls::pki& keys()
  {
    if (!keys_) {
      keys_.emplace("trusted");
      EXPECT_TRUE(keys_->ok);
      setenv("SSL_CERT_FILE", keys_->ca().c_str(), 1);
    }
    return *keys_;
  }

  std::optional<test_tls::pki> keys_;
};

TEST_F(tcp_fixture, tls_echo_of_ten_mebibytes_both_ways_keeps_every_byte)
{
  size_t echoed = 0;
  auto server =
      std::make_unique<test_tls::server>(keys(), [&](test_tls::server& s) { echoed = s.echo(); });
  const std::string sent = pattern(ten_mib);
  std::string received;
  tcp* client = connect_tls(server->port, "hive.test", true, [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    self->read([&](tcp* me, const void* data, size_t length, error r) {
      ASSERT_TRUE(r.is_ok()) << r.text();
      received.append(static_cast<const char*>(data), length);
      if (received.size() == sent.size())
        close_and_stop(me);
    });
    self->write(sent.data(), sent.size(), [](tcp*, size_t, error) {});
  });
  run();
  server->join();
  EXPECT_TRUE(server->handshake_ok);
  EXPECT_EQ(server->sni, "hive.test");
  EXPECT_EQ(echoed, sent.size());
  EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";
  (void)client;
}

struct name_case {
  const char* name;
  bool untrusted_ca;
  bool handshake_ok;
  const char* sni;  // nullptr: no SNI at all
};

class tcp_name : public tcp_fixture, public ::testing::WithParamInterface<name_case> {};

// The client verifies the chain against its trusted roots, and the name
// whenever one is set; without a name it sends no SNI.
TEST_P(tcp_name, verifies_chain_and_name_and_sends_sni_only_with_a_name)
{
  const name_case& c = GetParam();
  // The client's trust comes first: made while the server already waits,
  // it could outlast the server's bounded wait for the connection.
  keys();
  std::optional<test_tls::pki> other;
  if (c.untrusted_ca) {
    other.emplace("untrusted");
    ASSERT_TRUE(other->ok);
  }
  test_tls::server server(other ? *other : keys(), [](test_tls::server&) {});
  std::string outcome = "none";
  connect_tls(server.port, c.name, true, [&](tcp* self, error e) {
    outcome = e.is_ok() ? "ok" : e.text();
    close_and_stop(self);
  });
  run();
  server.join();
  EXPECT_EQ(outcome, c.handshake_ok ? "ok" : "tls handshake failure");
  EXPECT_EQ(server.handshake_ok, c.handshake_ok);
  EXPECT_EQ(server.sent_sni, c.sni != nullptr);
  if (c.sni) {
    EXPECT_EQ(server.sni, c.sni);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, tcp_name,
                         ::testing::Values(name_case{"hive.test", false, true, "hive.test"},
                                           name_case{"", false, true, nullptr},
                                           name_case{"127.0.0.1", false, true, "127.0.0.1"},
                                           name_case{"wrong.test", false, false, "wrong.test"},
                                           name_case{"hive.test", true, false, "hive.test"},
                                           name_case{"", true, false, nullptr}));

struct mode_case {
  const char* option;  // the TLSMode value given
  unsigned char byte0;
  unsigned char byte5;
};

class tcp_tls_mode : public tcp_fixture, public ::testing::WithParamInterface<mode_case> {};

// The first record on the wire carries the marker bytes of the mode; the
// server undoes them and completes the handshake, and later records (the
// echoed text) travel unchanged.
TEST_P(tcp_tls_mode, rewrites_only_the_first_flight)
{
  const mode_case& c = GetParam();
  configure::option("TLSMode", c.option);
  std::string echoed;
  test_tls::server server(keys(), [](test_tls::server& s) { s.echo(); });
  connect_tls(server.port, "hive.test", true, [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    self->read([&](tcp* me, const void* data, size_t length, error r) {
      ASSERT_TRUE(r.is_ok()) << r.text();
      echoed.append(static_cast<const char*>(data), length);
      if (echoed.size() == 5)
        close_and_stop(me);
    });
    self->write("later", 5, [](tcp*, size_t, error) {});
  });
  run();
  server.join();
  ASSERT_EQ(server.raw_first.size(), 6u);
  EXPECT_EQ(static_cast<unsigned char>(server.raw_first[0]), c.byte0);
  EXPECT_EQ(static_cast<unsigned char>(server.raw_first[5]), c.byte5);
  EXPECT_TRUE(server.handshake_ok);
  EXPECT_EQ(echoed, "later");
}

INSTANTIATE_TEST_SUITE_P(cases, tcp_tls_mode,
                         ::testing::Values(mode_case{"0", 0x16, 0x01}, mode_case{"1", 0x16, 0x01},
                                           mode_case{"2", 0x16, 0x37}, mode_case{"4", 0x37, 0x01},
                                           mode_case{"7", 0x37, 0x37}, mode_case{"", 0x37, 0x37}));

// A TLS 1.2 server whose last handshake flight and first data leave in one
// segment: the data must reach the owner at once, whether its read callback
// is installed in the connect_tls callback or only later.
class tcp_speaks_first : public tcp_fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(tcp_speaks_first, data_that_ends_the_handshake_is_delivered_without_a_further_read)
{
  const bool read_later = GetParam();
  test_tls::server server(
      keys(),
      [](test_tls::server& s) {
        s.write("welcome");
        s.send_out();
        char byte;
        s.read(&byte, 1);  // until the client closes
      },
      TLS1_2_VERSION);
  std::string greeting;
  auto reader = [&](tcp* me, const void* data, size_t length, error r) {
    ASSERT_TRUE(r.is_ok()) << r.text();
    greeting.append(static_cast<const char*>(data), length);
    close_and_stop(me);
  };
  connect_tls(server.port, "hive.test", false, [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    if (!read_later) {
      self->read(reader);
      return;
    }
    timer* later = timer::make_timer(0);
    later->open(evt_, 50, 0, [self, &reader](timer* t) {
      self->read(reader);
      t->close(nullptr);
    });
  });
  run();
  server.join();
  EXPECT_EQ(server.version, TLS1_2_VERSION);
  EXPECT_EQ(greeting, "welcome");
}

INSTANTIATE_TEST_SUITE_P(cases, tcp_speaks_first, ::testing::Bool());

class tcp_records : public tcp_fixture, public ::testing::WithParamInterface<bool> {};

// Three records in one segment: three callbacks without coalescing, one
// with it; the server's close then ends the stream with "tls read EOF".
TEST_P(tcp_records, three_records_in_one_segment)
{
  const bool coalesce = GetParam();
  test_tls::server server(keys(), [](test_tls::server& s) {
    char byte;
    s.read(&byte, 1);  // the client's go-ahead: its handshake is over
    s.write("one");
    s.write("two");
    s.write("three");
    s.send_out();
  });
  std::vector<std::string> chunks;
  std::string end;
  connect_tls(server.port, "hive.test", coalesce, [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    self->read([&](tcp* me, const void* data, size_t length, error r) {
      if (r.is_ok()) {
        chunks.emplace_back(static_cast<const char*>(data), length);
        return;
      }
      end = r.text();
      close_and_stop(me);
    });
    self->write("!", 1, [](tcp*, size_t, error) {});
  });
  run();
  server.join();
  if (coalesce)
    EXPECT_EQ(chunks, (std::vector<std::string>{"onetwothree"}));
  else
    EXPECT_EQ(chunks, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(end, "tls read EOF");
}

INSTANTIATE_TEST_SUITE_P(cases, tcp_records, ::testing::Bool());

// Bytes written before the handshake wait in the TLS queue until the owner
// flushes; a second connect_tls changes nothing.
TEST_F(tcp_fixture, tls_writes_before_the_handshake_leave_in_order_on_flush)
{
  test_tls::server server(keys(), [](test_tls::server& s) { s.echo(); });
  std::string echoed;
  int handshakes = 0;
  tcp* client = connect_tls(server.port, "hive.test", true, [&](tcp* self, error e) {
    ++handshakes;
    ASSERT_TRUE(e.is_ok()) << e.text();
    EXPECT_EQ(self->queued(), 6u);
    self->read([&](tcp* me, const void* data, size_t length, error) {
      echoed.append(static_cast<const char*>(data), length);
      if (echoed.size() == 9)
        close_and_stop(me);
    });
    self->flush(nullptr);
    self->write("ghi", 3, [](tcp*, size_t, error) {});
  });
  client->connect_tls(loopback(1), "other", [&](tcp*, error) { ++handshakes; });
  client->write("abc", 3, [](tcp*, size_t, error) {});
  client->write("def", 3, [](tcp*, size_t, error) {});
  run();
  EXPECT_EQ(echoed, "abcdefghi");
  EXPECT_EQ(handshakes, 1);
}

// Plain sockets end to end: a listener, an accepted socket that echoes
// three bytes and closes, and a client whose writes before the connection
// wait in the network queue.
TEST_F(tcp_fixture, plain_listen_accept_queue_before_connect_and_end_of_stream)
{
  tcp* listener = tcp::make_tcp(2, false, true);
  tcp* accepted = nullptr;
  listener->open(evt_, [](tcp*, error) {});
  listener->listen(addr("127.0.0.1", "0"), [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    accepted = tcp::make_tcp(3, false, true);
    accepted->open(evt_, [](tcp*, error) {});
    accepted->accept(self, [&](tcp* conn, error r) {
      ASSERT_TRUE(r.is_ok()) << r.text();
      EXPECT_EQ(conn->remote.ip, "127.0.0.1");
      conn->read([&](tcp* me, const void* data, size_t length, error) {
        me->write(data, length, [](tcp*, size_t, error) {});
        if (me->queued() == 0)
          me->close(nullptr);
      });
    });
  });
  ASSERT_NE(listener->local.port, "0");
  std::string echoed;
  std::string end;
  tcp* client = tcp::make_tcp(1, false, true);
  client->open(evt_, [](tcp*, error) {});
  client->connect(addr("127.0.0.1", listener->local.port), [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    EXPECT_EQ(self->queued(), 3u);
    self->read([&](tcp* me, const void* data, size_t length, error r) {
      if (r.is_ok()) {
        echoed.append(static_cast<const char*>(data), length);
        return;
      }
      end = r.text();
      me->close([&](tcp*) { listener->close([&](tcp*) { stop(); }); });
    });
    self->flush(nullptr);
  });
  client->write("a", 1, [](tcp*, size_t, error) {});
  client->write("bc", 2, [](tcp*, size_t, error) {});
  run();
  EXPECT_EQ(echoed, "abc");
  EXPECT_EQ(end, "tcp read EOF");
}

// A listener that cannot listen says so to its callback, once, and never
// from inside `listen`: a bad address, an address another listener holds.
// Only a socket never opened, which has no loop, hears of it at once.
TEST_F(tcp_fixture, listen_reports_a_bad_address_and_a_failed_bind_or_listen)
{
  tcp* holder = tcp::make_tcp(2, false, true);
  holder->open(evt_, [](tcp*, error) {});
  std::vector<std::string> held;
  holder->listen(addr("127.0.0.1", "0"), [&](tcp*, error e) { held.push_back(e.text()); });
  ASSERT_NE(holder->local.port, "0");

  struct listen_case {
    const char* what;
    addr where;
    bool opened;
    std::string report;
  };
  const listen_case cases[] = {
      {"not an address", addr("not-an-address", "80"), true, "tcp listen EINVAL"},
      {"port in use", addr("127.0.0.1", holder->local.port), true, "tcp listen EADDRINUSE"},
      {"never opened", addr("127.0.0.1", "0"), false, "tcp listen EBADF"},
  };
  std::vector<std::vector<std::string>> reports(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const listen_case& c = cases[i];
    tcp* socket = tcp::make_tcp(3, false, true);
    if (c.opened)
      socket->open(evt_, [](tcp*, error) {});
    std::vector<std::string>& heard = reports[i];
    socket->listen(c.where,
                   [&heard](tcp*, error e) { heard.push_back(e.is_ok() ? "ok" : e.text()); });
    if (c.opened) {
      EXPECT_TRUE(heard.empty()) << c.what << ": reported from inside listen";
    }
    socket->close(nullptr);
  }
  holder->close([&](tcp*) { stop(); });
  run();
  EXPECT_TRUE(held.empty()) << held.front();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(reports[i], std::vector<std::string>{cases[i].report}) << cases[i].what;
}

// Every completion that a call finds out at once (its failure, or a write
// the kernel took whole) reaches its callback on the loop after the call
// has returned, once; the owner may close the socket there.
TEST_F(tcp_fixture, outcomes_found_during_a_call_are_reported_after_it_returns)
{
  tcp* listener = tcp::make_tcp(2, false, true);
  listener->open(evt_, [](tcp*, error) {});
  listener->listen(addr("127.0.0.1", "0"), [](tcp*, error) {});
  ASSERT_NE(listener->local.port, "0");

  struct call_case {
    const char* what;
    std::function<void(tcp*, std::function<void(error)>)> call;
    std::string report;
  };
  const auto completion = [](std::function<void(error)> heard) {
    return [heard](tcp*, error e) { heard(std::move(e)); };
  };
  const call_case cases[] = {
      {"open", [&](tcp* s, auto heard) { s->open(evt_, completion(heard)); }, "ok"},
      {"connect to a bad address",
       [&](tcp* s, auto heard) {
         s->open(evt_, [](tcp*, error) {});
         s->connect(addr("not-an-address", "80"), completion(heard));
       },
       "tcp connect EINVAL"},
      {"connect_tls to a bad port",
       [&](tcp* s, auto heard) {
         keys();
         s->open(evt_, [](tcp*, error) {});
         s->connect_tls(addr("127.0.0.1", "http"), "hive.test", completion(heard));
       },
       "tcp connect EINVAL"},
      {"connect on a listener",
       [&](tcp*, auto heard) { listener->connect(loopback(9), completion(heard)); },
       "tcp connect EINVAL"},
      {"accept with nothing waiting",
       [&](tcp* s, auto heard) {
         s->open(evt_, [](tcp*, error) {});
         s->accept(listener, completion(heard));
       },
       "tcp accept EAGAIN"},
      {"accept from no listener",
       [&](tcp* s, auto heard) {
         s->open(evt_, [](tcp*, error) {});
         s->accept(nullptr, completion(heard));
       },
       "tcp accept EINVAL"},
  };
  struct outcome {
    std::vector<std::string> reports;
    bool inside = false;
  };
  std::vector<outcome> outcomes(std::size(cases));
  bool calling = false;
  for (size_t i = 0; i < std::size(cases); ++i) {
    tcp* socket = tcp::make_tcp(1, false, true);
    outcome& o = outcomes[i];
    calling = true;
    cases[i].call(socket, [&o, &calling, socket](error e) {
      o.inside = o.inside || calling;
      o.reports.push_back(e.is_ok() ? "ok" : e.text());
      socket->close(nullptr);
    });
    calling = false;
  }
  listener->close([&](tcp*) { stop(); });
  run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcomes[i].reports, std::vector<std::string>{cases[i].report}) << cases[i].what;
    EXPECT_FALSE(outcomes[i].inside) << cases[i].what << ": reported from inside the call";
  }
}

// A write that the kernel takes whole reports after `write` has returned;
// the callback may write again, and its bytes follow in order.
TEST_F(tcp_fixture, a_write_taken_at_once_reports_after_the_call_and_may_write_again)
{
  uint16_t port;
  const int listener = test_tls::listen_loopback(port);
  std::string arrived;
  std::thread peer([&] {
    const int fd = test_tls::accept_bounded(listener);
    char buffer[256];
    ssize_t n;
    while (arrived.size() < 6 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
      arrived.append(buffer, static_cast<size_t>(n));
    ::close(fd);
  });
  bool calling = false;
  std::vector<bool> inside;
  tcp* client = tcp::make_tcp(1, false, true);
  client->open(evt_, [](tcp*, error) {});
  client->connect(loopback(port), [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    EXPECT_EQ(dynamic_cast<varnik::async::net::tcp_t*>(self)->state(),
              varnik::async::net::tcp_state::open);
    calling = true;
    self->write("abc", 3, [&](tcp* me, size_t, error w) {
      ASSERT_TRUE(w.is_ok()) << w.text();
      inside.push_back(calling);
      if (inside.size() == 1) {
        calling = true;
        me->write("def", 3, [&](tcp* again, size_t, error) {
          inside.push_back(calling);
          close_and_stop(again);
        });
        calling = false;
      }
    });
    calling = false;
  });
  run();
  peer.join();
  ::close(listener);
  EXPECT_EQ(inside, (std::vector<bool>{false, false}));
  EXPECT_EQ(arrived, "abcdef");
}

// While reading is suspended nothing reaches the read callback; what the
// peer sent meanwhile arrives after the resume.
TEST_F(tcp_fixture, a_suspended_socket_delivers_nothing_until_resumed)
{
  tcp* listener = tcp::make_tcp(2, false, true);
  tcp* accepted = tcp::make_tcp(3, false, true);
  listener->open(evt_, [](tcp*, error) {});
  accepted->open(evt_, [](tcp*, error) {});
  listener->listen(addr("127.0.0.1", "0"), [&](tcp* self, error) {
    accepted->accept(self, [](tcp* conn, error) { conn->write("first", 5, nullptr); });
  });
  std::string received;
  std::string during_suspension = "(not checked)";
  tcp* client = tcp::make_tcp(1, false, true);
  client->open(evt_, [](tcp*, error) {});
  client->connect(addr("127.0.0.1", listener->local.port), [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    self->read([&](tcp* me, const void* data, size_t length, error r) {
      ASSERT_TRUE(r.is_ok()) << r.text();
      received.append(static_cast<const char*>(data), length);
      if (received == "first") {
        me->read_suspend();
        accepted->write("second", 6, nullptr);
        timer* wait = timer::make_timer(0);
        wait->open(evt_, 100, 0, [&, me](timer* t) {
          during_suspension = received;
          me->read_resume();
          t->close(nullptr);
        });
      } else if (received == "firstsecond") {
        me->close(nullptr);
        accepted->close(nullptr);
        listener->close([&](tcp*) { stop(); });
      }
    });
  });
  run();
  EXPECT_EQ(during_suspension, "first");
  EXPECT_EQ(received, "firstsecond");
}

// A write made from the write callback, while earlier bytes still wait in
// the network queue, goes out behind them.
TEST_F(tcp_fixture, a_write_from_the_write_callback_does_not_overtake_queued_bytes)
{
  uint16_t port;
  const int listener = test_tls::listen_loopback(port);
  std::string arrived;
  const std::string first = pattern(size_t{32} << 20);
  const std::string expected = first + "second" + "third";
  std::thread peer([&] {
    const int fd = test_tls::accept_bounded(listener);
    char buffer[65536];
    ssize_t n;
    while (arrived.size() < expected.size() && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
      arrived.append(buffer, static_cast<size_t>(n));
    ::close(fd);
  });
  bool third_written = false;
  std::function<void(tcp*, size_t, error)> after_batch = [&](tcp* me, size_t, error) {
    if (!third_written) {
      third_written = true;
      me->write("third", 5, after_batch);
    }
    if (me->queued() == 0)
      close_and_stop(me);
  };
  tcp* client = tcp::make_tcp(1, false, true);
  client->open(evt_, [](tcp*, error) {});
  client->connect(loopback(port), [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    // The first write is larger than the kernel takes at once, so the
    // second waits in the queue until the first has gone.
    self->write(first.data(), first.size(), nullptr);
    self->write("second", 6, after_batch);
  });
  run();
  peer.join();
  ::close(listener);
  EXPECT_TRUE(arrived == expected) << arrived.size() << " of " << expected.size();
}

TEST_F(tcp_fixture, a_refused_connection_reports_its_error)
{
  uint16_t port;
  const int fd = test_tls::listen_loopback(port);
  ::close(fd);
  std::string outcome;
  tcp* client = tcp::make_tcp(1, true, true);
  client->open(evt_, [](tcp*, error) {});
  client->connect_tls(loopback(port), "hive.test", [&](tcp* self, error e) {
    outcome = e.text();
    close_and_stop(self);
  });
  run();
  EXPECT_EQ(outcome, "tcp connect ECONNREFUSED");
}

TEST_F(tcp_fixture, close_before_open_and_a_second_close)
{
  int first = 0;
  tcp* never_opened = tcp::make_tcp(1, false, true);
  never_opened->close([&](tcp*) { ++first; });
  EXPECT_EQ(first, 1);

  int replaced = 0;
  int last = 0;
  tcp* opened = tcp::make_tcp(1, false, true);
  opened->open(evt_, [](tcp*, error) {});
  opened->close([&](tcp*) { ++replaced; });
  opened->close([&](tcp*) {
    ++last;
    stop();
  });
  run();
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(last, 1);
}

// A peer that does not read: the queue reaches the high-water mark, the
// owner hears of it once, and once the peer reads again it hears that the
// queue has fallen; every byte still arrives in order.
TEST_F(tcp_fixture, high_water_mark_reports_a_slow_peer_and_its_recovery)
{
  constexpr size_t mark = size_t{1} << 20;
  constexpr size_t chunk = 64 * 1024;
  uint16_t port;
  const int listener = test_tls::listen_loopback(port);
  std::atomic<size_t> total{0};
  std::atomic<bool> may_read{false};
  std::string arrived;
  std::thread peer([&] {
    const int fd = test_tls::accept_bounded(listener);
    for (int waited = 0; !may_read && waited < 2000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    char buffer[65536];
    ssize_t n;
    while (arrived.size() < total && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
      arrived.append(buffer, static_cast<size_t>(n));
    ::close(fd);
  });
  const std::string block = pattern(chunk);
  std::string sent;
  std::vector<bool> reports;
  size_t queued_at_high = 0;
  size_t queued_at_low = 0;
  tcp* client = tcp::make_tcp(1, false, true);
  client->open(evt_, [](tcp*, error) {});
  client->watermark(mark, [&](tcp* self, bool above) {
    reports.push_back(above);
    (above ? queued_at_high : queued_at_low) = self->queued();
    if (!above)
      close_and_stop(self);
  });
  client->connect(loopback(port), [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    // Writes until the mark is reached; the kernel buffers take the first
    // few megabytes. Bounded in case the mark never fires.
    for (int i = 0; i < 4096 && reports.empty(); ++i) {
      self->write(block.data(), block.size(), [](tcp*, size_t, error) {});
      sent += block;
    }
    total = sent.size();
    may_read = true;
  });
  run();
  peer.join();
  ::close(listener);
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  EXPECT_GE(queued_at_high, mark);
  EXPECT_LE(queued_at_low, mark / 2);
  EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size();
}

// The engine's socket against testing/hive: a TCP flow head, then a byte
// stream that hive relays to an echo target on loopback.
class tcp_hive : public tcp_fixture {
protected:
  void SetUp() override
  {
    tcp_fixture::SetUp();
    hive::server_config config;
    config.server_name = "hive.test";
    config.cert_file = keys().cert();
    config.key_file = keys().key();
    config.dns_port = 0;
    hive_ = std::make_unique<hive::server>(config);
    hive_->start();
    configure::option("Hive", "hive.test");
  }
  void TearDown() override
  {
    hive_->stop();
    tcp_fixture::TearDown();
  }

  // Sends the head and `data` through hive to the echo target and returns
  // what comes back once as many bytes have arrived (or the run ended);
  // `reused` tells whether the connection resumed an earlier session.
  std::string echo_through_hive(const std::string& data, bool* reused = nullptr)
  {
    test_tls::echo_target target;
    std::string head;
    EXPECT_TRUE(configure::build_tcp_key("127.0.0.1", std::to_string(target.port), head).is_ok());
    std::string received;
    connect_tls(hive_->tls_port(), "hive.test", true, [&](tcp* self, error e) {
      ASSERT_TRUE(e.is_ok()) << e.text();
      if (reused)
        *reused = dynamic_cast<varnik::async::net::tcp_t*>(self)->session_reused();
      self->read([&](tcp* me, const void* bytes, size_t length, error r) {
        ASSERT_TRUE(r.is_ok()) << r.text();
        received.append(static_cast<const char*>(bytes), length);
        if (received.size() == data.size())
          close_and_stop(me);
      });
      self->write(head.data(), head.size(), [](tcp*, size_t, error) {});
      self->write(data.data(), data.size(), [](tcp*, size_t, error) {});
    });
    run();
    return received;
  }

  std::unique_ptr<hive::server> hive_;
};

TEST_F(tcp_hive, ten_mebibytes_echo_both_ways_through_hive)
{
  const std::string sent = pattern(ten_mib);
  const std::string received = echo_through_hive(sent);
  EXPECT_TRUE(received == sent) << "received " << received.size() << " bytes";
}

// A name the certificate does not hold, and a CA the client does not trust.
TEST_F(tcp_hive, hive_fails_verification_with_a_wrong_name_or_an_untrusted_ca)
{
  test_tls::pki other("untrusted");
  ASSERT_TRUE(other.ok);
  for (const bool wrong_name : {true, false}) {
    setenv("SSL_CERT_FILE", (wrong_name ? keys() : other).ca().c_str(), 1);
    std::string outcome;
    connect_tls(hive_->tls_port(), wrong_name ? "wrong.test" : "hive.test", true,
                [&](tcp* self, error e) {
                  outcome = e.is_ok() ? "ok" : e.text();
                  close_and_stop(self);
                });
    run();
    EXPECT_EQ(outcome, "tls handshake failure") << (wrong_name ? "wrong name" : "untrusted CA");
  }
}

// A second connection to hive resumes the first one's session, and a flow
// that went quiet (its TLS buffers given back meanwhile) moves a second
// burst intact.
TEST_F(tcp_hive, a_second_connection_resumes_and_an_idle_flow_moves_its_bytes_again)
{
  EXPECT_EQ(echo_through_hive("first connection"), "first connection");
  test_tls::echo_target target;
  std::string head;
  ASSERT_TRUE(configure::build_tcp_key("127.0.0.1", std::to_string(target.port), head).is_ok());
  const std::string burst = pattern(size_t{1} << 20);
  std::string received;
  bool reused = false;
  int bursts = 0;
  connect_tls(hive_->tls_port(), "hive.test", true, [&](tcp* self, error e) {
    ASSERT_TRUE(e.is_ok()) << e.text();
    reused = dynamic_cast<varnik::async::net::tcp_t*>(self)->session_reused();
    self->read([&](tcp* me, const void* bytes, size_t length, error r) {
      ASSERT_TRUE(r.is_ok()) << r.text();
      received.append(static_cast<const char*>(bytes), length);
      if (received.size() < burst.size())
        return;
      EXPECT_TRUE(received == burst) << "burst " << bursts << ": " << received.size();
      received.clear();
      if (++bursts == 2) {
        close_and_stop(me);
        return;
      }
      timer* quiet = timer::make_timer(0);
      quiet->open(evt_, 200, 0, [me, &burst](timer* t) {
        me->write(burst.data(), burst.size(), [](tcp*, size_t, error) {});
        t->close(nullptr);
      });
    });
    self->write(head.data(), head.size(), [](tcp*, size_t, error) {});
    self->write(burst.data(), burst.size(), [](tcp*, size_t, error) {});
  });
  run();
  EXPECT_EQ(bursts, 2);
  EXPECT_TRUE(reused);
}

// A connection that ends without a close notification leaves the newest
// ticket the server gave it to the next connection, so that every
// connection after the first resumes, one after the other.
TEST_F(tcp_hive, every_connection_after_the_first_resumes)
{
  std::vector<bool> reused;
  for (int i = 0; i < 4; ++i) {
    bool resumed = false;
    EXPECT_EQ(echo_through_hive("one flow", &resumed), "one flow");
    reused.push_back(resumed);
  }
  EXPECT_EQ(reused, (std::vector<bool>{false, true, true, true}));
}

// Many flows start at once, so that their handshake steps run on the
// handshake pool's threads. A third of them ask for a name the certificate
// does not hold and fail, a third are closed by their owner at another
// point of their set-up each (in the turn that started them, while
// connecting, during a step), and the rest echo their own bytes intact. No
// flow hears of more than one outcome, and every socket goes, those closed
// in the middle of a step once the step is back.
TEST_F(tcp_hive, flows_failed_or_closed_at_every_point_of_their_set_up_all_go)
{
  constexpr int flows = 96;
  // Flows closed late may have sent their head: hive connects them too.
  test_tls::echo_target target(flows);
  std::string head;
  ASSERT_TRUE(configure::build_tcp_key("127.0.0.1", std::to_string(target.port), head).is_ok());
  const size_t alive_before = varnik::async::net::tcp_t::alive();
  enum kind { echoes, closed_early, wrong_name };
  struct flow {
    tcp* socket = nullptr;
    std::string sent, received, outcome;
    int outcomes = 0;
    bool closing = false;
  };
  std::vector<flow> all(flows);
  int closed = 0;
  const auto close_flow = [&](int i) {
    if (std::exchange(all[i].closing, true))
      return;
    all[i].socket->close([&](tcp*) {
      if (++closed == flows)
        stop();
    });
  };
  // Closes flow `i` once `turns` more loop turns have passed.
  std::function<void(int, int)> close_later = [&](int i, int turns) {
    if (turns == 0) {
      close_flow(i);
      return;
    }
    evt_->send([&, i, turns](void*) { close_later(i, turns - 1); }, nullptr);
  };
  for (int i = 0; i < flows; ++i) {
    const kind k = static_cast<kind>(i % 3);
    all[i].sent = "flow " + std::to_string(i) + " " + pattern(64 + i);
    const std::string name = k == wrong_name ? "wrong.test" : "hive.test";
    all[i].socket = connect_tls(hive_->tls_port(), name, true, [&, i](tcp* self, error e) {
      ++all[i].outcomes;
      all[i].outcome = e.is_ok() ? "ok" : e.text();
      if (e.is_fail() || all[i].closing) {
        close_flow(i);
        return;
      }
      self->read([&, i](tcp*, const void* bytes, size_t length, error r) {
        if (r.is_ok())
          all[i].received.append(static_cast<const char*>(bytes), length);
        if (r.is_fail() || all[i].received.size() >= all[i].sent.size())
          close_flow(i);
      });
      self->write(head.data(), head.size(), [](tcp*, size_t, error) {});
      self->write(all[i].sent.data(), all[i].sent.size(), [](tcp*, size_t, error) {});
    });
    if (k == closed_early)
      close_later(i, (i / 3) % 12);
  }
  run();
  EXPECT_EQ(closed, flows);
  for (int i = 0; i < flows; ++i) {
    EXPECT_LE(all[i].outcomes, 1) << "flow " << i;
    if (i % 3 == echoes) {
      EXPECT_TRUE(all[i].received == all[i].sent) << "flow " << i << ": " << all[i].outcome;
    } else if (i % 3 == wrong_name) {
      EXPECT_EQ(all[i].outcome, "tls handshake failure") << "flow " << i;
    }
  }
  // The sockets closed during a step go once their steps are back.
  timer* check = timer::make_timer(0);
  check->open(evt_, 1, 1, [&](timer* t) {
    if (varnik::async::net::tcp_t::alive() == alive_before) {
      t->close(nullptr);
      stop();
    }
  });
  run();
  EXPECT_EQ(varnik::async::net::tcp_t::alive(), alive_before);
}

class tcp_hive_mode : public tcp_hive, public ::testing::WithParamInterface<const char*> {};

// hive restores the marker bytes of every mode and completes the handshake.
TEST_P(tcp_hive_mode, hive_completes_the_handshake_in_every_mode)
{
  configure::option("TLSMode", GetParam());
  EXPECT_EQ(echo_through_hive("after the head"), "after the head");
}

INSTANTIATE_TEST_SUITE_P(cases, tcp_hive_mode, ::testing::Values("0", "1", "2", "4", "7"));

}  // namespace
