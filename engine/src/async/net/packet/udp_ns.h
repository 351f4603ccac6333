// The in-stack UDP endpoint: the engine's datagram interface on the
// user-space stack. A listening endpoint receives the machine's datagrams
// to one destination port, for every destination address, each with its
// source and destination; replies carry a chosen source address and port,
// so that to the program they come from where it wrote to. Loop thread
// only. This header includes neither libuv nor lwIP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "async/net/socket.h"

struct udp_pcb;
struct udp_recv_custom_slot;

namespace varnik::async::net::tunnel {

class udp_ns_t : public net::udp {
public:
  explicit udp_ns_t(uint64_t id);
  ~udp_ns_t() override;
  udp_ns_t(const udp_ns_t&) = delete;
  udp_ns_t& operator=(const udp_ns_t&) = delete;

  // Once: makes the stack record (both families) and reports success, or
  // "out of memory" when the stack has no record to give.
  void open(const std::shared_ptr<event>& evt, completion_fn cb) override;
  // There is no default destination: does nothing and calls nothing.
  void connect(const addr& address, completion_fn cb) override;
  // Binds the address's port on every address of both families.
  void bind(const addr& address, completion_fn cb) override;
  void read(read_fn cb) override;
  // Without a destination: does nothing and calls nothing.
  void write(const void* data, size_t length, write_fn cb) override;
  // From the endpoint's own local address.
  void write(const addr& destination, const void* data, size_t length, write_fn cb) override;
  // One datagram to `destination` that carries `source` as its sender,
  // through the stack interface that owns the source address. A datagram
  // for which the stack has no buffer is dropped without a callback.
  void write(const addr& destination, const addr& source, const void* data, size_t length,
             write_fn cb) override;
  // Removes the record, calls the callback, then destroys the endpoint.
  void close(close_fn cb) override;

  virtual void destroy();

private:
  struct stack;
  friend struct stack;

  struct udp_pcb* pcb_ = nullptr;
  // The extended receive registration (port/udp_custom.h), made by the
  // first read; the record points at it until it is removed.
  std::unique_ptr<udp_recv_custom_slot> receiving_;

  completion_fn open_;
  completion_fn bind_;
  read_fn read_;
  write_fn write_;
  close_fn close_;
};

// A new endpoint with that object id and no stack record.
udp_ns_t* make_udp(uint64_t id);

}  // namespace varnik::async::net::tunnel
