#include "async/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "async/net/configure.h"
#include "async/net/handshake_pool.h"
#include "log.h"

namespace varnik::async::net {

namespace {

// Decryption goes in steps of this size, one callback each, for sockets
// that keep record boundaries.
constexpr int tls_step = 4096;
// The most one TLS record holds.
constexpr size_t record_max = 16384;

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
  const int r =
      setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.data(), static_cast<socklen_t>(name.size()));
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
// Each read gets all of it, more than the 64 KiB libuv suggests: a bulk
// flow then takes what has arrived in fewer reads, and the proxy hands it
// on in fewer, larger writes, each of which wakes the reader only once.
constexpr size_t read_area_size = 256 * 1024;
struct read_area {
  std::unique_ptr<char[]> bytes;
  bool lent = false;
};
thread_local read_area area;

// The loop thread's area for what a coalescing TLS socket decrypted in one
// read: its owner's read callback borrows it, and the next delivery
// writes over it. It grows to the largest delivery and stays.
struct plain_area {
  std::string bytes;
  bool lent = false;
};
thread_local plain_area plain;

// The plain area for one delivery, or a string of its own while a delivery
// further out holds the area.
class plain_loan {
public:
  plain_loan() : borrowed_(!plain.lent) { plain.lent = true; }
  ~plain_loan()
  {
    if (borrowed_)
      plain.lent = false;
  }
  std::string& bytes() { return borrowed_ ? plain.bytes : own_; }

private:
  bool borrowed_;
  std::string own_;
};
}  // namespace

void imp_uv_buf_alloc(uv_handle_t*, size_t suggested, uv_buf_t* buf)
{
  if (!area.lent && suggested <= read_area_size) {
    if (!area.bytes)
      area.bytes.reset(new (std::nothrow) char[read_area_size]);
    if (area.bytes) {
      area.lent = true;
      buf->base = area.bytes.get();
      buf->len = read_area_size;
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
    return uv_ip6_addr(address.ip.c_str(), port_number, reinterpret_cast<sockaddr_in6*>(&out)) == 0;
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
{}

void tcp_w_t::input(std::string bytes)
{
  if (bytes.empty())
    return;
  queued_total_ += bytes.size();
  pending_ += bytes.size();
  strings_.push_back(std::move(bytes));
}

size_t tcp_w_t::write_now(const char* data, size_t length)
{
  assert(!writing_ && strings_.empty());
  const uv_buf_t buf = uv_buf_init(const_cast<char*>(data), static_cast<unsigned int>(length));
  const int written = uv_try_write(stream_, &buf, 1);
  const size_t taken = written > 0 ? static_cast<size_t>(written) : 0;
  queued_total_ += taken;
  return taken;
}

tcp_w_t::progress tcp_w_t::input_complete()
{
  // Up to this many buffers go to the kernel in one system call.
  constexpr size_t gather = 16;
  while (!strings_.empty()) {
    writing_ = true;
    uv_buf_t batch[gather];
    const size_t count = std::min(gather, strings_.size());
    size_t offered = 0;
    for (size_t i = 0; i < count; ++i) {
      std::string& piece = strings_[i];
      const size_t skip = i == 0 ? front_sent_ : 0;
      batch[i] = uv_buf_init(piece.data() + skip, static_cast<unsigned int>(piece.size() - skip));
      offered += batch[i].len;
    }
    const int written = uv_try_write(stream_, batch, static_cast<unsigned int>(count));
    size_t taken = written > 0 ? static_cast<size_t>(written) : 0;
    pending_ -= taken;
    const bool all = taken == offered;
    while (taken > 0 && taken >= strings_.front().size() - front_sent_) {
      taken -= strings_.front().size() - front_sent_;
      strings_.pop_front();
      front_sent_ = 0;
    }
    front_sent_ += taken;
    if (all)
      continue;
    // The kernel took nothing or only part: the rest goes asynchronously,
    // and on_write continues with the buffers behind it.
    submit_front();
    return failure_.is_ok() ? progress::waiting : progress::failed;
  }
  writing_ = false;
  return progress::written;
}

void tcp_w_t::submit_front()
{
  in_flight_ = std::move(strings_.front());
  strings_.pop_front();
  const size_t skip = front_sent_;
  front_sent_ = 0;
  current_length_ = in_flight_.size() - skip;
  const uv_buf_t buf =
      uv_buf_init(in_flight_.data() + skip, static_cast<unsigned int>(current_length_));
  if (!request_) {
    request_ = std::make_unique<uv_write_t>();
    request_->data = this;
  }
  const int started = uv_write(request_.get(), stream_, &buf, 1, &tcp_w_t::on_write);
  // A write that cannot start gets no completion. The writer stays marked
  // as writing, so nothing more is written.
  if (started != 0)
    failure_ = fail("tcp write fail ", started);
}

void tcp_w_t::on_write(uv_write_t* request, int status)
{
  auto* self = static_cast<tcp_w_t*>(request->data);
  guard("tcp write", [&] {
    if (status < 0) {
      self->failure_ = fail("tcp write fail ", status);
      self->done_(self, 0, self->failure_);
      return;
    }
    self->pending_ -= self->current_length_;
    // An idle writer keeps no buffer.
    std::string().swap(self->in_flight_);
    switch (self->input_complete()) {
    case progress::written:
      self->done_(self, self->total(), error::ok());
      break;
    case progress::failed:
      self->done_(self, 0, self->failure_);
      break;
    case progress::waiting:
      break;
    }
  });
}

// ---- socket ----

namespace {
std::atomic<size_t> sockets_alive{0};
// The TLS client set-ups under way on this loop thread, from connect_tls
// until the handshake ends or the socket goes. A lone one runs its steps
// on the loop: handing them over would only add the threads' wake-ups to
// its time, with no other flow's bytes waiting behind it.
thread_local size_t setups_here = 0;
}  // namespace

size_t tcp_t::alive()
{
  return sockets_alive.load();
}

tcp_t::tcp_t(uint64_t id, bool tls, bool coalesce)
    : tcp(id, tls),
      stream_(reinterpret_cast<uv_stream_t*>(&tcp_)),
      handle_(reinterpret_cast<uv_handle_t*>(&tcp_)),
      writer_(id, stream_, handle_, &tcp_t::on_write_s),
      coalesce_(coalesce)
{
  tcp_.data = this;
  ++sockets_alive;
}

void tcp_t::open(const std::shared_ptr<event>& evt, completion_fn cb)
{
  if (open_)
    return;
  open_ = std::move(cb);
  evt_ = evt.get();
  loop_ = evt;
  const int r = uv_tcp_init(evt->base(), &tcp_);
  if (r == 0)
    state_ = tcp_state::ready;
  report_later(&tcp_t::open_, r == 0 ? error::ok() : fail("tcp open ", r));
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
    if (state_ != tcp_state::closing)
      state_ = tcp_state::failed;
    report_later(&tcp_t::connect_tls_, e);
    return;
  }
  in_setup_ = true;
  ++setups_here;
  connect_internal(address, std::move(cb));
}

void tcp_t::end_setup()
{
  if (in_setup_) {
    in_setup_ = false;
    --setups_here;
  }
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
  int r = state_ == tcp_state::ready ? 0 : state_ == tcp_state::made ? UV_EBADF : UV_EINVAL;
  if (r == 0 && !sockaddr_of(remote, target))
    r = UV_EINVAL;
  if (r == 0) {
    adopt_outbound_socket(&tcp_, target.ss_family, SOCK_STREAM, &uv_tcp_open);
    connect_request_ = std::make_unique<uv_connect_t>();
    connect_request_->data = this;
    r = uv_tcp_connect(connect_request_.get(), &tcp_, reinterpret_cast<const sockaddr*>(&target),
                       &tcp_t::on_connect_s);
  }
  if (r != 0) {
    connect_request_.reset();
    if (state_ == tcp_state::ready)
      state_ = tcp_state::failed;
    report_later(&tcp_t::connect_, fail("tcp connect ", r));
    return;
  }
  state_ = tcp_state::connecting;
}

void tcp_t::on_connected(int status)
{
  // A socket closed while connecting hears of it as cancelled; its owner
  // may still be waiting for the outcome.
  if (status < 0) {
    if (state_ == tcp_state::connecting)
      state_ = tcp_state::failed;
    end_setup();
    connect_(this, fail("tcp connect ", status));
    return;
  }
  if (state_ != tcp_state::connecting)
    return;
  uv_tcp_nodelay(&tcp_, 1);
  state_ = tls ? tcp_state::handshaking : tcp_state::open;
  update();
  if (!tls) {
    connect_(this, error::ok());
    // A read callback stored before the connection existed starts now.
    if (read_)
      start_reading();
    return;
  }
  // The ClientHello goes out first; reading then drives the handshake.
  advance_handshake();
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
  int r = state_ == tcp_state::ready ? 0 : state_ == tcp_state::made ? UV_EBADF : UV_EINVAL;
  if (r == 0 && !sockaddr_of(local, where))
    r = UV_EINVAL;
  if (r == 0)
    r = uv_tcp_bind(&tcp_, reinterpret_cast<const sockaddr*>(&where), 0);
  if (r == 0)
    r = uv_listen(stream_, -1, &tcp_t::on_listen_s);
  if (r != 0) {
    if (state_ == tcp_state::ready)
      state_ = tcp_state::failed;
    report_later(&tcp_t::listen_, fail("tcp listen ", r));
    return;
  }
  state_ = tcp_state::listening;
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
  int r = state_ == tcp_state::ready ? 0 : state_ == tcp_state::made ? UV_EBADF : UV_EINVAL;
  if (r == 0)
    r = from ? uv_accept(from->stream_, stream_) : UV_EINVAL;
  if (state_ == tcp_state::ready)
    state_ = r == 0 ? tcp_state::open : tcp_state::failed;
  update();
  report_later(&tcp_t::accept_, r == 0 ? error::ok() : fail("tcp accept ", r));
}

void tcp_t::read(read_fn cb)
{
  read_ = std::move(cb);
  if (reading_ == reading::stopped) {
    start_reading();
    return;
  }
  // Bytes that came with the end of the handshake wait in the session for
  // the owner's first read callback; they follow at the end of the turn.
  if (tls && state_ == tcp_state::open && layer_.readable())
    make_due(due_delivery);
}

void tcp_t::start_reading()
{
  if (reading_ != reading::stopped)
    return;
  if (state_ != tcp_state::handshaking && state_ != tcp_state::open)
    return;
  if (uv_read_start(stream_, &imp_uv_buf_alloc, &tcp_t::on_read_s) == 0)
    reading_ = reading::running;
}

void tcp_t::write(const void* data, size_t length, write_fn cb)
{
  write_ = std::move(cb);
  const char* bytes = static_cast<const char*>(data);
  if (!tls) {
    write_plain(bytes, length);
  } else if (coalesce_ && evt_ && state_ == tcp_state::open) {
    gathered_.append(bytes, length);
    evt_->at_turn_end(this);
  } else {
    write_to_tls(bytes, length);
  }
  check_water();
}

void tcp_t::write_to_tls(const char* data, size_t length)
{
  if (state_ != tcp_state::open) {
    tls_queued_ += length;
    tls_queue_.emplace_back(data, length);
    return;
  }
  // Bytes queued before the handshake go first, so write order holds even
  // when the owner writes again before it flushes.
  encrypt_tls_queue();
  layer_.encrypt(data, length);
  bio_to_socket();
}

void tcp_t::encrypt_tls_queue()
{
  fifo<std::string> waiting;
  waiting.swap(tls_queue_);
  tls_queued_ = 0;
  for (size_t i = 0; i < waiting.size(); ++i)
    layer_.encrypt(waiting[i].data(), waiting[i].size());
}

void tcp_t::write_plain(const char* data, size_t length)
{
  // With nothing ahead of them, the caller's bytes go to the kernel where
  // they lie; only what it does not take now is copied.
  const bool idle = network_queue_.empty() && !writer_.writing();
  if (length > 0 && idle && state_ == tcp_state::open) {
    const size_t taken = writer_.write_now(data, length);
    if (taken == length) {
      make_due(due_written);
      return;
    }
    data += taken;
    length -= taken;
  }
  write_to_network(std::string(data, length));
}

void tcp_t::write_to_network(std::string bytes)
{
  if (state_ == tcp_state::closing || bytes.empty())
    return;
  network_queued_ += bytes.size();
  network_queue_.push_back(std::move(bytes));
  // Bytes go to the writer only when it is idle, and always behind what
  // waits in the queue, so that nothing overtakes earlier writes.
  if ((state_ == tcp_state::open || state_ == tcp_state::handshaking) && !writer_.writing())
    hand_network_queue_to_writer();
}

void tcp_t::hand_network_queue_to_writer()
{
  fifo<std::string> waiting;
  waiting.swap(network_queue_);
  network_queued_ = 0;
  for (size_t i = 0; i < waiting.size(); ++i)
    writer_.input(std::move(waiting[i]));
  // What the kernel took at once, or a write that could not start, is
  // reported at the end of the turn; the rest by the writer when done.
  if (writer_.input_complete() != tcp_w_t::progress::waiting)
    make_due(due_written);
}

void tcp_t::flush(write_fn)
{
  if (state_ == tcp_state::open && !tls_queue_.empty()) {
    encrypt_tls_queue();
    bio_to_socket();
  }
  const bool connected = state_ == tcp_state::open || state_ == tcp_state::handshaking;
  if (!network_queue_.empty() && connected && !writer_.writing())
    hand_network_queue_to_writer();
  check_water();
}

void tcp_t::close(close_fn cb)
{
  close_ = std::move(cb);
  // What this turn gathered goes to the kernel as far as it takes it now,
  // as the owner's earlier writes did, and so does what the session has
  // written itself (the last flight of a handshake the owner closes on).
  send_gathered();
  bio_to_socket();
  if (state_ == tcp_state::made) {
    state_ = tcp_state::closing;
    on_closed();
    return;
  }
  state_ = tcp_state::closing;
  if (!uv_is_closing(handle_))
    uv_close(handle_, &tcp_t::on_close_s);
}

void tcp_t::read_suspend()
{
  if (state_ == tcp_state::open && reading_ == reading::running) {
    uv_read_stop(stream_);
    reading_ = reading::suspended;
  }
}

void tcp_t::read_resume()
{
  if (reading_ != reading::suspended || state_ == tcp_state::closing)
    return;
  reading_ = reading::stopped;
  start_reading();
}

size_t tcp_t::queued() const
{
  return gathered_.size() + tls_queued_ + network_queued_ + writer_.pending();
}

void tcp_t::report_later(completion_fn tcp_t::*slot, error result)
{
  // Without a loop (never opened) there is no later: the caller learns of
  // its mistake at once.
  if (!evt_) {
    if (this->*slot)
      (this->*slot)(this, std::move(result));
    return;
  }
  reports_.push_back(report{slot, std::move(result)});
  make_due(due_reports);
}

void tcp_t::make_due(due work)
{
  if (!evt_)
    return;
  due_ |= work;
  evt_->at_turn_end(this);
}

void tcp_t::on_turn_end()
{
  guard("tcp turn end", [&] {
    // Reports first: an owner learns that its connect failed before
    // anything else of the socket reaches it.
    if (due_ & due_reports) {
      due_ &= ~due_reports;
      std::vector<report> now;
      now.swap(reports_);
      for (report& r : now)
        if (this->*r.slot)
          (this->*r.slot)(this, std::move(r.result));
    }
    send_gathered();
    if (due_ & due_written) {
      due_ &= ~due_written;
      on_written(writer_.failure().is_ok() ? writer_.total() : 0, writer_.failure());
    }
    if (due_ & due_delivery) {
      due_ &= ~due_delivery;
      if (state_ == tcp_state::open)
        deliver_tls();
    }
  });
}

void tcp_t::send_gathered()
{
  if (gathered_.empty())
    return;
  std::string bytes;
  bytes.swap(gathered_);
  write_to_tls(bytes.data(), bytes.size());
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

void tcp_t::destroy()
{
  if (evt_)
    evt_->cancel_turn_end(this);
  end_setup();
  // A handshake step under way still uses the session: the socket goes
  // once its result is back.
  if (stepping_) {
    doomed_ = true;
    return;
  }
  --sockets_alive;
  delete this;
}

error tcp_t::tls_client_init()
{
  // One context per trust store, name and mode for the whole process; the
  // name is still checked per connection, on the session.
  error e = layer_.use_shared_context(server_name, configure::tls_mode.load());
  if (e.is_ok())
    e = tls_init();
  if (e.is_ok())
    layer_.offer_ticket();
  return e;
}

bool tcp_t::session_reused()
{
  return layer_.reused();
}

error tcp_t::tls_init()
{
  error e = layer_.make_session(server_name);
  return e.is_ok() ? bio_init() : e;
}

error tcp_t::bio_init()
{
  return layer_.make_bios();
}

void tcp_t::tls_handshake()
{
  advance_handshake();
}

bool tcp_t::tls_accept()
{
  const bool done = layer_.accept() == tls_layer::step::done;
  bio_to_socket();
  return done;
}

void tcp_t::bio_to_socket()
{
  if (stepping_)
    return;
  std::string out;
  layer_.take_output(out);
  if (state_ == tcp_state::handshaking || state_ == tcp_state::open)
    write_to_network(std::move(out));
}

void tcp_t::update()
{
  if (state_ != tcp_state::handshaking && state_ != tcp_state::open)
    return;
  sockaddr_storage where;
  int length = sizeof where;
  if (uv_tcp_getsockname(&tcp_, reinterpret_cast<sockaddr*>(&where), &length) == 0)
    local = addr_of(reinterpret_cast<const sockaddr*>(&where), id());
  length = sizeof where;
  if (uv_tcp_getpeername(&tcp_, reinterpret_cast<sockaddr*>(&where), &length) == 0)
    remote = addr_of(reinterpret_cast<const sockaddr*>(&where), id());
}

void tcp_t::advance_handshake()
{
  if (state_ != tcp_state::handshaking || stepping_)
    return;
  handshake_pool& pool = handshake_pool::shared();
  if (!pool.enabled() || !loop_ || setups_here <= 1) {
    finish_step(layer_.handshake());
    return;
  }
  // Only the first step (the ClientHello) runs without something new to
  // read; any other would find nothing to do.
  if (layer_.finished() || (layer_.started() && layer_.input_pending() == 0))
    return;
  // The bytes lent from this read go with the session, copied.
  layer_.settle();
  stepping_ = true;
  step_loop_ = loop_;
  pool.run(this, &tcp_t::step_on_pool_s);
}

void tcp_t::step_on_pool_s(void* self)
{
  auto* socket = static_cast<tcp_t*>(self);
  socket->step_result_ = socket->layer_.handshake();
  // Once posted, the socket is the loop's again: nothing here touches it.
  std::shared_ptr<event> loop = std::move(socket->step_loop_);
  loop->send(&tcp_t::on_step_s, self);
}

void tcp_t::on_step_s(void* self)
{
  auto* socket = static_cast<tcp_t*>(self);
  guard("tls handshake step", [&] { socket->on_step(); });
}

void tcp_t::on_step()
{
  stepping_ = false;
  if (doomed_) {
    destroy();
    return;
  }
  // What arrived during the step follows what the session has not read.
  if (!arrived_.empty()) {
    layer_.feed(arrived_.data(), arrived_.size());
    layer_.settle();
    std::string().swap(arrived_);
  }
  // A read error during the step has failed the socket already, and a
  // closing one sends nothing more.
  if (state_ != tcp_state::handshaking)
    return;
  finish_step(step_result_);
  if (state_ == tcp_state::open)
    deliver_tls();
  else
    advance_handshake();
}

void tcp_t::finish_step(tls_layer::step step)
{
  if (step == tls_layer::step::done) {
    // The client's last flight waits for what the owner writes on hearing
    // of the connection (a relay's head and the program's first bytes), so
    // that both leave in one segment and the server reads them in one go.
    // Bytes the owner gathers for the end of the turn take it along then.
    state_ = tcp_state::open;
    end_setup();
    connect_tls_(this, error::ok());
    if (gathered_.empty())
      bio_to_socket();
    return;
  }
  // A failed handshake still sends its alert.
  bio_to_socket();
  if (step == tls_layer::step::failed)
    fail_handshake();
}

void tcp_t::fail_handshake()
{
  state_ = tcp_state::failed;
  end_setup();
  connect_tls_(this, error::fail("tls handshake failure"));
}

void tcp_t::deliver_tls()
{
  char chunk[tls_step];
  if (!coalesce_) {
    // One callback per SSL_read, which never returns more than one record.
    while (read_ && state_ == tcp_state::open && layer_.readable()) {
      const int n = layer_.read(chunk, sizeof chunk);
      if (n <= 0)
        break;
      call_read(chunk, static_cast<size_t>(n), error::ok());
    }
  } else if (read_) {
    // Everything goes to the owner at once, decrypted straight into the
    // loop thread's area; a callback that reached another socket's
    // delivery from inside this one would find it lent and use its own.
    plain_loan loan;
    std::string& all = loan.bytes();
    size_t size = 0;
    while (layer_.readable()) {
      if (all.size() < size + record_max)
        all.resize(std::max(size + record_max, 2 * all.size()));
      const int n = layer_.read(all.data() + size, static_cast<int>(record_max));
      if (n <= 0)
        break;
      size += static_cast<size_t>(n);
    }
    if (size > 0)
      call_read(all.data(), size, error::ok());
  }
  // Reading may make the session answer (a key update, say).
  if (state_ == tcp_state::open) {
    bio_to_socket();
    layer_.release_idle_buffers();
  }
}

void tcp_t::call_read(const void* data, size_t length, error e)
{
  // The callback may set another one while it runs, so it runs from here
  // and goes back only when none was set; meanwhile nothing is delivered
  // from inside it.
  read_fn running = std::exchange(read_, nullptr);
  running(this, data, length, std::move(e));
  if (!read_)
    read_ = std::move(running);
}

void tcp_t::on_data(ssize_t n, const uv_buf_t* buf)
{
  if (n == 0 || state_ == tcp_state::failed || state_ == tcp_state::closing)
    return;
  if (n < 0) {
    if (state_ == tcp_state::handshaking)
      fail_handshake();
    else if (read_)
      call_read(nullptr, 0, fail(tls ? "tls read " : "tcp read ", static_cast<int>(n)));
    return;
  }
  if (!tls) {
    if (read_)
      call_read(buf->base, static_cast<size_t>(n), error::ok());
    return;
  }
  if (stepping_) {
    arrived_.append(buf->base, static_cast<size_t>(n));
    return;
  }
  layer_.feed(buf->base, static_cast<size_t>(n));
  // Data that came with the end of the handshake is delivered once the
  // owner has heard of it (and set its read callback there).
  advance_handshake();
  if (state_ == tcp_state::open)
    deliver_tls();
  // libuv's buffer goes after this; the session keeps what it has not read
  // (a step on the pool took it along already).
  if (!stepping_)
    layer_.settle();
}

void tcp_t::on_written(int count, const error& e)
{
  if (e.is_ok() && state_ == tcp_state::handshaking) {
    advance_handshake();
    if (state_ == tcp_state::open)
      deliver_tls();
    return;
  }
  if (write_) {
    // As in call_read: the callback may write again with another one.
    write_fn running = std::exchange(write_, nullptr);
    running(this, static_cast<size_t>(count), e);
    if (!write_)
      write_ = std::move(running);
  }
  if (e.is_ok() && state_ == tcp_state::open)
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
  self->connect_request_.reset();
  guard("tcp connect", [&] { self->on_connected(status); });
}

void tcp_t::on_listen_s(uv_stream_t* server, int status)
{
  auto* self = static_cast<tcp_t*>(server->data);
  guard("tcp listen",
        [&] { self->listen_(self, status == 0 ? error::ok() : fail("tcp listen ", status)); });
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
