// One relayed TCP flow: the program's connection, ended in the user-space
// stack (the in-stack endpoint, inner), and the outside socket (outer) that
// carries its bytes either straight to the destination or through a TLS
// connection to the tunnel server, which opens with the TCP request head.
// The road is chosen once, at accept. Loop thread only.
//
// The flow record is owned by the registry; both sockets carry the flow's
// id, so each callback finds the flow again by querying the registry with
// its socket, and does nothing once the flow is gone. Each socket frees
// itself when its close completes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "async/net/socket.h"
#include "object.h"

namespace varnik::async::net::tunnel {

class tunnel_tcp_shared final : public object {
public:
  // A slow side holds at most this much of the other side's bytes (plus one
  // read) before the other side stops being read.
  static constexpr size_t high_water = tcp::default_high_water;
  // After the program's side has ended, the outside socket keeps sending
  // the program's queued bytes for at most this many ticks (100 ms each).
  static constexpr unsigned drain_ticks = 300;

  tunnel_tcp_shared(uint64_t id, tcp* inner, tcp* outer);
  ~tunnel_tcp_shared() override;

  // The flows that exist now (each until the registry lets it go).
  static size_t open_flows();

  // The stack tick (every 100 ms): lifts the download limit's pause when
  // the bucket holds tokens again, and bounds a drain.
  void on_call() override;

  // Ends the flow. When the program's side ended (`flush_outer`) and the
  // outside socket still holds the program's bytes, the outside socket is
  // closed only once they have left (or the drain time ran out).
  void close(bool flush_outer = false);

  // Null once closed.
  tcp* inner;
  tcp* outer;
  // The destination the program connected to: IP text and decimal port.
  std::string remote;
  std::string remote_port;

  // The callbacks' helpers (tunnel_tcp_shared.cpp).
  void decide(tcp* endpoint);
  void connected();
  void deliver_down(const void* data, size_t length);
  void upload_written(error e);
  void set_download_water(bool above);

private:
  // Reads from the outside socket while neither the limiter nor the
  // program's unread bytes hold them back.
  void update_download();
  // Closes the outside socket and leaves the registry (destroying the flow).
  void finish();

  // The road the decision took, kept for the flow's life.
  bool through_tunnel_ = false;
  bool connected_ = false;
  bool limit_paused_ = false;
  bool water_paused_ = false;
  bool draining_ = false;
  unsigned drain_left_ = 0;
};

// The set-up of one connection accepted by a listener (tcp_srv_t).
void _accept(tcp* endpoint);

// The flow that a socket (or endpoint) belongs to, or null.
tunnel_tcp_shared* find_tcp_flow(const object* socket);

}  // namespace varnik::async::net::tunnel
