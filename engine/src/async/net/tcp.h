// The engine's TCP socket on the host's network, plain or TLS. TLS runs over
// a BIO of the engine's own, so that every byte moves on the engine loop
// through the socket's own queues and writer. A client handshake's steps
// run on the handshake pool's threads (handshake_pool.h), one step at a
// time per socket; the loop only moves their bytes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <uv.h>

#include "async/event.h"
#include "async/fifo.h"
#include "async/net/addr.h"
#include "async/net/socket.h"
#include "async/net/tls_layer.h"
#include "object.h"

namespace varnik::async::net {

// libuv read buffers, shared with the UDP socket: `malloc`ed at the size
// libuv suggests, freed by the read handler after the read callback.
void imp_uv_buf_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
void imp_uv_buf_free(const uv_buf_t* buf);

// The socket address of an address value: IPv6 when its family is 6, else
// IPv4, from its ip text and decimal port text. False when either is bad.
bool sockaddr_of(const addr& address, sockaddr_storage& out);
// The address value of a socket address: ip text of its own family and the
// port as decimal text, with the given id.
addr addr_of(const sockaddr* address, uint64_t id);

// While the host's tunnel is on, its half default routes lead into the
// tunnel device, and so would every socket the engine opens on the host's
// network: a direct flow's packets would come back into the engine for ever.
// The tunnel-on path therefore names the physical default interface here,
// and every outbound socket made from then on (a TCP connect, a UDP socket
// that sends before it is bound) is bound to that interface; tunnel-off
// clears the name. Listeners and bound sockets are left alone. Any thread:
// the host's control thread sets the name, the loop thread reads it.
void set_outbound_device(const std::string& name);
std::string outbound_device();
// Changes with every set_outbound_device, so that a socket that outlives a
// tunnel-on or tunnel-off can tell that its binding is out of date.
uint32_t outbound_generation();
// Binds an existing socket of `family` to the device named now, or unbinds
// it while none is named; a failure is logged and the socket stays as it is.
void rebind_outbound_socket(int fd, int family);
// A new socket of `family` and `type` (SOCK_STREAM, SOCK_DGRAM) bound to the
// outbound device, for libuv to adopt; -1 while no device is named, or when
// no socket can be made (libuv then makes its own, unbound). A socket that
// cannot be bound is logged once and returned unbound: the flow goes on.
int make_outbound_socket(int family, int type);

// For a handle that has no socket yet: one made by make_outbound_socket and
// handed to `adopt` (uv_tcp_open, uv_udp_open), so that libuv uses it in the
// place of one of its own. Nothing happens while no device is named.
template <class handle_t>
void adopt_outbound_socket(handle_t* handle, int family, int type,
                           int (*adopt)(handle_t*, uv_os_sock_t))
{
  uv_os_fd_t existing;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(handle), &existing) != UV_EBADF)
    return;
  const int fd = make_outbound_socket(family, type);
  if (fd >= 0 && adopt(handle, fd) != 0)
    ::close(fd);
}

// The writer of one socket: holds the bytes handed to the kernel in order,
// tries an immediate write first and falls back to an asynchronous one for
// what is left. It belongs to its socket and lives as long as it.
class tcp_w_t : public object {
public:
  using done_fn = void (*)(tcp_w_t* writer, int count, const error& e);

  // How a call of input_complete left the buffers.
  enum class progress {
    written,  // the kernel took them all at once
    waiting,  // the rest goes asynchronously; the done function tells
    failed,   // a write could not start (see failure)
  };

  tcp_w_t(uint64_t id, uv_stream_t* stream, uv_handle_t* handle, done_fn done);

  // Takes the bytes as one more buffer at the end.
  void input(std::string bytes);
  // While idle with nothing queued: hands the caller's bytes to the kernel
  // as far as it takes them now, without copying; how many it took.
  size_t write_now(const char* data, size_t length);
  // Writes the buffers. What does not go at once is written asynchronously,
  // and the done function runs when that has finished or failed; it never
  // runs from inside this call.
  progress input_complete();

  bool writing() const { return writing_; }
  // Bytes handed in that the kernel has not taken yet.
  size_t pending() const { return pending_; }
  // Bytes handed in since the writer was made, as the done function counts.
  int total() const { return static_cast<int>(queued_total_); }
  const error& failure() const { return failure_; }
  uv_handle_t* handle() const { return handle_; }

private:
  static void on_write(uv_write_t* request, int status);
  void submit_front();

  // Made for the first write that the kernel does not take at once and kept
  // from then on: a writer whose bytes always went at once, as an idle
  // flow's do, holds none.
  std::unique_ptr<uv_write_t> request_;
  uint64_t current_length_ = 0;
  uint64_t queued_total_ = 0;
  // The buffers waiting, oldest first, and how much of the oldest the
  // kernel has taken already.
  fifo<std::string> strings_;
  size_t front_sent_ = 0;
  // The buffer of the asynchronous write under way: out of the queue, so
  // that nothing the queue does moves the bytes the kernel is reading.
  std::string in_flight_;
  bool writing_ = false;
  uv_stream_t* stream_;
  uv_handle_t* handle_;
  done_fn done_;
  size_t pending_ = 0;
  error failure_ = error::ok();
};

// Where a socket is in its life. Each event is handled by what its state
// allows; the state only moves forward.
enum class tcp_state : uint8_t {
  made,         // no handle yet: only open and close act
  ready,        // a handle, but neither a connection nor a listener
  connecting,   // the connect is under way
  handshaking,  // connected; the TLS handshake is under way
  open,         // connected (TLS: the handshake is done): bytes move
  listening,    // bound and listening; every new connection is reported
  failed,       // a connect, handshake, accept or listen failed and was
                // (or is about to be) reported; only close is left
  closing,      // the handle is closing; the socket frees itself after it
};

// The engine's TCP socket on the host's network: a plain libuv stream, with
// a TLS layer over it for TLS connections. Every callback runs from the
// loop (a libuv callback or the end of a loop turn), never from inside the
// call that caused it: a failure found during `open`, `connect`, `listen`
// or `accept`, and a write that the kernel took at once, are reported at
// the end of the turn. Only a socket that was never opened has no loop to
// report on: a call on it is the caller's mistake, answered at once.
//
// A coalescing TLS socket gathers what its owner writes in one loop turn,
// once the handshake is done, and encrypts it at the turn's end: records of
// up to 16 KiB, sent in one system call.
class tcp_t final : public tcp, private turn_end {
public:
  tcp_t(uint64_t id, bool tls, bool coalesce);

  void open(const std::shared_ptr<event>& evt, completion_fn cb) override;
  void connect(const addr& address, completion_fn cb) override;
  void connect_tls(const addr& address, completion_fn cb) override;
  void connect_tls(const addr& address, const std::string& server_name, completion_fn cb) override;
  void listen(const addr& address, completion_fn cb) override;
  void accept(tcp* listener, completion_fn cb) override;
  void read(read_fn cb) override;
  void write(const void* data, size_t length, write_fn cb) override;
  void flush(write_fn cb) override;
  void close(close_fn cb) override;
  void read_resume() override;
  void read_suspend() override;
  size_t queued() const override;
  void watermark(size_t high, water_fn cb) override;

  virtual void destroy();
  virtual error tls_client_init();
  virtual error tls_init();
  virtual error bio_init();
  virtual void tls_handshake();
  virtual bool tls_accept();
  virtual void bio_to_socket();
  virtual void update();
  // Whether the TLS handshake resumed an earlier session of this server.
  bool session_reused();
  // Sockets of the process made and not yet gone: a socket closed during a
  // handshake step goes only once the step is back.
  static size_t alive();
  tcp_state state() const { return state_; }

private:
  // Whether the network side is reading, and whether the owner paused it.
  enum class reading : uint8_t { stopped, running, suspended };
  // Work waiting for the end of the turn, as bits.
  enum due : uint8_t {
    due_reports = 1,   // completion reports, in `reports_`
    due_written = 2,   // the writer's report of a write taken at once
    due_delivery = 4,  // decrypted bytes wait for a read callback set since
  };
  struct report {
    completion_fn tcp_t::*slot;
    error result;
  };

  static void on_connect_s(uv_connect_t* request, int status);
  static void on_listen_s(uv_stream_t* server, int status);
  static void on_read_s(uv_stream_t* stream, ssize_t n, const uv_buf_t* buf);
  static void on_close_s(uv_handle_t* handle);
  static void on_write_s(tcp_w_t* writer, int count, const error& e);

  void connect_internal(const addr& address, completion_fn cb);
  void on_connected(int status);
  void on_data(ssize_t n, const uv_buf_t* buf);
  void on_written(int count, const error& e);
  void on_closed();
  void start_reading();
  void advance_handshake();
  void finish_step(tls_layer::step step);
  static void step_on_pool_s(void* self);
  static void on_step_s(void* self);
  void on_step();
  void fail_handshake();
  void end_setup();
  void write_to_tls(const char* data, size_t length);
  void write_plain(const char* data, size_t length);
  void write_to_network(std::string bytes);
  void hand_network_queue_to_writer();
  void encrypt_tls_queue();
  void deliver_tls();
  void call_read(const void* data, size_t length, error e);
  void check_water();
  // A completion report for the end of the turn (at once without a loop).
  void report_later(completion_fn tcp_t::*slot, error result);
  void make_due(due work);
  void on_turn_end() override;
  void send_gathered();

  uv_stream_t* stream_;
  uv_handle_t* handle_;
  uv_tcp_t tcp_{};
  // Only while a connect is under way.
  std::unique_ptr<uv_connect_t> connect_request_;
  fifo<std::string> network_queue_;
  fifo<std::string> tls_queue_;
  size_t network_queued_ = 0;
  size_t tls_queued_ = 0;
  // The loop of `open`, and this turn's writes while they wait for its end.
  event* evt_ = nullptr;
  std::shared_ptr<event> loop_;
  std::string gathered_;
  tcp_w_t writer_;
  tls_layer layer_;
  bool coalesce_;
  tcp_state state_ = tcp_state::made;
  reading reading_ = reading::stopped;
  uint8_t due_ = 0;
  std::vector<report> reports_;
  size_t high_water_ = 0;
  bool above_water_ = false;
  // A handshake step on the pool's thread owns the session (and its BIO)
  // until its result is back on the loop: meanwhile what the network
  // delivers waits in `arrived_`, and a socket closed and done with waits
  // for the result before it goes (`doomed_`). The step keeps the loop it
  // reports to.
  bool stepping_ = false;
  bool doomed_ = false;
  // Counted among its loop thread's TLS set-ups under way (tcp.cpp).
  bool in_setup_ = false;
  tls_layer::step step_result_ = tls_layer::step::more;
  std::string arrived_;
  std::shared_ptr<event> step_loop_;
  completion_fn open_;
  completion_fn connect_;
  completion_fn connect_tls_;
  completion_fn listen_;
  completion_fn accept_;
  read_fn read_;
  write_fn write_;
  close_fn close_;
  water_fn water_;
};

}  // namespace varnik::async::net
