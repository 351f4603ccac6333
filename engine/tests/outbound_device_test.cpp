// The outbound device: while one is named, the engine's outbound TCP and UDP
// sockets are bound to it (the kernel tells with SO_BINDTODEVICE); while
// none is, they are libuv's own, unbound; a name the kernel does not know is
// logged and the socket still connects or sends, unbound. Real sockets on
// loopback (binding needs root, as the tests run in CI).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/net/tcp.h"
#include "async/net/udp.h"
#include "guarded_loop.h"

namespace {

using varnik::error;
using varnik::async::net::addr;
using varnik::async::net::tcp;
using varnik::async::net::udp;
namespace net = varnik::async::net;

// The device that the process's socket of `type` on the local port `port`
// is bound to: "" when it is bound to none, "(no socket)" when there is no
// such socket.
std::string device_of_socket(int type, const std::string& port)
{
  for (int fd = 0; fd < 1024; ++fd) {
    int found_type = 0;
    socklen_t length = sizeof found_type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &found_type, &length) != 0 || found_type != type)
      continue;
    sockaddr_in local{};
    length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || std::to_string(ntohs(local.sin_port)) != port)
      continue;
    char name[IFNAMSIZ] = {};
    length = sizeof name;
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0)
      return "(unreadable)";
    return std::string(name, strnlen(name, length));
  }
  return "(no socket)";
}

// A plain socket of `type` on 127.0.0.1 and a free port: a TCP listener
// whose backlog takes the connection, or a datagram socket that receives.
struct loopback_peer {
  explicit loopback_peer(int type) : fd(socket(AF_INET, type, 0))
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (type == SOCK_STREAM)
      ::listen(fd, 4);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = std::to_string(ntohs(a.sin_port));
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~loopback_peer() { ::close(fd); }

  std::string receive() const
  {
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n < 0 ? "(nothing)" : std::string(buffer, static_cast<size_t>(n));
  }

  int fd;
  std::string port;
};

struct outbound_case {
  const char* name;
  // What the tunnel-on path names ("" as when the tunnel is off).
  const char* device;
  // What the socket is bound to.
  const char* bound;
  // Whether binding fails and is logged.
  bool logged;
};

class outbound_fixture : protected guarded_loop {
protected:
  // An open socket writes "ping" to the peer; `sent` runs in the write's
  // callback. The loop runs until the socket is closed.
  void send_ping(udp* socket, const loopback_peer& peer, std::function<void(udp*)> sent)
  {
    socket->write(addr("127.0.0.1", peer.port), "ping", 4, [sent](udp* self, size_t, error e) {
      EXPECT_TRUE(e.is_ok()) << e.text();
      sent(self);
    });
    EXPECT_EQ(peer.receive(), "ping");
    socket->close([this](udp*) { stop(); });
    run();
  }
};

class outbound_device : public outbound_fixture, public ::testing::TestWithParam<outbound_case> {
protected:
  void SetUp() override
  {
    net::set_outbound_device(GetParam().device);
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override
  {
    const std::string log = ::testing::internal::GetCapturedStderr();
    net::set_outbound_device("");
    const std::string failure = "socket bind to device " + std::string(GetParam().device);
    const size_t first = log.find(failure);
    if (GetParam().logged) {
      ASSERT_NE(first, std::string::npos) << log;
      EXPECT_EQ(log.find(failure, first + 1), std::string::npos) << "logged more than once:\n"
                                                                 << log;
    } else {
      EXPECT_EQ(first, std::string::npos) << log;
    }
  }
};

TEST_P(outbound_device, binds_a_tcp_connect)
{
  const loopback_peer listener(SOCK_STREAM);
  std::string bound = "(not connected)";
  tcp* client = tcp::make_tcp(1, false, true);
  client->open(evt_, [](tcp*, error) {});
  client->connect(addr("127.0.0.1", listener.port), [&](tcp* self, error e) {
    EXPECT_TRUE(e.is_ok()) << e.text();
    bound = device_of_socket(SOCK_STREAM, self->local.port);
    self->close([this](tcp*) { stop(); });
  });
  run();
  EXPECT_EQ(bound, GetParam().bound);
}

TEST_P(outbound_device, binds_a_udp_socket_that_sends_first)
{
  const loopback_peer peer(SOCK_DGRAM);
  std::string bound = "(not sent)";
  udp* socket = udp::make_udp(1);
  socket->open(evt_, [](udp*, error) {});
  send_ping(socket, peer,
            [&](udp* self) { bound = device_of_socket(SOCK_DGRAM, self->local.port); });
  EXPECT_EQ(bound, GetParam().bound);
}

INSTANTIATE_TEST_SUITE_P(cases, outbound_device,
                         ::testing::Values(outbound_case{"named", "lo", "lo", false},
                                           outbound_case{"none", "", "", false},
                                           outbound_case{"unknown", "nosuch0", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sockets that are not new when a name is set or cleared.
class outbound_later : public outbound_fixture, public ::testing::Test {
protected:
  void TearDown() override { net::set_outbound_device(""); }
};

// A socket bound by its owner (a listener, say) is never bound to the
// device, even while one is named.
TEST_F(outbound_later, leaves_a_udp_socket_bound_by_its_owner_alone)
{
  net::set_outbound_device("lo");
  const loopback_peer peer(SOCK_DGRAM);
  std::string bound = "(not sent)";
  udp* socket = udp::make_udp(1);
  socket->open(evt_, [](udp*, error) {});
  socket->bind(addr("127.0.0.1", "0"), [](udp*, error) {});
  send_ping(socket, peer,
            [&](udp* self) { bound = device_of_socket(SOCK_DGRAM, self->local.port); });
  EXPECT_EQ(bound, "");
}

// A socket that lives through tunnel-on and tunnel-off (the DNS path's
// socket to the server, say) follows the name at its next send, so that it
// is not left on an interface the host no longer uses.
TEST_F(outbound_later, a_udp_socket_follows_the_name_at_its_next_send)
{
  const loopback_peer peer(SOCK_DGRAM);
  udp* socket = udp::make_udp(1);
  socket->open(evt_, [](udp*, error) {});
  const std::vector<std::string> names{"", "lo", ""};
  std::vector<std::string> bound;
  for (const std::string& name : names) {
    net::set_outbound_device(name);
    socket->write(addr("127.0.0.1", peer.port), "ping", 4, [&](udp* self, size_t, error e) {
      EXPECT_TRUE(e.is_ok()) << e.text();
      bound.push_back(device_of_socket(SOCK_DGRAM, self->local.port));
    });
    EXPECT_EQ(peer.receive(), "ping");
  }
  socket->close([this](udp*) { stop(); });
  run();
  EXPECT_EQ(bound, names);
}

}  // namespace
