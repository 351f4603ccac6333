// The direct packet session: in tunnel mode "direct_tls" the machine's IP
// packets travel whole, one per TLS record, over one connection to the tunnel
// server, and every record from the server goes to TunnelOutput as one
// packet. There is one session for the life of the process. Loop thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "object.h"

namespace varnik::async {
class timer;
}

namespace varnik::async::net {
class tcp;
}

namespace varnik::async::net::tunnel {

// Makes the session on first use and starts it; returns the previous value of
// the started mark. Posted to the loop by TunnelOn in direct mode.
int direct_tls_start();

// Stops the session if it was ever started. Posted to the loop by TunnelOff
// and TunnelClose in direct mode.
void direct_tls_stop();

// Sends one packet from the machine through the session; dropped before the
// first start.
void direct_tls_input(const uint8_t* packet, int length);

// The session. It is held by the registry under its own id and by
// tunnel_system; its socket and its recovery timer carry that id, so that
// their callbacks find it in the registry. After a failure it starts again
// 2,000 ms later, for as long as it has not been stopped.
class v1 : public object {
public:
  static constexpr uint64_t recovery_delay_ms = 2000;

  explicit v1(uint64_t id);

  // Opens a fresh connection; a connection still open and a recovery still
  // waiting are dropped first, so that only the newest attempt lives.
  void start();
  // Closes the connection and cancels a waiting recovery.
  void stop();
  // Sends one packet as one write (one TLS record) while connected;
  // otherwise the packet is dropped.
  void input(const uint8_t* packet, int length);

  // 1 from the moment the head is written until a failure or `stop`.
  bool connected() const { return connected_.load() != 0; }
  // Whether a new start waits for its 2,000 ms.
  bool recovery_waiting() const { return recovery_waiting_; }
  tcp* connection() const { return connection_; }

  // The socket callbacks; each acts only for the session's current socket.
  void on_connect(tcp* socket, bool ok);
  void on_packet(tcp* socket, const void* data, size_t length, bool ok);
  void on_failure_closed();
  void on_recovery_due();

private:
  void recover();
  // Hands the current connection to its close; nothing of it reaches the
  // session any more.
  void drop_connection();

  tcp* connection_ = nullptr;
  // Made at the first recovery and reused for the life of the session.
  timer* recovery_ = nullptr;
  std::atomic<uint8_t> connected_{0};
  // Between `start` and `stop`: failures lead to a recovery only then.
  bool running_ = false;
  bool recovery_waiting_ = false;
};

// The process's sessions: empty until the first direct_tls_start, then
// exactly one.
const std::vector<std::shared_ptr<v1>>& tunnel_system();

}  // namespace varnik::async::net::tunnel
