/*
 * Carries datagrams between callers' callbacks and one libuv UDP handle per socket. open has to
 * come first: without it bind and write report an error, and read does not start receiving. A send
 * turns the text address into a socket address, moves a socket that its owner did not bind onto
 * the current outbound device, and reports the result before it returns; write_many does this for
 * a batch, but marks the datagrams that left instead of calling back. Received data goes from
 * on_recv_s through on_recv to the reader. Closing ends in on_closed, which deletes the object.
 */
#include "async/net/udp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "async/net/tcp.h"
#include "log.h"

namespace varnik::async::net {

namespace {
error fail(const char* what, int status)
{
  return error::fail(std::string(what) + uv_err_name(status));
}

// The object ids are left out, so addresses made under different ids still match.
bool same_address(const addr& a, const addr& b)
{
  return a.family == b.family && a.port == b.port && a.ip == b.ip;
}

// Whether two senders are the same address and port, as far as addr_of
// reads them; false for families it does not read.
bool same_sender(const sockaddr* a, const sockaddr_storage& b)
{
  if (a->sa_family != b.ss_family)
    return false;
  if (a->sa_family == AF_INET) {
    const auto* x = reinterpret_cast<const sockaddr_in*>(a);
    const auto* y = reinterpret_cast<const sockaddr_in*>(&b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6) {
    const auto* x = reinterpret_cast<const sockaddr_in6*>(a);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b);
    return x->sin6_port == y->sin6_port &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
  }
  return false;
}

// Every family but AF_INET6 counts as IPv4 here, which is why source_of checks the family before
// it copies this many bytes.
size_t sockaddr_size(const sockaddr* a)
{
  return a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}
}  // namespace

// The caller gets a bare pointer and gives it up with close; the object then deletes itself.
udp* udp::make_udp(uint64_t id)
{
  return new udp_t(id);
}

// Each callback holds a pointer into the caller's array, so this loop relies on write reporting
// while that array still exists.
void udp::write_many(const addr& destination, udp_datagram* datagrams, size_t count)
{
  for (size_t i = 0; i < count; ++i)
    write(destination, datagrams[i].bytes, datagrams[i].length,
          [sent = &datagrams[i].sent](udp*, size_t, error e) { *sent = e.is_ok(); });
}

// The count passed to `done` is the datagram's length even when the send failed, so only the error
// tells whether it left.
void udp_w_t::write(const udp_w_data_t& datagram, done_fn done)
{
  done_ = done;
  const int length = static_cast<int>(datagram.length);
  if (!datagram.valid) {
    done_(this, length, fail("", UV_EINVAL));
    return;
  }
  // libuv only reads the bytes.
  uv_buf_t buf = uv_buf_init(const_cast<char*>(datagram.bytes), static_cast<unsigned int>(length));
  const int sent =
      uv_udp_try_send(handle_, &buf, 1, reinterpret_cast<const sockaddr*>(&datagram.target));
  // Zero is a success too: it is what an empty datagram returns.
  done_(this, length, sent >= 0 ? error::ok() : fail("", sent));
}

udp_t::udp_t(uint64_t id)
    : udp(id),
      handle_(reinterpret_cast<uv_handle_t*>(&udp_)),
      remote_(id),
      writer_(std::make_shared<udp_w_t>(id, &udp_))
{
  // The static callbacks get back to the object through this pointer, and the writer keeps the
  // address of `udp_`, so the object must stay at one place in memory.
  udp_.data = this;
}

void udp_t::open(const std::shared_ptr<event>& evt, completion_fn cb)
{
  if (open_)
    return;
  open_ = std::move(cb);
  // With recvmmsg libuv takes as many datagrams per system call as the read
  // area holds 64 KiB slots (four), where recvmsg took one.
  opened_ = uv_udp_init_ex(evt->base(), &udp_, AF_UNSPEC | UV_UDP_RECVMMSG) == 0;
  open_(this, opened_ ? error::ok() : error::out_of_memory());
}

// Nothing reaches the kernel here; the address only becomes the target of the write that names
// none. The kernel therefore filters no senders, and a reader that wants its peer alone compares
// the sender itself, as the UDP relay's on_reply does.
void udp_t::connect(const addr& address, completion_fn cb)
{
  if (connect_)
    return;
  connect_ = std::move(cb);
  connected_ = true;
  remote_ = address;
  remote_.set_id(id());
  connect_(this, error::ok());
}

void udp_t::bind(const addr& address, completion_fn cb)
{
  if (bind_)
    return;
  bind_ = std::move(cb);
  // Set before the outcome is known, so even a failed bind keeps later sends from moving the
  // socket to the outbound device.
  bound_by_owner_ = true;
  local = address;
  local.set_id(id());
  sockaddr_storage where;
  int r = !opened_ ? UV_EBADF : sockaddr_of(local, where) ? 0 : UV_EINVAL;
  if (r == 0)
    r = uv_udp_bind(&udp_, reinterpret_cast<const sockaddr*>(&where), 0);
  if (r == 0) {
    // Replaces the requested address with the real one: after binding port 0, `local` holds the
    // port that the kernel chose.
    update();
    r = uv_udp_set_broadcast(&udp_, 1);
  }
  bind_(this, r == 0 ? error::ok() : fail("", r));
}

// Later calls only swap the callback; receiving is started once, by the first call.
void udp_t::read(read_fn cb)
{
  const bool first = !read_;
  read_ = std::move(cb);
  if (first && opened_)
    uv_udp_recv_start(&udp_, &imp_uv_buf_alloc, &udp_t::on_recv_s);
}

void udp_t::write(const void* data, size_t length, write_fn cb)
{
  write(remote_, data, length, std::move(cb));
}

void udp_t::write(const addr& destination, const void* data, size_t length, write_fn cb)
{
  write_ = std::move(cb);
  if (!opened_) {
    write_(this, 0, fail("", UV_EBADF));
    return;
  }
  udp_w_data_t datagram;
  datagram.valid = target_of(destination, datagram.target);
  datagram.bytes = static_cast<const char*>(data);
  datagram.length = length;
  if (datagram.valid && !bound_by_owner_)
    follow_outbound_device(datagram.target.ss_family);
  writer_->write(datagram, &udp_t::on_write_s);
}

// A failed parse is remembered as well, so repeated writes to an unusable address do not parse it
// again.
bool udp_t::target_of(const addr& destination, sockaddr_storage& target)
{
  if (!same_address(destination, last_destination_)) {
    last_destination_ = destination;
    last_target_valid_ = sockaddr_of(destination, last_target_);
  }
  target = last_target_;
  return last_target_valid_;
}

// The reference is to a member that the next different sender overwrites, so a callback that keeps
// the address needs its own copy. A family that is not read leaves the saved sender zeroed, which
// never matches.
const addr& udp_t::source_of(const sockaddr* source)
{
  if (!same_sender(source, last_source_)) {
    last_source_addr_ = addr_of(source, id());
    std::memset(&last_source_, 0, sizeof last_source_);
    if (source->sa_family == AF_INET || source->sa_family == AF_INET6)
      std::memcpy(&last_source_, source, sockaddr_size(source));
  }
  return last_source_addr_;
}

void udp_t::follow_outbound_device(int family)
{
  const uint32_t now = outbound_generation();
  if (device_generation_ == now)
    return;
  // Noted before the outcome, so a socket tries once per generation. The local address is read
  // again afterwards, since the change may give it another one.
  device_generation_ = now;
  local_known_ = false;
  uv_os_fd_t fd;
  if (uv_fileno(handle_, &fd) == UV_EBADF)
    adopt_outbound_socket(&udp_, family, SOCK_DGRAM, &uv_udp_open);
  else
    rebind_outbound_socket(fd, family);
}

// The source is ignored: a host socket sends from its own bound address.
void udp_t::write(const addr& destination, const addr&, const void* data, size_t length,
                  write_fn cb)
{
  write(destination, data, length, std::move(cb));
}

// Runs no callback, and returns with every `sent` untouched when the socket is not open or the
// destination is unusable. In the sendmmsg loop only successes are written, so a refused datagram
// keeps the value the caller gave it.
void udp_t::write_many(const addr& destination, udp_datagram* datagrams, size_t count)
{
  sockaddr_storage target;
  if (count == 0 || !opened_ || !target_of(destination, target))
    return;
  if (!bound_by_owner_)
    follow_outbound_device(target.ss_family);
  size_t at = 0;
  uv_os_fd_t fd;
  // libuv makes the socket with its first send: that one goes through it.
  if (uv_fileno(handle_, &fd) != 0) {
    uv_buf_t buf = uv_buf_init(const_cast<char*>(datagrams[0].bytes),
                               static_cast<unsigned int>(datagrams[0].length));
    datagrams[0].sent =
        uv_udp_try_send(&udp_, &buf, 1, reinterpret_cast<const sockaddr*>(&target)) >= 0;
    at = 1;
    if (uv_fileno(handle_, &fd) != 0)
      return;
  }
  // At most this many go in one system call; the headers live on the stack.
  constexpr size_t per_call = 64;
  mmsghdr headers[per_call];
  iovec vectors[per_call];
  const auto target_size =
      static_cast<socklen_t>(sockaddr_size(reinterpret_cast<const sockaddr*>(&target)));
  while (at < count) {
    const size_t n = std::min(per_call, count - at);
    for (size_t i = 0; i < n; ++i) {
      vectors[i] = {const_cast<char*>(datagrams[at + i].bytes), datagrams[at + i].length};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = &target;
      headers[i].msg_hdr.msg_namelen = target_size;
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    // With 150 datagrams the calls take 64, 64 and 22. If the system refuses index 9, the first
    // call returns 9 and `at` becomes 9; the next call fails at once, `at` moves to 10, and the
    // rest follow from there.
    const int sent = ::sendmmsg(fd, headers, static_cast<unsigned int>(n), MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR)
      continue;
    // The system stops at the first datagram it refuses: that one is lost,
    // as a single send that fails is, and the rest go in the next call.
    const size_t gone = sent > 0 ? static_cast<size_t>(sent) : 0;
    for (size_t i = 0; i < gone; ++i)
      datagrams[at + i].sent = true;
    at += gone == 0 ? 1 : gone;
  }
  if (!local_known_)
    update();
}

// An unopened socket has no handle to wait for, so it is deleted before this returns. A second
// call while closing only replaces the callback.
void udp_t::close(close_fn cb)
{
  close_ = std::move(cb);
  if (!opened_) {
    on_closed();
    return;
  }
  if (!uv_is_closing(handle_)) {
    uv_udp_recv_stop(&udp_);
    release_batch();
    uv_close(handle_, &udp_t::on_close_s);
  }
}

void udp_t::destroy()
{
  delete this;
}

void udp_t::update()
{
  // Each socket records its own bound address.
  sockaddr_storage where;
  int length = sizeof where;
  if (uv_udp_getsockname(&udp_, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
    local = addr_of(reinterpret_cast<const sockaddr*>(&where), id());
    // Port 0 means that the kernel has not chosen one yet, so the next send reads the address
    // again.
    local_known_ = local.port != "0";
  }
}

// A zero `n` has two meanings: with a sender it is a real empty datagram, without one there is
// nothing more to read. The reader gets them as empty_packet and no_data, because the relay ends a
// flow on the first and ignores the second.
void udp_t::on_recv(ssize_t n, const uv_buf_t* buf, const sockaddr* source)
{
  if (!read_)
    return;
  // A copy runs, so that the callback may replace itself with `read`.
  const read_fn cb = read_;
  const addr none(id());
  if (n > 0)
    cb(this, source_of(source), local, buf->base, static_cast<size_t>(n), error::ok());
  else if (n == 0 && source)
    cb(this, source_of(source), local, nullptr, 0,
       error::fail(error_code::empty_packet, "empty packet"));
  else if (n == 0)
    cb(this, none, local, nullptr, 0, error::fail(error_code::no_data, "no data"));
  else
    cb(this, none, local, nullptr, 0, fail("udp read ", static_cast<int>(n)));
}

// The callback runs first, so it may still use the socket; after destroy nothing may touch the
// object.
void udp_t::on_closed()
{
  guard("udp close", [&] {
    if (close_)
      close_(this);
  });
  destroy();
}

void udp_t::release_batch()
{
  if (!batch_)
    return;
  // Only the start of the buffer was kept, so the length is 0 and the release has to work from the
  // base pointer alone.
  const uv_buf_t held = uv_buf_init(batch_, 0);
  batch_ = nullptr;
  imp_uv_buf_free(&held);
}

void udp_t::on_recv_s(uv_udp_t* handle, ssize_t n, const uv_buf_t* buf, const sockaddr* source,
                      unsigned flags)
{
  auto* self = static_cast<udp_t*>(handle->data);
  // A batch of recvmmsg comes as one chunk per datagram, the first at the
  // start of the read buffer, and then as a last call that only returns the
  // buffer; a socket closed during the chunks gets no last call, so its
  // close returns the buffer.
  if (flags & UV_UDP_MMSG_FREE) {
    self->release_batch();
    return;
  }
  if ((flags & UV_UDP_MMSG_CHUNK) && !self->batch_)
    self->batch_ = buf->base;
  guard("udp read", [&] { self->on_recv(n, buf, source); });
  if (!(flags & UV_UDP_MMSG_CHUNK))
    imp_uv_buf_free(buf);
}

void udp_t::on_close_s(uv_handle_t* handle)
{
  static_cast<udp_t*>(handle->data)->on_closed();
}

void udp_t::on_write_s(udp_w_t* writer, int count, const error& e)
{
  auto* self = static_cast<udp_t*>(writer->handle()->data);
  guard("udp written", [&] {
    // Done before the callback, so that it already sees the port the kernel gave on the first
    // send.
    if (self->opened_ && !self->local_known_)
      self->update();
    if (self->write_)
      self->write_(self, static_cast<size_t>(count), e);
  });
}

}  // namespace varnik::async::net
