#include "async/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "async/net/configure.h"
#include "log.h"

namespace varnik::async::net {

namespace {

// Decryption and the draining of the write BIO go in steps of this size.
constexpr int tls_step = 4096;
// The largest piece handed to the session in one SSL_write.
constexpr size_t encrypt_step = size_t{1} << 20;

// The first TLS flight, as the tunnel server expects it: with bit value 4
// of the mode the record's content type (handshake, 22) becomes 0x37, with
// bit value 2 the handshake message type (ClientHello, 1) becomes 0x37.
// Bit value 1 changes nothing.
void rewrite_first_flight(std::string& flight, int mode)
{
  constexpr char marker = 0x37;
  if ((mode & 4) && flight[0] == 22)
    flight[0] = marker;
  if ((mode & 2) && flight.size() > 5 && flight[5] == 1)
    flight[5] = marker;
}

error fail(const char* what, int status)
{
  return error::fail(std::string(what) + uv_err_name(status));
}

// The outbound device's name. Never destroyed: a host's loop thread may
// still make sockets while the process runs its exit handlers.
struct outbound_state {
  std::mutex mutex;
  std::string name;
};

outbound_state& outbound()
{
  static auto* state = new outbound_state;
  return *state;
}

std::atomic<uint32_t> outbound_changes{0};

// Binds the socket to the interface, or unbinds it for ""; 0, or the errno
// of the failure.
int bind_to_device(int fd, int family, const std::string& name)
{
#if defined(__APPLE__)
  const unsigned index = name.empty() ? 0 : if_nametoindex(name.c_str());
  if (index == 0 && !name.empty())
    return errno;
  const int r = family == AF_INET6
                    ? setsockopt(fd, IPPROTO_IPV6, IPV6_BOUND_IF, &index, sizeof index)
                    : setsockopt(fd, IPPROTO_IP, IP_BOUND_IF, &index, sizeof index);
#else
  (void)family;
  const int r = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.data(),
                           static_cast<socklen_t>(name.size()));
#endif
  return r == 0 ? 0 : errno;
}

// Binds the socket to its family's wildcard address and a port the kernel
// chooses; 0, or the errno of the failure.
int bind_any(int fd, int family)
{
  sockaddr_storage any{};
  any.ss_family = static_cast<sa_family_t>(family);
  const socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&any), length) == 0 ? 0 : errno;
}

}  // namespace

void set_outbound_device(const std::string& name)
{
  std::lock_guard<std::mutex> lock(outbound().mutex);
  outbound().name = name;
  ++outbound_changes;
}

uint32_t outbound_generation()
{
  return outbound_changes.load();
}

void rebind_outbound_socket(int fd, int family)
{
  const std::string device = outbound_device();
  if (const int e = bind_to_device(fd, family, device))
    log_line("socket bind to device " + device + ": " + std::strerror(e) +
             ", the socket stays as it is");
}

std::string outbound_device()
{
  std::lock_guard<std::mutex> lock(outbound().mutex);
  return outbound().name;
}

int make_outbound_socket(int family, int type)
{
  const std::string device = outbound_device();
  if (device.empty())
    return -1;
  const int fd = ::socket(family, type, 0);
  if (fd < 0)
    return -1;
  // Programs the host-network layer runs must not inherit the socket.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (const int e = bind_to_device(fd, family, device))
    log_line("socket bind to device " + device + ": " + std::strerror(e) +
             ", the socket stays unbound");
  // A datagram socket takes its port now, as libuv's own would at its first
  // send, and before uv_udp_open turns address reuse on: with reuse on, the
  // kernel may choose a port that another such socket holds.
  if (type == SOCK_DGRAM) {
    if (const int e = bind_any(fd, family)) {
      log_line(std::string("socket bind ") + std::strerror(e));
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

namespace {
// The loop thread's read buffer: every read is handled before the next one
// starts, so one buffer serves them all and no socket holds one while idle.
constexpr size_t read_area_size = 65536;
struct read_area {
  std::unique_ptr<char[]> bytes;
  bool lent = false;
};
thread_local read_area area;
}  // namespace

void imp_uv_buf_alloc(uv_handle_t*, size_t suggested, uv_buf_t* buf)
{
  if (!area.lent && suggested <= read_area_size) {
    if (!area.bytes)
      area.bytes.reset(new (std::nothrow) char[read_area_size]);
    if (area.bytes) {
      area.lent = true;
      buf->base = area.bytes.get();
      buf->len = suggested;
      return;
    }
  }
  buf->base = static_cast<char*>(std::malloc(suggested));
  buf->len = buf->base ? suggested : 0;
}

void imp_uv_buf_free(const uv_buf_t* buf)
{
  if (buf->base && buf->base == area.bytes.get()) {
    area.lent = false;
    return;
  }
  std::free(buf->base);
}

bool sockaddr_of(const addr& address, sockaddr_storage& out)
{
  std::memset(&out, 0, sizeof out);
  char* end = nullptr;
  const long port = std::strtol(address.port.c_str(), &end, 10);
  if (address.port.empty() || *end != '\0' || port < 0 || port > 65535)
    return false;
  const int port_number = static_cast<int>(port);
  if (address.family == addr::family_ipv6)
    return uv_ip6_addr(address.ip.c_str(), port_number,
                       reinterpret_cast<sockaddr_in6*>(&out)) == 0;
  return uv_ip4_addr(address.ip.c_str(), port_number, reinterpret_cast<sockaddr_in*>(&out)) == 0;
}

addr addr_of(const sockaddr* address, uint64_t id)
{
  char text[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    uv_ip6_name(in6, text, sizeof text);
    port = ntohs(in6->sin6_port);
  } else if (address->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    uv_ip4_name(in4, text, sizeof text);
    port = ntohs(in4->sin_port);
  }
  addr result(text, std::to_string(port));
  result.set_id(id);
  return result;
}

tcp* tcp::make_tcp(uint64_t id, bool tls, bool coalesce)
{
  return new tcp_t(id, tls, coalesce);
}

// ---- writer ----

tcp_w_t::tcp_w_t(uint64_t id, uv_stream_t* stream, uv_handle_t* handle, done_fn done)
    : object(id, false), stream_(stream), handle_(handle), done_(done)
{
  request_.data = this;
}

void tcp_w_t::input(std::string bytes)
{
  if (bytes.empty())
    return;
  auto owned = std::make_shared<std::string>(std::move(bytes));
  queued_total_ += owned->size();
  pending_ += owned->size();
  buffers_.push_back(uv_buf_init(owned->data(), static_cast<unsigned int>(owned->size())));
  strings_.push_back(std::move(owned));
}

void tcp_w_t::input_complete()
{
  // Up to this many buffers go to the kernel in one system call.
  constexpr size_t gather = 16;
  while (!buffers_.empty()) {
    writing_ = true;
    uv_buf_t batch[gather];
    const size_t count = std::min(gather, buffers_.size());
    size_t offered = 0;
    for (size_t i = 0; i < count; ++i) {
      batch[i] = buffers_[i];
      offered += batch[i].len;
    }
    const int written = uv_try_write(stream_, batch, static_cast<unsigned int>(count));
    size_t taken = written > 0 ? static_cast<size_t>(written) : 0;
    pending_ -= taken;
    const bool all = taken == offered;
    while (taken > 0 && taken >= buffers_.front().len) {
      taken -= buffers_.front().len;
      buffers_.pop_front();
      strings_.pop_front();
    }
    if (taken > 0) {
      buffers_.front().base += taken;
      buffers_.front().len -= taken;
    }
    if (all)
      continue;
    // The kernel took nothing or only part: the rest goes asynchronously,
    // and on_write continues with the buffers behind it.
    submit_front();
    return;
  }
  writing_ = false;
  done_(this, static_cast<int>(queued_total_), error::ok());
}

void tcp_w_t::submit_front()
{
  current_length_ = buffers_.front().len;
  const int started = uv_write(&request_, stream_, &buffers_.front(), 1, &tcp_w_t::on_write);
  // A write that cannot start gets no completion; report it here. The
  // writer stays marked as writing, so nothing more is written.
  if (started != 0)
    done_(this, 0, fail("tcp write fail ", started));
}

void tcp_w_t::on_write(uv_write_t* request, int status)
{
  auto* self = static_cast<tcp_w_t*>(request->data);
  guard("tcp write", [&] {
    if (status < 0) {
      self->done_(self, 0, fail("tcp write fail ", status));
      return;
    }
    self->pending_ -= self->current_length_;
    self->buffers_.pop_front();
    self->strings_.pop_front();
    self->input_complete();
  });
}

// ---- socket ----

tcp_t::tcp_t(uint64_t id, bool tls, bool coalesce)
    : tcp(id, tls),
      stream_(reinterpret_cast<uv_stream_t*>(&tcp_)),
      handle_(reinterpret_cast<uv_handle_t*>(&tcp_)),
      writer_(std::make_shared<tcp_w_t>(id, stream_, handle_, &tcp_t::on_write_s)),
      coalesce_(coalesce)
{
  tcp_.data = this;
  connect_request_.data = this;
}

void tcp_t::open(const std::shared_ptr<event>& evt, completion_fn cb)
{
  if (open_)
    return;
  open_ = std::move(cb);
  evt_ = evt.get();
  const int r = uv_tcp_init(evt->base(), &tcp_);
  opened_ = r == 0;
  open_(this, opened_ ? error::ok() : fail("tcp open ", r));
}

void tcp_t::connect(const addr& address, completion_fn cb)
{
  tls = false;
  connect_internal(address, std::move(cb));
}

void tcp_t::connect_tls(const addr& address, completion_fn cb)
{
  if (connect_tls_)
    return;
  connect_tls_ = cb;
  tls = true;
  const error e = tls_client_init();
  if (e.is_fail()) {
    report_handshake(e);
    return;
  }
  connect_internal(address, std::move(cb));
}

void tcp_t::connect_tls(const addr& address, const std::string& name, completion_fn cb)
{
  if (connect_tls_)
    return;
  server_name = name;
  connect_tls(address, std::move(cb));
}

void tcp_t::connect_internal(const addr& address, completion_fn cb)
{
  if (connect_)
    return;
  connect_ = std::move(cb);
  remote = address;
  remote.set_id(id());
  sockaddr_storage target;
  if (!opened_ || !sockaddr_of(remote, target)) {
    connect_(this, fail("tcp connect ", opened_ ? UV_EINVAL : UV_EBADF));
    return;
  }
  adopt_outbound_socket(&tcp_, target.ss_family, SOCK_STREAM, &uv_tcp_open);
  const int r = uv_tcp_connect(&connect_request_, &tcp_,
                               reinterpret_cast<const sockaddr*>(&target), &tcp_t::on_connect_s);
  if (r != 0)
    connect_(this, fail("tcp connect ", r));
}

void tcp_t::on_connected(int status)
{
  connected_ = status >= 0;
  if (status < 0) {
    connect_(this, fail("tcp connect ", status));
    return;
  }
  uv_tcp_nodelay(&tcp_, 1);
  update();
  if (!tls) {
    connect_(this, error::ok());
    // A read callback stored before the connection existed starts now.
    if (read_ && !closing())
      start_reading();
    return;
  }
  // The ClientHello goes out first; reading then drives the handshake.
  tls_handshake();
  if (!closing())
    start_reading();
}

void tcp_t::listen(const addr& address, completion_fn cb)
{
  if (listen_)
    return;
  listen_ = std::move(cb);
  local = address;
  local.set_id(id());
  // A bad address or a failed bind or listen reaches the callback once, as
  // a failure; the socket then accepts nothing. libuv may keep a bind's
  // failure (an address in use) until the listen.
  sockaddr_storage where;
  if (!opened_ || !sockaddr_of(local, where)) {
    listen_(this, fail("tcp listen ", opened_ ? UV_EINVAL : UV_EBADF));
    return;
  }
  int r = uv_tcp_bind(&tcp_, reinterpret_cast<const sockaddr*>(&where), 0);
  if (r == 0)
    r = uv_listen(stream_, -1, &tcp_t::on_listen_s);
  if (r != 0) {
    listen_(this, fail("tcp listen ", r));
    return;
  }
  // The bound address, so that a listener on port 0 can tell its port.
  sockaddr_storage bound;
  int length = sizeof bound;
  if (uv_tcp_getsockname(&tcp_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    local = addr_of(reinterpret_cast<const sockaddr*>(&bound), id());
}

void tcp_t::accept(tcp* listener, completion_fn cb)
{
  if (accept_)
    return;
  accept_ = std::move(cb);
  auto* from = dynamic_cast<tcp_t*>(listener);
  const int r = opened_ && from ? uv_accept(from->stream_, stream_) : UV_EINVAL;
  connected_ = r == 0;
  update();
  accept_(this, r == 0 ? error::ok() : fail("tcp accept ", r));
}

void tcp_t::read(read_fn cb)
{
  read_ = std::move(cb);
  owner_reading_ = true;
  if (!reading_) {
    start_reading();
  } else if (held_ && !in_read_event_) {
    held_ = false;
    deliver_tls();
  }
}

void tcp_t::start_reading()
{
  if (!reading_ && connected_ && !closing())
    reading_ = uv_read_start(stream_, &imp_uv_buf_alloc, &tcp_t::on_read_s) == 0;
}

void tcp_t::write(const void* data, size_t length, write_fn cb)
{
  write_ = std::move(cb);
  if (coalesce_ && tls && evt_ && connected_ && handshake_done_ && !closing()) {
    gathered_.append(static_cast<const char*>(data), length);
    evt_->at_turn_end(this);
    check_water();
    return;
  }
  std::string bytes(static_cast<const char*>(data), length);
  if (tls)
    write_to_tls(std::move(bytes));
  else
    write_to_network(std::move(bytes));
  check_water();
}

void tcp_t::write_to_tls(std::string bytes)
{
  if (!connected_ || !handshake_done_) {
    tls_queued_ += bytes.size();
    tls_queue_.push_back(std::move(bytes));
    return;
  }
  // Bytes queued before the handshake go first, so write order holds even
  // when the owner writes again before it flushes.
  if (!tls_queue_.empty()) {
    tls_queued_ += bytes.size();
    tls_queue_.push_back(std::move(bytes));
    std::deque<std::string> waiting;
    waiting.swap(tls_queue_);
    tls_queued_ = 0;
    for (const std::string& chunk : waiting)
      encrypt(chunk);
  } else {
    encrypt(bytes);
  }
  bio_to_socket();
}

void tcp_t::encrypt(const std::string& bytes)
{
  // Over memory BIOs SSL_write takes everything at once; a failure (the
  // session is broken) is not reported, the read side will tell.
  for (size_t at = 0; at < bytes.size(); at += encrypt_step) {
    const size_t n = std::min(encrypt_step, bytes.size() - at);
    ssl_.write(bytes.data() + at, static_cast<int>(n));
  }
}

void tcp_t::write_to_network(std::string bytes)
{
  if (closing())
    return;
  network_queued_ += bytes.size();
  network_queue_.push_back(std::move(bytes));
  // Bytes go to the writer only when it is idle, and always behind what
  // waits in the queue, so that nothing overtakes earlier writes.
  if (connected_ && !writer_->writing())
    hand_network_queue_to_writer();
}

void tcp_t::hand_network_queue_to_writer()
{
  std::deque<std::string> waiting;
  waiting.swap(network_queue_);
  network_queued_ = 0;
  for (std::string& chunk : waiting)
    writer_->input(std::move(chunk));
  writer_->input_complete();
}

void tcp_t::flush(write_fn)
{
  if (!tls_queue_.empty() && connected_ && handshake_done_) {
    std::deque<std::string> waiting;
    waiting.swap(tls_queue_);
    tls_queued_ = 0;
    for (std::string& chunk : waiting)
      write_to_tls(std::move(chunk));
  }
  if (!network_queue_.empty() && connected_ && !writer_->writing() && !closing())
    hand_network_queue_to_writer();
  check_water();
}

void tcp_t::close(close_fn cb)
{
  close_ = std::move(cb);
  // What this turn gathered goes to the kernel as far as it takes it now,
  // as the owner's earlier writes did.
  if (evt_) {
    evt_->cancel_turn_end(this);
    send_gathered();
  }
  if (!opened_) {
    on_closed();
    return;
  }
  if (!uv_is_closing(handle_))
    uv_close(handle_, &tcp_t::on_close_s);
}

void tcp_t::read_suspend()
{
  if (connected_ && (!tls || handshake_done_) && !read_suspended_ && read_ && reading_) {
    uv_read_stop(stream_);
    read_suspended_ = true;
  }
}

void tcp_t::read_resume()
{
  if (!read_suspended_)
    return;
  read_suspended_ = false;
  if (!closing())
    uv_read_start(stream_, &imp_uv_buf_alloc, &tcp_t::on_read_s);
}

size_t tcp_t::queued() const
{
  return gathered_.size() + tls_queued_ + network_queued_ + writer_->pending();
}

void tcp_t::on_turn_end()
{
  guard("tcp gathered", [&] { send_gathered(); });
}

void tcp_t::send_gathered()
{
  if (gathered_.empty())
    return;
  std::string bytes;
  bytes.swap(gathered_);
  write_to_tls(std::move(bytes));
  check_water();
}

void tcp_t::watermark(size_t high, water_fn cb)
{
  high_water_ = high;
  water_ = std::move(cb);
  above_water_ = false;
  check_water();
}

void tcp_t::check_water()
{
  if (!water_ || high_water_ == 0)
    return;
  const size_t now = queued();
  if (!above_water_ && now >= high_water_) {
    above_water_ = true;
    water_(this, true);
  } else if (above_water_ && now <= high_water_ / 2) {
    above_water_ = false;
    water_(this, false);
  }
}

bool tcp_t::closing() const
{
  return opened_ && uv_is_closing(handle_);
}

void tcp_t::destroy()
{
  if (evt_)
    evt_->cancel_turn_end(this);
  delete this;
}

error tcp_t::tls_client_init()
{
  // One context per trust store, name and mode for the whole process; the
  // name is still checked per connection, on the session.
  if (!ctx_.shared_client(server_name, configure::tls_mode.load()))
    return error::out_of_memory();
  error e = tls_init();
  if (e.is_ok())
    ctx_.offer_session(ssl_.get());
  return e;
}

bool tcp_t::session_reused()
{
  return ssl_.get() && SSL_session_reused(ssl_.get()) == 1;
}

error tcp_t::tls_init()
{
  SSL* made = server_name.empty() ? ssl_.make(ctx_) : ssl_.make(ctx_, server_name);
  if (!made)
    return error::out_of_memory();
  error e = bio_init();
  if (e.is_ok())
    ssl_.set_bio(read_bio_, write_bio_);
  return e;
}

error tcp_t::bio_init()
{
  if (!read_bio_.make() || !write_bio_.make())
    return error::out_of_memory();
  return error::ok();
}

void tcp_t::tls_handshake()
{
  if (handshake_failed_ || ssl_.is_init_finished())
    return;
  const int r = ssl_.connect();
  if (r <= 0) {
    const int reason = ssl_.get_error(r);
    // A fatal failure (a certificate that does not verify, a broken
    // record) will not recover; the alert still goes out below.
    if (reason == SSL_ERROR_SSL || reason == SSL_ERROR_SYSCALL)
      handshake_failed_ = true;
  }
  bio_to_socket();
  if (handshake_failed_)
    report_handshake(error::fail("tls handshake failure"));
}

bool tcp_t::tls_accept()
{
  if (ssl_.accept() > 0)
    handshake_done_ = ssl_.is_init_finished();
  bio_to_socket();
  return handshake_done_;
}

void tcp_t::bio_to_socket()
{
  std::string out;
  char chunk[tls_step];
  for (;;) {
    const int n = write_bio_.read(chunk, sizeof chunk);
    if (n <= 0)
      break;
    out.append(chunk, static_cast<size_t>(n));
  }
  if (!connected_ || out.empty())
    return;
  if (!handshake_done_ && !first_flight_sent_) {
    rewrite_first_flight(out, configure::tls_mode.load());
    first_flight_sent_ = true;
  }
  write_to_network(std::move(out));
}

void tcp_t::update()
{
  if (!connected_)
    return;
  sockaddr_storage where;
  int length = sizeof where;
  if (uv_tcp_getsockname(&tcp_, reinterpret_cast<sockaddr*>(&where), &length) == 0)
    local = addr_of(reinterpret_cast<const sockaddr*>(&where), id());
  length = sizeof where;
  if (uv_tcp_getpeername(&tcp_, reinterpret_cast<sockaddr*>(&where), &length) == 0)
    remote = addr_of(reinterpret_cast<const sockaddr*>(&where), id());
}

void tcp_t::report_handshake(error e)
{
  if (handshake_reported_)
    return;
  handshake_reported_ = true;
  connect_tls_(this, std::move(e));
}

void tcp_t::complete_handshake()
{
  handshake_done_ = true;
  report_handshake(error::ok());
  // Inside a read event the data goes out when that event unwinds.
  if (!in_read_event_)
    deliver_or_hold();
}

void tcp_t::deliver_or_hold()
{
  if (closing())
    return;
  if (owner_reading_) {
    held_ = false;
    deliver_tls();
  } else {
    held_ = true;
  }
}

void tcp_t::deliver_tls()
{
  char chunk[tls_step];
  if (!coalesce_) {
    // One callback per SSL_read, which never returns more than one record.
    while (read_ && !closing() && tls_readable()) {
      const int n = ssl_.read(chunk, sizeof chunk);
      if (n <= 0)
        break;
      call_read(chunk, static_cast<size_t>(n), error::ok());
    }
  } else {
    std::string all;
    while (tls_readable()) {
      const int n = ssl_.read(chunk, sizeof chunk);
      if (n <= 0)
        break;
      all.append(chunk, static_cast<size_t>(n));
    }
    if (!all.empty() && read_)
      call_read(all.data(), all.size(), error::ok());
  }
  // Reading may make the session answer (a key update, say).
  if (!closing())
    bio_to_socket();
}

bool tcp_t::tls_readable()
{
  // A read that finds nothing would set up the session's 16 KiB record
  // buffer and keep it while the connection idles; only read when bytes
  // wait in the session or in the read BIO.
  return SSL_has_pending(ssl_.get()) == 1 || BIO_ctrl_pending(read_bio_.get()) > 0;
}

void tcp_t::call_read(const void* data, size_t length, error e)
{
  // A copy runs, so that the callback may replace itself with `read`.
  const read_fn cb = read_;
  cb(this, data, length, std::move(e));
}

void tcp_t::on_data(ssize_t n, const uv_buf_t* buf)
{
  if (n == 0)
    return;
  if (n < 0) {
    if (tls && !handshake_done_)
      report_handshake(error::fail("tls handshake failure"));
    else if (read_)
      call_read(nullptr, 0, fail(tls ? "tls read " : "tcp read ", static_cast<int>(n)));
    return;
  }
  if (!tls) {
    if (read_)
      call_read(buf->base, static_cast<size_t>(n), error::ok());
    return;
  }
  in_read_event_ = true;
  on_tls_data(buf->base, static_cast<size_t>(n));
  in_read_event_ = false;
  if (handshake_done_)
    deliver_or_hold();
}

void tcp_t::on_tls_data(const char* data, size_t length)
{
  // After a failed handshake the session is dead; what the peer still
  // sends is dropped.
  if (handshake_failed_)
    return;
  read_bio_.write(data, static_cast<int>(length));
  if (handshake_done_)
    return;
  tls_handshake();
  if (!handshake_done_ && ssl_.is_init_finished())
    complete_handshake();
}

void tcp_t::on_written(int count, const error& e)
{
  if (e.is_ok() && tls && connected_ && !handshake_done_) {
    tls_handshake();
    if (ssl_.is_init_finished() && !handshake_done_)
      complete_handshake();
    return;
  }
  if (write_) {
    // A copy runs, so that the callback may replace itself with a write.
    const write_fn cb = write_;
    cb(this, static_cast<size_t>(count), e);
  }
  if (e.is_ok() && connected_ && (!tls || handshake_done_))
    flush(nullptr);
  else
    check_water();
}

void tcp_t::on_closed()
{
  guard("tcp close", [&] {
    if (close_)
      close_(this);
  });
  destroy();
}

void tcp_t::on_connect_s(uv_connect_t* request, int status)
{
  auto* self = static_cast<tcp_t*>(request->data);
  guard("tcp connect", [&] { self->on_connected(status); });
}

void tcp_t::on_listen_s(uv_stream_t* server, int status)
{
  auto* self = static_cast<tcp_t*>(server->data);
  guard("tcp listen", [&] {
    self->listen_(self, status == 0 ? error::ok() : fail("tcp listen ", status));
  });
}

void tcp_t::on_read_s(uv_stream_t* stream, ssize_t n, const uv_buf_t* buf)
{
  auto* self = static_cast<tcp_t*>(stream->data);
  guard("tcp read", [&] { self->on_data(n, buf); });
  imp_uv_buf_free(buf);
}

void tcp_t::on_close_s(uv_handle_t* handle)
{
  static_cast<tcp_t*>(handle->data)->on_closed();
}

void tcp_t::on_write_s(tcp_w_t* writer, int count, const error& e)
{
  auto* self = static_cast<tcp_t*>(writer->handle()->data);
  guard("tcp written", [&] { self->on_written(count, e); });
}

}  // namespace varnik::async::net
