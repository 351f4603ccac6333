// The socket interfaces that the host-network sockets (tcp_t, udp_t) and the
// in-stack endpoints of the user-space stack (tcp_ns_t, udp_ns_t) share, so
// that the relays treat both sides of a flow alike. This header includes
// neither libuv nor lwIP: glibc's <netinet/tcp.h>, which libuv pulls in, and
// lwIP's options both define TCP_MSS, so each implementation keeps its
// library to its own translation units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "async/net/addr.h"
#include "object.h"

namespace varnik::async {
class event;
}

namespace varnik::async::net {

// Sockets carry their owner's id. All operations and callbacks run on the
// engine loop thread; a callback may call any operation of its socket,
// `close` included.
class tcp : public object {
public:
  using completion_fn = std::function<void(tcp*, error)>;
  using read_fn = std::function<void(tcp*, const void* data, size_t length, error)>;
  using write_fn = std::function<void(tcp*, size_t count, error)>;
  using close_fn = std::function<void(tcp*)>;
  // Called with true once the bytes waiting to leave reach the high-water
  // mark, and with false once they have fallen to half of it again.
  using water_fn = std::function<void(tcp*, bool above)>;

  // The mark the relays use: a slow peer holds at most this much of the
  // other side's data (plus one read) before that side stops reading.
  static constexpr size_t default_high_water = size_t{4} << 20;

  // A new host-network socket (tcp_t, defined with it in tcp.cpp); the
  // creator holds it until its close has completed, then it frees itself.
  // `coalesce` delivers everything one network read decrypted in one
  // callback; without it each callback holds at most one TLS record.
  static tcp* make_tcp(uint64_t id, bool tls, bool coalesce);

  // Each operation that takes a completion callback acts once per socket.
  virtual void open(const std::shared_ptr<event>& evt, completion_fn cb) = 0;
  virtual void connect(const addr& address, completion_fn cb) = 0;
  virtual void connect_tls(const addr& address, completion_fn cb) = 0;
  virtual void connect_tls(const addr& address, const std::string& server_name,
                           completion_fn cb) = 0;
  // `cb` runs for each connection waiting to be accepted, and once with a
  // failure when the address is bad or cannot be bound or listened on.
  virtual void listen(const addr& address, completion_fn cb) = 0;
  virtual void accept(tcp* listener, completion_fn cb) = 0;
  // The first call starts reading; later calls only replace the callback.
  virtual void read(read_fn cb) = 0;
  // Copies the bytes before returning; they leave in write order.
  virtual void write(const void* data, size_t length, write_fn cb) = 0;
  // Sends what was queued before the connection (and handshake) completed.
  virtual void flush(write_fn cb) = 0;
  virtual void close(close_fn cb) = 0;
  virtual void read_resume() = 0;
  virtual void read_suspend() = 0;
  // Bytes accepted by `write` that the kernel (or the stack) has not taken yet.
  virtual size_t queued() const = 0;
  // Sets the high-water mark and its callback (0 turns it off).
  virtual void watermark(size_t high, water_fn cb) = 0;

  bool tls;
  addr local;
  addr remote;
  std::string server_name;

protected:
  tcp(uint64_t id, bool tls) : object(id, false), tls(tls), local(id), remote(id) {}
};

// One datagram of a batch for write_many: its bytes, and whether it left.
struct udp_datagram {
  const char* bytes = nullptr;
  size_t length = 0;
  bool sent = false;
};

// The datagram interface; every datagram carries its source and destination.
class udp : public object {
public:
  using completion_fn = std::function<void(udp*, error)>;
  // (socket, source, local address, data, length, result). On the host's
  // network a failure "no data" ends each burst and "empty packet" is a
  // datagram of zero bytes that still carries its source.
  using read_fn = std::function<void(udp*, const addr& source, const addr& local, const void* data,
                                     size_t length, error)>;
  using write_fn = std::function<void(udp*, size_t count, error)>;
  using close_fn = std::function<void(udp*)>;

  // A new host-network socket (udp_t, defined with it in udp.cpp); the
  // creator holds it until its close has completed, then it frees itself.
  static udp* make_udp(uint64_t id);

  // `open`, `connect` and `bind` act once per socket.
  virtual void open(const std::shared_ptr<event>& evt, completion_fn cb) = 0;
  // Sets the default destination; nothing happens on the network.
  virtual void connect(const addr& address, completion_fn cb) = 0;
  virtual void bind(const addr& address, completion_fn cb) = 0;
  // The first call starts receiving; later calls only replace the callback.
  virtual void read(read_fn cb) = 0;
  virtual void write(const void* data, size_t length, write_fn cb) = 0;
  virtual void write(const addr& destination, const void* data, size_t length, write_fn cb) = 0;
  virtual void write(const addr& destination, const addr& source, const void* data, size_t length,
                     write_fn cb) = 0;
  // Sends each datagram to the destination, in order, and marks each that
  // left; no callback runs. This form writes them one by one; a socket that
  // can hands several to the system at once.
  virtual void write_many(const addr& destination, udp_datagram* datagrams, size_t count);
  virtual void close(close_fn cb) = 0;

  addr local;

protected:
  explicit udp(uint64_t id) : object(id, false), local(id) {}
};

}  // namespace varnik::async::net
