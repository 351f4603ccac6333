// The packet interface manager: it feeds every IP packet that the machine
// sends into the tunnel to the user-space stack, making on the fly one stack
// interface per destination address and one listener per destination port
// (the stack takes a packet only when both exist), and passes every packet
// the stack produces to the one output function of the run mode. It also
// drives the stack's timers and the flows' periodic hook from one 100 ms
// tick. This header includes neither libuv nor lwIP.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "async/net/addr.h"
#include "async/net/packet/ack_merge.h"

namespace varnik::async::net::tunnel {

class nic_t;
class tcp_srv;
class udp_srv;

class nic_mgr {
public:
  using output_fn = std::function<void(const uint8_t* packet, int length)>;

  // The process's one manager, made on first use (from any thread).
  static nic_mgr& unique();

  virtual ~nic_mgr() = default;
  // Loop thread, once per process (later calls do nothing): brings the stack
  // up with its standing listeners, starts the tick and takes over the
  // relay-mode input of the loop's packet batches.
  virtual void init(output_fn output) = 0;
  // One packet from the machine: 0 when taken (or dropped by the upload
  // limit), 2001 when no interface takes it or the stack refused it, 2002
  // when it is IPv6 while IPv6 is off, or neither IPv4 nor IPv6.
  virtual int input(const uint8_t* packet, int length) = 0;
  // Hands one packet of the stack to the output function; returns the length.
  virtual int output(const uint8_t* packet, int length) = 0;
  // Retries the output of every connection whose last output ran out of memory.
  virtual void flush() = 0;
  // Brackets one input batch: the pure acknowledgements it makes the stack
  // send are merged per connection and leave when it ends (see ack_merge).
  virtual void batch(bool starting) = 0;
  // The interface that owns the address, or null.
  virtual nic_t* find_nic(const addr& address) = 0;
};

class nic_mgr_t final : public nic_mgr {
public:
  static constexpr int input_refused = 2001;
  static constexpr int input_not_ip = 2002;

  nic_mgr_t();
  ~nic_mgr_t() override;

  void init(output_fn output) override;
  int input(const uint8_t* packet, int length) override;
  int output(const uint8_t* packet, int length) override;
  void flush() override;
  void batch(bool starting) override;
  nic_t* find_nic(const addr& address) override;

  // Connections the stack closed first stay in TIME_WAIT for two maximum
  // segment lifetimes (two minutes), and the stack walks that list for
  // every SYN: at a thousand new flows a second it would hold a hundred
  // thousand records, and each new flow would cost a walk over them. The
  // only peer is the machine's own kernel over a point-to-point device,
  // which keeps no old segment for minutes; what the state still guards
  // against is a last acknowledgement lost at a full device queue, which
  // without the record the program's side learns of by a reset, after it
  // has closed. So only the newest records are kept, this many.
  static constexpr size_t time_wait_kept = 64;

  // One tick: the stack's due timers, the TIME_WAIT records beyond
  // time_wait_kept let go, then on_call of every registered object. Runs
  // every 100 ms from init on; tests call it by hand.
  static void tick();

  // The interface of the packet's destination address (made on first use),
  // with a listener on its TCP or UDP destination port; null for another
  // transport. The IP header of that version, and the transport header's
  // first 4 bytes, must lie within the packet.
  nic_t* make_nic(int version, const uint8_t* header);
  std::shared_ptr<nic_t> make_nic_ipv4(uint32_t address);
  std::shared_ptr<nic_t> make_nic_ipv6(const std::string& address);
  void make_tcp_server(uint16_t port);
  void make_udp_server(uint16_t port);

private:
  void send(const uint8_t* packet, int length);

  output_fn output_;
  ack_merge merge_;
  ack_merge::send_fn send_;
  std::unordered_map<uint32_t, std::shared_ptr<nic_t>> ipv4_nics_;
  // Keyed by the 16 address bytes as they stand in the packet.
  std::unordered_map<std::string, std::shared_ptr<nic_t>> ipv6_nics_;
  std::unordered_map<uint16_t, std::shared_ptr<tcp_srv>> tcp_servers_;
  std::unordered_map<uint16_t, std::shared_ptr<udp_srv>> udp_servers_;
  std::unique_ptr<nic_t> default_ipv6_;
  std::atomic<bool> initialised_{false};
};

}  // namespace varnik::async::net::tunnel
