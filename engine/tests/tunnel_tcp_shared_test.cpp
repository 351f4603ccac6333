// The TCP flow relay on the user-space stack: crafted connections of a
// program go in through the packet interface manager, the relay carries them
// over real loopback sockets, straight to a destination or over TLS to a
// tunnel server, and the test watches both ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <uv.h>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/heads.h"
#include "async/net/limits.h"
#include "async/net/tunnel/tcp_srv.h"
#include "async/net/tunnel/tunnel_tcp_shared.h"
#include "env/env.h"
#include "open_files.h"
#include "stack_harness.h"
#include "tls_peer.h"

namespace {

namespace configure = varnik::async::net::configure;
namespace tunnel = varnik::async::net::tunnel;
using namespace stack_harness;
using clock_type = std::chrono::steady_clock;

// A pattern whose every 4-byte word differs, so lost or reordered bytes show.
std::string pattern(size_t n)
{
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

// A listening socket on one loopback address with a kernel-chosen port.
int listen_on(const char* ip, uint16_t& port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 8);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// A destination on the host's loopback that serves one connection on a
// thread of its own with `talk`; bounded by the sockets' time-outs.
class target {
public:
  using talk_fn = std::function<void(int fd)>;

  explicit target(talk_fn talk, const char* ip = "127.0.0.1")
  {
    listener_ = listen_on(ip, port);
    thread_ = std::thread([this, talk = std::move(talk)] {
      const int fd = test_tls::accept_bounded(listener_);
      if (fd >= 0) {
        talk(fd);
        ::close(fd);
      }
    });
  }
  ~target()
  {
    join();
    ::close(listener_);
  }
  void join()
  {
    if (thread_.joinable())
      thread_.join();
  }

  uint16_t port = 0;

private:
  int listener_ = -1;
  std::thread thread_;
};

bool has_flag(const std::vector<parsed>& segments, uint8_t flags)
{
  for (const parsed& s : segments) {
    if (s.flags & flags)
      return true;
  }
  return false;
}

class relay : public fixture {
protected:
  void SetUp() override
  {
    std::signal(SIGPIPE, SIG_IGN);
    fixture::SetUp();
    // The harness's recording listeners keep the ports it started; every
    // port seen from now on gets the relay's listener.
    tunnel::install_tcp_relay();
    configure::option("LinkdownLimit", "0");
    configure::force = 1;
  }
  void TearDown() override
  {
    // Let every socket's close complete before the stack's counters are read.
    pump([] { return false; }, 300);
    configure::force = 1;
    configure::option("LinkdownLimit", "0");
    fixture::TearDown();
  }

  // Runs the engine loop (and with it the stack tick) until `done` holds or
  // the time is up; `step` runs on every pass, for the program's side.
  bool pump(const std::function<bool()>& done, int limit_ms = 20000,
            const std::function<void()>& step = {})
  {
    const auto end = clock_type::now() + std::chrono::milliseconds(limit_ms);
    while (clock_type::now() < end) {
      uv_run(varnik::env::mainevt->base(), UV_RUN_NOWAIT);
      if (step)
        step();
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // The test PKI; the engine's TLS client trusts only its CA from now on.
  const test_tls::pki& keys()
  {
    if (!keys_) {
      keys_ = std::make_unique<test_tls::pki>("relay");
      EXPECT_TRUE(keys_->ok);
      setenv("SSL_CERT_FILE", keys_->ca().c_str(), 1);
    }
    return *keys_;
  }
  static void use_hive(uint16_t port)
  {
    configure::option("Hive", "hive.test");
    configure::option("HiveIP", "127.0.0.1");
    configure::option("HivePort", std::to_string(port));
  }

  std::unique_ptr<test_tls::pki> keys_;
};

// Whether the relay went straight to the destination or to the tunnel
// server, for each setting of ForceRouting and whether a DNS answer for a
// name of the domain rule named the destination.
TEST_F(relay, road_follows_force_routing_and_learnt_addresses)
{
  struct row {
    uint8_t force;
    bool learnt;
    const char* destination;
    bool through_tunnel;
  };
  const row rows[] = {
      {1, false, "127.0.0.21", true},
      {1, true, "127.0.0.22", true},
      {0, false, "127.0.0.23", false},
      {0, true, "127.0.0.24", true},
  };
  uint16_t hive_port = 0;
  const int hive = listen_on("127.0.0.1", hive_port);
  use_hive(hive_port);
  uint16_t program_port = 40000;
  for (const row& r : rows) {
    SCOPED_TRACE(r.destination);
    configure::force = r.force;
    // What a matching DNS answer would have taught.
    if (r.learnt)
      configure::_ipmap.insert(r.destination);
    uint16_t port = 0;
    const int destination = listen_on(r.destination, port);
    program p(v4("10.9.0.2", program_port++), v4(r.destination, port));
    p.connect();
    int road = -1;
    pollfd both[2] = {{destination, POLLIN, 0}, {hive, POLLIN, 0}};
    EXPECT_TRUE(pump([&] {
      if (::poll(both, 2, 0) <= 0)
        return false;
      road = both[1].revents & POLLIN ? 1 : 0;
      return true;
    }));
    EXPECT_EQ(road, r.through_tunnel ? 1 : 0);
    // Either accepted connection is closed at once; the flow then ends.
    for (const pollfd& f : both) {
      if (f.revents & POLLIN)
        ::close(::accept(f.fd, nullptr, nullptr));
    }
    EXPECT_TRUE(pump([&] { return has_flag(p.receive(), tcp_flag::fin | tcp_flag::rst); }));
    p.rst();
    ::close(destination);
  }
  ::close(hive);
}

// The program writes and closes its side before the tunnel is up: the
// server reads the TCP head first, then every byte, in order.
TEST_F(relay, head_then_early_bytes_reach_the_tunnel_server_in_order)
{
  const std::string sent = pattern(8000);
  configure::option("Hive", "hive.test");
  std::string head;
  ASSERT_TRUE(configure::build_tcp_key("127.0.0.31", "8080", head).is_ok());
  std::string got;
  std::atomic<bool> served{false};
  test_tls::server server(keys(), [&](test_tls::server& s) {
    char buffer[16384];
    int n;
    while (got.size() < head.size() + sent.size() && (n = s.read(buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<size_t>(n));
    served = true;
  });
  use_hive(server.port);
  program p(v4("10.9.0.2", 40101), v4("127.0.0.31", 8080));
  p.connect();
  for (size_t at = 0; at < sent.size(); at += 1000)
    p.send(sent.substr(at, 1000));
  p.fin();
  EXPECT_TRUE(pump([&] { return has_flag(p.receive(), tcp_flag::fin); }));
  // The relay still carries the bytes to the server after the program left.
  EXPECT_TRUE(pump([&] { return served.load(); }));
  server.join();
  EXPECT_EQ(server.sni, "hive.test");
  ASSERT_GE(got.size(), head.size());
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_TRUE(got.substr(head.size()) == sent)
      << got.size() - head.size() << " bytes after the head";
  p.rst();
}

// A direct flow carries both directions unchanged, and the program's bytes
// sent before the destination answered its connect come first.
TEST_F(relay, direct_flow_echoes_early_and_late_bytes_in_order)
{
  configure::force = 0;
  target echo([](int fd) {
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
      ::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
  });
  const std::string sent = pattern(60000);
  program p(v4("10.9.0.2", 40201), v4("127.0.0.1", echo.port));
  p.connect();
  p.send(sent.substr(0, 5000));
  size_t at = 5000;
  EXPECT_TRUE(pump([&] { return p.got().size() == sent.size(); }, 20000,
                   [&] {
                     p.receive();
                     // One window's worth at a time, as a program would.
                     if (at < sent.size() && at - p.got().size() < 8000) {
                       p.send(sent.substr(at, 4000));
                       at += 4000;
                     }
                   }));
  EXPECT_TRUE(p.got() == sent) << p.got().size() << " of " << sent.size();
  p.fin();
  EXPECT_TRUE(pump([&] { return has_flag(p.receive(), tcp_flag::fin); }));
}

// The tunnel server cannot be reached: the program's connection is closed.
TEST_F(relay, unreachable_tunnel_server_closes_the_programs_connection)
{
  uint16_t closed_port = 0;
  ::close(listen_on("127.0.0.1", closed_port));
  use_hive(closed_port);
  program p(v4("10.9.0.2", 40301), v4("127.0.0.41", 8443));
  p.connect();
  p.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(pump([&] { return has_flag(p.receive(), tcp_flag::fin | tcp_flag::rst); }));
  p.rst();
}

// A program that does not read stops the relay reading from the
// destination once the bytes waiting for it reach the high-water mark; once
// it reads again, every byte arrives.
TEST_F(relay, unread_download_stops_reading_and_resumes_intact)
{
  configure::force = 0;
  const size_t total = size_t{24} << 20;
  const std::string sent = pattern(total);
  std::atomic<size_t> handed{0};
  target source([&](int fd) {
    const int small = 64 << 10;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    for (size_t at = 0; at < total;) {
      const ssize_t n =
          ::send(fd, sent.data() + at, std::min<size_t>(65536, total - at), MSG_NOSIGNAL);
      if (n <= 0)
        return;
      at += static_cast<size_t>(n);
      handed = at;
    }
  });
  program p(v4("10.9.0.2", 40401), v4("127.0.0.1", source.port));
  p.connect();
  // Not reading: the stack's first window stays unacknowledged.
  size_t before = 0;
  pump(
      [&] {
        const size_t now = handed.load();
        const bool settled = now == before && now > 0;
        before = now;
        return settled && now > tunnel::tunnel_tcp_shared::high_water;
      },
      3000);
  pump([] { return false; }, 500);
  EXPECT_LT(handed.load(), total - (size_t{8} << 20))
      << "the relay kept reading for a program that did not read";
  bool ended = false;
  const auto read = [&] { ended |= has_flag(p.receive(), tcp_flag::fin); };
  EXPECT_TRUE(pump([&] { return p.got().size() == total; }, 60000, read));
  EXPECT_TRUE(p.got() == sent) << p.got().size() << " of " << total;
  // The source's end closes the program's connection after the last byte.
  EXPECT_TRUE(pump([&] { return ended; }, 20000, read));
  p.rst();
}

// The download limit pauses reading and the 100 ms tick resumes it: every
// byte arrives, and not faster than the limit allows (a generous bound).
TEST_F(relay, download_limit_pauses_and_the_tick_resumes)
{
  configure::force = 0;
  configure::option("LinkdownLimit", "1024");
  const size_t total = size_t{2} << 20;
  const std::string sent = pattern(total);
  target source([&](int fd) { ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL); });
  program p(v4("10.9.0.2", 40501), v4("127.0.0.1", source.port));
  const auto start = clock_type::now();
  p.connect();
  bool ended = false;
  const auto read = [&] { ended |= has_flag(p.receive(), tcp_flag::fin); };
  EXPECT_TRUE(pump([&] { return p.got().size() == total; }, 30000, read));
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  EXPECT_TRUE(p.got() == sent) << p.got().size() << " of " << total;
  // A quarter second of burst and one second of debt: at least 0.75 s.
  EXPECT_GT(seconds, 0.5);
  EXPECT_TRUE(pump([&] { return ended; }, 20000, read));
  p.rst();
}

// The program's end vanished without its FIN or reset reaching the stack
// (dropped at a full device queue, say): once the connection has been idle
// long enough, the stack's keepalive probes find it gone, answered with a
// reset or not at all, and the flow ends, closing the destination's
// connection too. The stack's timers are driven by hand past that time.
TEST_F(relay, a_program_gone_without_fin_or_reset_ends_its_flow)
{
  using tunnel::tcp_ns_t;
  // The stack's TCP timer periods (250 ms) in a second.
  constexpr int periods = 4;
  constexpr int first_probe = tcp_ns_t::keepalive_idle_s * periods;
  constexpr int give_up =
      (tcp_ns_t::keepalive_idle_s + tcp_ns_t::keepalive_probes * tcp_ns_t::keepalive_interval_s) *
      periods;
  struct row {
    const char* program_side;
    bool resets;
  };
  const row rows[] = {{"the machine answers the probe with a reset", true},
                      {"nothing answers the probes", false}};
  configure::force = 0;
  uint16_t program_port = 40601;
  for (const row& r : rows) {
    SCOPED_TRACE(r.program_side);
    std::atomic<bool> arrived{false};
    std::atomic<bool> ended{false};
    // Reads until the relay closes the connection (a few of its read
    // time-outs at most).
    target destination([&](int fd) {
      char buffer[256];
      for (int waits = 0; waits < 4;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          arrived = true;
        } else if (n == 0) {
          ended = true;
          return;
        } else {
          ++waits;
        }
      }
    });
    const size_t flows_before = tunnel::tunnel_tcp_shared::open_flows();
    const endpoint self = v4("10.9.0.2", program_port++);
    program p(self, v4("127.0.0.1", destination.port));
    p.connect();
    p.send("hello");
    ASSERT_TRUE(pump([&] {
      p.receive();
      return arrived.load();
    }));
    // The program says nothing more, and sees nothing the stack sends.
    run_tcp_timers(r.resets ? first_probe + 2 : give_up + 2);
    bool probed = false;
    for (const bytes& packet : take_output()) {
      const parsed s = parse(packet);
      probed |= s.protocol == 6 && s.to.port == self.port && !(s.flags & tcp_flag::rst);
    }
    EXPECT_TRUE(probed);
    if (r.resets)
      p.rst();
    EXPECT_TRUE(pump([&] { return ended.load(); }));
    EXPECT_TRUE(pump([&] { return tunnel::tunnel_tcp_shared::open_flows() == flows_before; }));
    destination.join();
  }
}

// Past the bound on open flows the stack's next connection is closed as
// soon as it is handed over; the flows already open are left alone.
TEST_F(relay, a_connection_past_the_flow_bound_is_closed_at_once)
{
  constexpr size_t bound = varnik::async::net::limits::max_tcp_flows;
  const rlim_t need = bound + 512;
  if (!test_files::allow_open_files(need))
    GTEST_SKIP() << "needs " << need << " open files";
  configure::force = 0;
  // A destination that never accepts: the flows wait on their connects.
  uint16_t port = 0;
  const int destination = listen_on("127.0.0.41", port);
  const size_t older = tunnel::tunnel_tcp_shared::open_flows();
  std::vector<program> programs;
  programs.reserve(bound + 1);
  for (uint32_t i = 0; tunnel::tunnel_tcp_shared::open_flows() < bound; ++i) {
    const std::string source = "10.9.2." + std::to_string(1 + i / 50000);
    programs.emplace_back(v4(source.c_str(), static_cast<uint16_t>(10000 + i % 50000)),
                          v4("127.0.0.41", port));
    programs.back().connect();
  }
  EXPECT_EQ(tunnel::tunnel_tcp_shared::open_flows(), bound);
  EXPECT_FALSE(has_flag(programs.front().receive(), tcp_flag::fin | tcp_flag::rst));

  program past(v4("10.9.3.1", 10000), v4("127.0.0.41", port));
  past.connect();
  EXPECT_TRUE(has_flag(past.receive(), tcp_flag::fin | tcp_flag::rst));
  EXPECT_EQ(tunnel::tunnel_tcp_shared::open_flows(), bound);
  EXPECT_FALSE(has_flag(programs.back().receive(), tcp_flag::fin | tcp_flag::rst));

  past.rst();
  for (program& p : programs)
    p.rst();
  EXPECT_TRUE(pump([&] { return tunnel::tunnel_tcp_shared::open_flows() == older; }));
  ::close(destination);
}

}  // namespace
