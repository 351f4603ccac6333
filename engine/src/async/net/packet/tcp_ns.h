// The in-stack TCP endpoint: the engine's TCP socket interface on the
// user-space stack's raw callback interface. A listening endpoint accepts
// the machine's connections to one destination port, for every destination
// address; an accepted endpoint stands for one connection of a program and
// is the program's side of a TCP flow. Loop thread only. This header
// includes neither libuv nor lwIP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "async/fifo.h"
#include "async/net/socket.h"

struct tcp_pcb;

namespace varnik::async::net::tunnel {

class tcp_ns_t : public net::tcp {
public:
  // The send buffer and receive window of every connection.
  static constexpr size_t stack_window = 11680;
  // A closed endpoint keeps handing its queued bytes to the stack; it gives
  // up (and resets the connection) after this many seconds without an
  // acknowledgement from the program.
  static constexpr unsigned close_linger_s = 30;
  // A connection on which the program has sent nothing for keepalive_idle_s
  // seconds is probed every keepalive_interval_s seconds; a reset in answer,
  // or keepalive_probes probes without any, ends it as a stack error. The
  // program's FIN or reset may have been lost on the way in (a full device
  // queue drops them), and nothing else would ever end such a connection.
  static constexpr unsigned keepalive_idle_s = 120;
  static constexpr unsigned keepalive_interval_s = 15;
  static constexpr unsigned keepalive_probes = 4;

  explicit tcp_ns_t(uint64_t id);
  ~tcp_ns_t() override;
  tcp_ns_t(const tcp_ns_t&) = delete;
  tcp_ns_t& operator=(const tcp_ns_t&) = delete;

  // Makes the stack record; the callback is only kept, for a fatal error
  // that arrives before a read callback is stored.
  void open(const std::shared_ptr<event>& evt, completion_fn cb) override;
  // The endpoint cannot connect out: these do nothing and call nothing.
  void connect(const addr& address, completion_fn cb) override;
  void connect_tls(const addr& address, completion_fn cb) override;
  void connect_tls(const addr& address, const std::string& server_name, completion_fn cb) override;
  // Once: listens on the address's port on every address of both families;
  // the callback then gets each accepted endpoint.
  void listen(const addr& address, completion_fn cb) override;
  // Calls the callback at once with this endpoint and success.
  void accept(tcp* listener, completion_fn cb) override;
  // Stores the read callback; the stack delivers from the accept on.
  void read(read_fn cb) override;
  // Queues the bytes towards the program and hands the stack what it can
  // take; the write callback gets every acknowledgement's byte count.
  void write(const void* data, size_t length, write_fn cb) override;
  void flush(write_fn cb) override;
  // Closes the connection gracefully and calls the callback, then the
  // endpoint destroys itself. Bytes still queued are not dropped: the
  // endpoint lives on unseen until the stack has taken them (or the program
  // stopped acknowledging for close_linger_s), then sends its FIN.
  void close(close_fn cb) override;
  // While suspended, received bytes are still delivered but the receive
  // window is not reopened for them, so the program stops sending after at
  // most one window more.
  void read_resume() override;
  void read_suspend() override;
  // Bytes accepted by `write` that the stack has not taken yet.
  size_t queued() const override;
  void watermark(size_t high, water_fn cb) override;

  // Deletes the endpoint; inside a stack callback of its own, once that
  // callback has returned.
  virtual void destroy();

private:
  // The stack callbacks (tcp_ns.cpp), which see the endpoint's insides.
  struct stack;
  friend struct stack;

  int flush_queue();
  void check_water();
  void reopen_window();
  void finish_close();

  struct tcp_pcb* pcb_ = nullptr;
  // Bytes not yet taken by the stack, oldest first; the oldest string's
  // first `front_taken_` bytes have been taken already.
  fifo<std::string> pending_;
  size_t front_taken_ = 0;
  size_t pending_bytes_ = 0;

  completion_fn open_;
  completion_fn listen_;
  read_fn read_;
  write_fn write_;
  water_fn water_;
  size_t high_water_ = 0;
  bool above_water_ = false;

  // listen has acted (its callback may be empty).
  bool listening_ = false;
  bool read_suspended_ = false;
  // Bytes delivered while suspended, for which the window stays closed.
  size_t unopened_window_ = 0;
  // Set by close while queued bytes remain: the owner has let go.
  bool lingering_ = false;
  unsigned linger_polls_ = 0;
  // Stack callbacks of this endpoint that are running, and whether destroy
  // was asked for meanwhile.
  int in_callback_ = 0;
  bool destroy_pending_ = false;
};

// A new endpoint with that object id and no stack record.
tcp_ns_t* make_tcp(uint64_t id);

}  // namespace varnik::async::net::tunnel
