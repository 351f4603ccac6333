// The engine's UDP socket on the host's network. Sends are immediate and
// never queued: a datagram that cannot leave at once is dropped and reported.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <uv.h>

#include "async/event.h"
#include "async/net/addr.h"
#include "async/net/socket.h"
#include "object.h"

namespace varnik::async::net {

// One outgoing datagram: where it goes and its bytes. The send completes
// before the writer returns, so the bytes are the caller's own, not a copy.
struct udp_w_data_t {
  sockaddr_storage target{};
  // False when the destination is not a usable address and port.
  bool valid = false;
  const char* bytes = nullptr;
  size_t length = 0;
};

// The writer of one socket; it sends each datagram at once.
class udp_w_t : public object {
public:
  using done_fn = void (*)(udp_w_t* writer, int count, const error& e);

  udp_w_t(uint64_t id, uv_udp_t* handle) : object(id, false), handle_(handle) {}

  // Sends the datagram and calls `done` before returning.
  void write(const udp_w_data_t& datagram, done_fn done);
  uv_udp_t* handle() const { return handle_; }

private:
  uv_udp_t* handle_;
  done_fn done_ = nullptr;
};

class udp_t final : public udp {
public:
  explicit udp_t(uint64_t id);

  void open(const std::shared_ptr<event>& evt, completion_fn cb) override;
  void connect(const addr& address, completion_fn cb) override;
  void bind(const addr& address, completion_fn cb) override;
  void read(read_fn cb) override;
  void write(const void* data, size_t length, write_fn cb) override;
  void write(const addr& destination, const void* data, size_t length, write_fn cb) override;
  void write(const addr& destination, const addr& source, const void* data, size_t length,
             write_fn cb) override;
  // One sendmmsg for up to 64 datagrams.
  void write_many(const addr& destination, udp_datagram* datagrams, size_t count) override;
  void close(close_fn cb) override;

  virtual void destroy();

private:
  static void on_recv_s(uv_udp_t* handle, ssize_t n, const uv_buf_t* buf, const sockaddr* source,
                        unsigned flags);
  static void on_close_s(uv_handle_t* handle);
  static void on_write_s(udp_w_t* writer, int count, const error& e);

  // A socket that sends before its owner binds it is an outbound one: it
  // is made bound to the outbound device, and follows the device when the
  // name changes later (a long-lived socket outlives tunnel-on and off).
  void follow_outbound_device(int family);
  void update();
  void on_recv(ssize_t n, const uv_buf_t* buf, const sockaddr* source);
  // Returns the read buffer of the batch being delivered, if any.
  void release_batch();
  void on_closed();
  // The socket address of `destination`, parsed again only when it differs
  // from the last one (a socket mostly writes to one peer).
  bool target_of(const addr& destination, sockaddr_storage& target);
  // The sender as an addr; the last sender's is reused while it repeats.
  const addr& source_of(const sockaddr* source);

  uv_handle_t* handle_;
  uv_udp_t udp_{};
  bool opened_ = false;
  bool connected_ = false;
  bool bound_by_owner_ = false;
  // The outbound_generation the socket follows; none at first.
  uint32_t device_generation_ = UINT32_MAX;
  addr remote_;
  // The local address is read back after a send until it holds the port
  // the kernel chose; it changes no more unless the socket is remade.
  bool local_known_ = false;
  // The last destination and sender, with their other form.
  addr last_destination_;
  sockaddr_storage last_target_{};
  bool last_target_valid_ = false;
  sockaddr_storage last_source_{};
  addr last_source_addr_;
  std::shared_ptr<udp_w_t> writer_;
  // The read buffer whose datagrams are being delivered one by one, until
  // libuv's last call of the batch returns it.
  char* batch_ = nullptr;
  completion_fn open_;
  completion_fn bind_;
  completion_fn connect_;
  read_fn read_;
  write_fn write_;
  close_fn close_;
};

}  // namespace varnik::async::net
