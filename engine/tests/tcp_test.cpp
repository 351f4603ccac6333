#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/tcp.h"
#include "async/timer.h"
#include "tls_peer.h"

namespace {

using varnik::error;
using varnik::async::event;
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

// Runs a loop of its own; a guard timer ends a run that would otherwise
// never stop, and the test then fails on what it did not see.
class tcp_fixture : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(keys_.ok);
    // The client trusts only the test CA.
    setenv("SSL_CERT_FILE", keys_.ca().c_str(), 1);
    configure::tls_mode = 0;
  }
  void TearDown() override { configure::tls_mode = 0; }

  void run()
  {
    timer* guard = timer::make_timer(0);
    guard->open(evt_, 20000, 0, [this](timer* t) {
      timed_out_ = true;
      uv_stop(evt_->base());
      t->close(nullptr);
    });
    evt_->loop();
    if (!timed_out_)
      guard->close(nullptr);
    // The loop's wake-up handle keeps it alive for good: one more pass
    // without waiting runs the close callbacks.
    uv_run(evt_->base(), UV_RUN_NOWAIT);
    EXPECT_FALSE(timed_out_);
  }
  void stop() { uv_stop(evt_->base()); }

  static addr loopback(uint16_t port) { return addr("127.0.0.1", std::to_string(port)); }

  // A TLS client towards the port; `ready` runs in the connect_tls callback.
  tcp* connect_tls(uint16_t port, const std::string& name, bool coalesce,
                   std::function<void(tcp*, error)> ready)
  {
    tcp* client = tcp::make_tcp(1, true, coalesce);
    client->open(evt_, [](tcp*, error) {});
    client->connect_tls(loopback(port), name, std::move(ready));
    return client;
  }

  void close_and_stop(tcp* socket)
  {
    socket->close([this](tcp*) { stop(); });
  }

  test_tls::pki keys_{"trusted"};
  std::shared_ptr<event> evt_ = event::make();
  bool timed_out_ = false;
};

TEST_F(tcp_fixture, tls_echo_of_ten_mebibytes_both_ways_keeps_every_byte)
{
  size_t echoed = 0;
  auto server = std::make_unique<test_tls::server>(keys_, [&](test_tls::server& s) {
    echoed = s.echo();
  });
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
  std::optional<test_tls::pki> other;
  if (c.untrusted_ca) {
    other.emplace("untrusted");
    ASSERT_TRUE(other->ok);
  }
  test_tls::server server(other ? *other : keys_, [](test_tls::server&) {});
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

}  // namespace
