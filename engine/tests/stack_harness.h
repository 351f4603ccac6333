// Test bench of the user-space stack, in the manner of lwIP's own unit
// tests: crafted IPv4 and IPv6 packets go in through the packet interface
// manager, the packets the stack sends are captured from its output, and the
// timers are driven by hand. No device and no loop are involved.
//
// The stack and the manager exist once per process, so every test takes its
// own destination addresses and ports, and measures what it creates as a
// difference. Listeners are the endpoints under test (tcp_ns_t, udp_ns_t),
// started by small stand-ins of the relays' listeners that record every
// accepted connection and received datagram.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "async/net/packet/tcp_ns.h"
#include "async/net/packet/udp_ns.h"

namespace stack_harness {

using bytes = std::vector<uint8_t>;

// An IP endpoint in the packet's byte form: 4 or 16 address bytes.
struct endpoint {
  bytes ip;
  uint16_t port = 0;
};
endpoint v4(const char* text, uint16_t port);
endpoint v6(const char* text, uint16_t port);

namespace tcp_flag {
inline constexpr uint8_t fin = 0x01, syn = 0x02, rst = 0x04, psh = 0x08, ack = 0x10;
}

// Crafted packets with valid checksums. A SYN carries an MSS option of 1,460.
bytes tcp_packet(const endpoint& from, const endpoint& to, uint32_t seq, uint32_t ack,
                 uint8_t flags, uint16_t window, const std::string& payload = {});
bytes udp_packet(const endpoint& from, const endpoint& to, const std::string& payload);
bytes icmp_echo(const endpoint& from, const endpoint& to);

// One packet the stack sent, taken apart.
struct parsed {
  int version = 0;
  uint8_t protocol = 0;
  endpoint from, to;
  uint8_t flags = 0;
  uint32_t seq = 0, ack = 0;
  uint16_t window = 0;
  uint16_t mss = 0;            // the MSS option, 0 when absent
  uint16_t ipv4_fragment = 0;  // flags and offset word of an IPv4 header
  std::string payload;
  size_t size = 0;  // the whole packet
  bool checksums_ok = false;
};
parsed parse(const bytes& packet);

// Brings the stack up once per process (with the recording listeners and no
// upload limit) and returns the manager.
void bring_up();
int input(const bytes& packet);
// Takes every packet the stack has sent since the last call.
std::vector<bytes> take_output();
// Runs the stack's TCP timers `n` times (250 ms of stack time each).
void run_tcp_timers(int n);

// The counters that must be back where they were once a test has closed
// everything: heap bytes and records of each kind, listeners left out.
struct counters {
  size_t heap = 0;
  std::vector<size_t> records;
  bool operator==(const counters&) const = default;
};
counters snapshot();
// How test failures show counters: the heap bytes, then the records of each kind.
void PrintTo(const counters& c, std::ostream* os);
// Counts the interfaces added to the stack.
size_t nic_count();

// A connection accepted by a recording TCP listener, with what its callbacks saw.
struct accepted {
  varnik::async::net::tunnel::tcp_ns_t* ep = nullptr;
  std::string received;
  std::vector<std::string> read_errors;
  std::vector<size_t> acknowledged;
};
// Connections accepted so far, oldest first (kept for the process).
std::vector<std::unique_ptr<accepted>>& connections();
size_t tcp_listeners_started();
size_t udp_listeners_started();

struct datagram {
  varnik::async::net::tunnel::udp_ns_t* ep = nullptr;
  std::string source, destination;  // "ip:port"
  std::string data;
  std::string error;
};
std::vector<datagram>& datagrams();

// The machine's side of one TCP connection through the stack.
class program {
public:
  program(endpoint self, endpoint peer) : self_(std::move(self)), peer_(std::move(peer)) {}

  // Sends SYN, answers the SYN-ACK; returns the SYN-ACK.
  parsed connect();
  void send(const std::string& data);
  void fin();
  void rst();
  // Takes the stack's segments of this connection from the output, keeps
  // their bytes in order and acknowledges them (with the given window).
  // Returns the segments seen.
  std::vector<parsed> receive(uint16_t window = 65535);
  const std::string& got() const { return got_; }

private:
  endpoint self_, peer_;
  uint32_t seq_ = 1000;
  uint32_t next_ = 0;  // what the stack sends next
  std::string got_;
};

// The fixture of every stack test: brings the stack up, and checks at the end
// that everything the test opened was closed and given back to the stack,
// once the stack's own TCP time (TIME_WAIT, retransmissions) has run out.
class fixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

private:
  counters before_;
};

}  // namespace stack_harness
