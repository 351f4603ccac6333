// The direct packet session against testing/hive's packet reflector over real
// TLS on loopback. The process loop runs on a thread of its own, as under
// TunnelDirectLoop; packets go in through the loop's input batches (what
// TunnelInputAsync and TunnelInputAsyncComplete do) and come back through
// the run mode's output callback. The session lives for the whole process,
// so every case starts from a fresh process (one test per process under
// ctest) and leaves the loop stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <uv.h>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/tunnel/direct_tls.h"
#include "capi/run_modes.h"
#include "env/env.h"
#include "hive/server.h"
#include "hive/tests/packets.h"
#include "tls_peer.h"

namespace {

namespace configure = varnik::async::net::configure;
namespace tunnel = varnik::async::net::tunnel;
using namespace std::chrono_literals;
using hive::json;

// What the engine handed to the output callback, oldest first.
std::mutex output_mutex;
std::condition_variable output_came;
std::deque<std::string> output;

void to_machine(const void* packet, int length)
{
  std::lock_guard lock(output_mutex);
  output.emplace_back(static_cast<const char*>(packet), static_cast<size_t>(length));
  output_came.notify_all();
}

std::optional<std::string> next_output(std::chrono::milliseconds limit = 5000ms)
{
  std::unique_lock lock(output_mutex);
  if (!output_came.wait_for(lock, limit, [] { return !output.empty(); }))
    return std::nullopt;
  std::string packet = std::move(output.front());
  output.pop_front();
  return packet;
}

// Runs `work` on the loop thread and returns its result.
template <typename Work>
auto on_loop(Work work) -> decltype(work())
{
  std::promise<decltype(work())> result;
  varnik::env::mainevt->send(
      [&](void*) {
        if constexpr (std::is_void_v<decltype(work())>) {
          work();
          result.set_value();
        } else {
          result.set_value(work());
        }
      },
      nullptr);
  std::future<decltype(work())> done = result.get_future();
  if (done.wait_for(10s) != std::future_status::ready)
    std::abort();  // the loop is stuck: nothing later could pass
  return done.get();
}

// One packet from the machine, as a host's packet pump delivers it.
void from_machine(const std::string& packet)
{
  varnik::env::mainevt->input(packet.data(), static_cast<int32_t>(packet.size()));
  varnik::env::mainevt->input_complete();
}

bool session_connected()
{
  return on_loop([] {
    return !tunnel::tunnel_system().empty() && tunnel::tunnel_system().front()->connected();
  });
}

bool wait_connected(std::chrono::milliseconds limit)
{
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!session_connected()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool is_stream(const json& e)
{
  return e.value("event", "") == "stream";
}

size_t count_events(hive::server& server, const std::string& name)
{
  size_t n = 0;
  for (const json& e : server.log().snapshot())
    n += e.value("event", "") == name;
  return n;
}

// An ICMP echo request from the machine (10.0.0.2) to 10.0.0.1 carrying
// `data`; hive answers it with the addresses swapped.
std::string echo_request(const std::string& data)
{
  return hive::test::ipv4(1, hive::test::icmp_echo(8, data));
}

std::string udp_datagram(const std::string& data)
{
  return hive::test::ipv4(17, hive::test::udp(40000, 53, data));
}

class direct_tls : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The session writes to streams that hive has just ended.
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(keys.ok);
    setenv("SSL_CERT_FILE", keys.ca().c_str(), 1);
    start_hive(0);
    configure::option("TunnelMode", "direct_tls");
    configure::option("Hive", "hive.test");
    configure::option("HiveIP", "127.0.0.1");
    configure::option("HivePort", std::to_string(port));
    configure::option("TunnelIP", "10.0.0.2");
    configure::option("TunnelGateway", "10.0.0.1");
    // What TunnelDirectLoop does in direct mode, on a thread of the test's.
    loop = std::thread([] {
      varnik::capi::_tunnel_direct_start(&to_machine);
      varnik::env::loop();
    });
  }

  void TearDown() override
  {
    on_loop([] { uv_stop(varnik::env::mainevt->base()); });
    loop.join();
    hive.reset();
  }

  void start_hive(uint16_t on_port)
  {
    hive::server_config config;
    config.listen_port = on_port;
    config.dns_port = 0;
    config.server_name = "hive.test";
    config.cert_file = keys.cert();
    config.key_file = keys.key();
    hive = std::make_unique<hive::server>(config);
    hive->start();
    port = hive->tls_port();
  }

  void restart_hive()
  {
    hive->stop();
    hive.reset();
    start_hive(port);
  }

  // An echo through the session comes back as its reply, addresses swapped.
  void expect_echo(const std::string& data)
  {
    from_machine(echo_request(data));
    const std::optional<std::string> reply = next_output();
    ASSERT_TRUE(reply) << "no reply to the echo " << data;
    ASSERT_EQ(reply->size(), 28 + data.size());
    EXPECT_EQ(reply->substr(12, 4), hive::test::v4_b);
    EXPECT_EQ(reply->substr(16, 4), hive::test::v4_a);
    EXPECT_EQ((*reply)[20], 0) << "an echo reply";
    EXPECT_EQ(reply->substr(28), data);
  }

  test_tls::pki keys{"direct"};
  std::unique_ptr<hive::server> hive;
  uint16_t port = 0;
  std::thread loop;
};

TEST_F(direct_tls, first_records_come_back_as_packets_after_the_direct_head)
{
  on_loop([] { tunnel::direct_tls_start(); });
  ASSERT_TRUE(wait_connected(5s));

  const json stream = hive->log().wait_for(is_stream, 5s);
  ASSERT_FALSE(stream.is_null());
  EXPECT_EQ(stream["path"], "/api/tunnel/data");
  EXPECT_EQ(stream["sni"], "hive.test");
  EXPECT_EQ(stream["headers"]["Qz-Tunnel-IP"], "10.0.0.2");
  EXPECT_EQ(stream["headers"]["Qz-Tunnel-Gateway"], "10.0.0.1");

  // The first record hive sends is the first packet out: no reply head.
  expect_echo("first");
  // Each packet is a record of its own both ways, so back-to-back packets
  // keep their bounds.
  const std::string big(1400, 'x');
  from_machine(udp_datagram("one"));
  from_machine(udp_datagram(big));
  const std::optional<std::string> one = next_output();
  const std::optional<std::string> two = next_output();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->size(), 20u + 8u + 3u);
  EXPECT_EQ(one->substr(28), "one");
  EXPECT_EQ(hive::test::get16(*one, 20), 53u) << "ports swapped";
  EXPECT_EQ(two->substr(28), big);
}

TEST_F(direct_tls, input_before_the_first_start_is_dropped)
{
  from_machine(echo_request("early"));
  on_loop([] { tunnel::direct_tls_start(); });
  ASSERT_TRUE(wait_connected(5s));
  expect_echo("late");
  // Only the packet sent after the start reached hive.
  hive->stop();
  const json end =
      hive->log().wait_for([](const json& e) { return e.value("event", "") == "stream_end"; }, 5s);
  EXPECT_EQ(end["bytes_up"], echo_request("late").size());
}

TEST_F(direct_tls, two_starts_make_one_session)
{
  on_loop([] {
    tunnel::direct_tls_start();
    tunnel::direct_tls_start();
  });
  ASSERT_TRUE(wait_connected(5s));
  const auto [sessions, registered] = on_loop([] {
    const auto& all = tunnel::tunnel_system();
    return std::make_pair(
        all.size(), varnik::object_mgr::unique().query(all.front()->id()) == all.front().get());
  });
  EXPECT_EQ(sessions, 1u);
  EXPECT_TRUE(registered);
  expect_echo("once");
}

TEST_F(direct_tls, traffic_resumes_after_hive_restarts)
{
  on_loop([] { tunnel::direct_tls_start(); });
  ASSERT_TRUE(wait_connected(5s));
  expect_echo("before");

  restart_hive();
  // The end of the stream is seen at once; the new stream comes after the
  // recovery delay.
  ASSERT_FALSE(hive->log().wait_for(is_stream, 10s).is_null());
  ASSERT_TRUE(wait_connected(5s));
  expect_echo("after");
}

TEST_F(direct_tls, a_refusing_server_is_tried_again_until_it_accepts)
{
  hive->faults().refuse = true;
  on_loop([] { tunnel::direct_tls_start(); });
  const auto refused = [this] { return count_events(*hive, "refused"); };
  ASSERT_FALSE(hive->log()
                   .wait_for([](const json& e) { return e.value("event", "") == "refused"; }, 5s)
                   .is_null());
  for (int i = 0; i < 100 && refused() < 2; ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_GE(refused(), 2u) << "a second attempt follows the first";
  EXPECT_FALSE(session_connected());

  hive->faults().refuse = false;
  ASSERT_FALSE(hive->log().wait_for(is_stream, 10s).is_null());
  ASSERT_TRUE(wait_connected(5s));
  expect_echo("accepted");
}

// How the session was when direct_tls_stop came.
enum class at_stop { connected, recovery_waiting };

class direct_tls_stop : public direct_tls, public ::testing::WithParamInterface<at_stop> {};

TEST_P(direct_tls_stop, no_reconnection_follows)
{
  on_loop([] { tunnel::direct_tls_start(); });
  ASSERT_TRUE(wait_connected(5s));
  // hive logs the stream once it has read the head, which may be after the
  // session counts as connected.
  ASSERT_FALSE(hive->log().wait_for(is_stream, 5s).is_null());
  if (GetParam() == at_stop::recovery_waiting) {
    // hive goes away and comes back at once: the session has lost its
    // stream and waits for its 2,000 ms.
    restart_hive();
    for (int i = 0;
         i < 100 && !on_loop([] { return tunnel::tunnel_system().front()->recovery_waiting(); });
         ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(on_loop([] { return tunnel::tunnel_system().front()->recovery_waiting(); }));
  }
  const size_t streams_before = count_events(*hive, "stream");

  on_loop([] { tunnel::direct_tls_stop(); });
  EXPECT_FALSE(session_connected());
  // Past the recovery delay, hive has seen no new stream.
  EXPECT_TRUE(hive->log()
                  .wait_for(
                      [&, seen = size_t{0}](const json& e) mutable {
                        return is_stream(e) && ++seen > streams_before;
                      },
                      std::chrono::milliseconds(tunnel::v1::recovery_delay_ms + 1500))
                  .is_null());
  EXPECT_FALSE(session_connected());
  // Input is dropped while stopped; a later start works again.
  from_machine(echo_request("dropped"));
  on_loop([] { tunnel::direct_tls_start(); });
  ASSERT_TRUE(wait_connected(5s));
  expect_echo("again");
}

INSTANTIATE_TEST_SUITE_P(, direct_tls_stop,
                         ::testing::Values(at_stop::connected, at_stop::recovery_waiting),
                         [](const auto& info) {
                           return info.param == at_stop::connected ? "while_connected"
                                                                   : "while_recovery_waits";
                         });

}  // namespace
