// The lwIP side of the in-stack TCP endpoint. This unit must not include
// libuv (see socket.h).
#include "async/net/packet/tcp_ns.h"

#include <algorithm>
#include <cassert>

#include "async/net/packet/port_text.h"
#include "log.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"

namespace varnik::async::net::tunnel {

namespace {

constexpr u8_t listen_backlog = 255;
// How often the stack polls a connection, in its coarse timer periods:
// to retry bytes it refused, and to time a closed endpoint's lingering.
constexpr u8_t poll_periods = 2;
constexpr unsigned linger_polls_max =
    tcp_ns_t::close_linger_s * 1000 / (poll_periods * TCP_SLOW_INTERVAL);
// The stack takes at most this much in one write (its length is 16 bits).
constexpr size_t max_stack_write = 0xffff;

static_assert(TCP_WND == tcp_ns_t::stack_window && TCP_SND_BUF == tcp_ns_t::stack_window);

// The record whose stack callback is running, and whether the engine
// aborted it meanwhile. Such a callback must tell the stack so (ERR_ABRT),
// and the abort may happen deep in the owner's code (a close from within a
// read callback).
struct tcp_pcb* callback_pcb = nullptr;
bool callback_pcb_aborted = false;

void abort_record(struct tcp_pcb* pcb)
{
  if (pcb == callback_pcb)
    callback_pcb_aborted = true;
  tcp_abort(pcb);
}

error stack_failure(const char* what, int err)
{
  return error::fail(std::string(what) + std::to_string(err));
}

// Keepalive probes on an idle connection: the machine's stack answers them
// while the program's socket exists and with a reset once it has gone.
void probe_when_idle(struct tcp_pcb* pcb)
{
  ip_set_option(pcb, SOF_KEEPALIVE);
  pcb->keep_idle = tcp_ns_t::keepalive_idle_s * 1000;
  pcb->keep_intvl = tcp_ns_t::keepalive_interval_s * 1000;
  pcb->keep_cnt = tcp_ns_t::keepalive_probes;
}

bool closes_gracefully(enum tcp_state state)
{
  return state == SYN_SENT || state == SYN_RCVD || state == ESTABLISHED || state == CLOSE_WAIT;
}

// Takes the engine's functions off a record that the engine lets go of.
void detach(struct tcp_pcb* pcb)
{
  tcp_arg(pcb, nullptr);
  if (pcb->state == LISTEN) {
    tcp_accept(pcb, nullptr);
    return;
  }
  tcp_err(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_poll(pcb, nullptr, 0);
}

// Lets go of a record: a connection closes gracefully (the stack sends what
// it holds, then FIN), or is reset when the stack refuses the close; a
// connection already closing finishes alone; a listening or never used
// record is freed.
void close_record(struct tcp_pcb* pcb)
{
  const enum tcp_state state = pcb->state;
  detach(pcb);
  if (state == LISTEN || state == CLOSED) {
    tcp_close(pcb);
    return;
  }
  if (closes_gracefully(state) && tcp_close(pcb) != ERR_OK)
    abort_record(pcb);
}

}  // namespace

struct tcp_ns_t::stack {
  // Runs the engine's part of one stack callback of `ep` (for its record
  // `pcb`, null when the record is gone): keeps exceptions out of the stack,
  // keeps the endpoint alive until the callback is over, and answers
  // ERR_ABRT when the record was aborted meanwhile.
  template <class F>
  static err_t run(tcp_ns_t* ep, struct tcp_pcb* pcb, F&& fn)
  {
    struct tcp_pcb* const outer_pcb = callback_pcb;
    const bool outer_aborted = callback_pcb_aborted;
    callback_pcb = pcb;
    callback_pcb_aborted = false;
    ++ep->in_callback_;
    guard("tcp_ns callback", fn);
    --ep->in_callback_;
    assert(ep->in_callback_ >= 0);
    const bool aborted = pcb && callback_pcb_aborted;
    callback_pcb = outer_pcb;
    callback_pcb_aborted = outer_aborted;
    if (ep->in_callback_ == 0 && ep->destroy_pending_)
      delete ep;
    return aborted ? ERR_ABRT : ERR_OK;
  }

  static err_t on_tcp_accept(void* arg, struct tcp_pcb* pcb, err_t err)
  {
    if (err != ERR_OK)
      return err;
    auto* listener = static_cast<tcp_ns_t*>(arg);
    if (!pcb)
      return ERR_VAL;
    if (!listener || !listener->listen_) {
      tcp_abort(pcb);
      return ERR_ABRT;
    }
    tcp_ns_t* ep = tunnel::make_tcp(0);
    ep->pcb_ = pcb;
    tcp_arg(pcb, ep);
    tcp_err(pcb, &stack::on_tcp_err);
    tcp_recv(pcb, &stack::on_tcp_read);
    tcp_sent(pcb, &stack::on_tcp_write);
    tcp_poll(pcb, &stack::on_tcp_poll, poll_periods);
    tcp_nagle_disable(pcb);
    probe_when_idle(pcb);
    ep->local = addr(&pcb->local_ip, std::to_string(pcb->local_port));
    ep->remote = addr(&pcb->remote_ip, std::to_string(pcb->remote_port));
    // The new endpoint belongs to the listen callback from here on.
    return run(listener, pcb, [&] { listener->listen_(ep, error::ok()); });
  }

  static err_t on_tcp_read(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err)
  {
    auto* ep = static_cast<tcp_ns_t*>(arg);
    return run(ep, pcb, [&] {
      // A copy: the callback may replace the endpoint's while it runs.
      read_fn cb = ep->read_;
      if (err != ERR_OK) {
        if (p)
          pbuf_free(p);
        if (cb)
          cb(ep, nullptr, 0, stack_failure("tcp_ns read ", err));
        return;
      }
      if (!p) {
        if (cb)
          cb(ep, nullptr, 0, error::fail("tcp_ns read 0 size"));
        return;
      }
      // The window opens again before the bytes have gone anywhere, unless
      // the owner suspended reading.
      if (ep->read_suspended_)
        ep->unopened_window_ += p->tot_len;
      else
        tcp_recved(pcb, p->tot_len);
      for (struct pbuf* q = p; q && cb && ep->pcb_ == pcb && !ep->destroy_pending_; q = q->next)
        cb(ep, q->payload, q->len, error::ok());
      pbuf_free(p);
    });
  }

  static err_t on_tcp_write(void* arg, struct tcp_pcb* pcb, u16_t count)
  {
    auto* ep = static_cast<tcp_ns_t*>(arg);
    return run(ep, pcb, [&] {
      ep->linger_polls_ = 0;
      if (ep->lingering_) {
        ep->flush_queue();
        if (ep->pending_.empty())
          ep->finish_close();
        return;
      }
      write_fn cb = ep->write_;
      if (cb)
        cb(ep, count, count ? error::ok() : error::fail("tcp_ns write 0"));
      if (count && ep->pcb_ == pcb && !ep->destroy_pending_)
        ep->flush_queue();
    });
  }

  static err_t on_tcp_poll(void* arg, struct tcp_pcb* pcb)
  {
    auto* ep = static_cast<tcp_ns_t*>(arg);
    return run(ep, pcb, [&] {
      if (!ep->pending_.empty())
        ep->flush_queue();
      if (!ep->lingering_)
        return;
      if (ep->pending_.empty()) {
        ep->finish_close();
      } else if (++ep->linger_polls_ >= linger_polls_max) {
        ep->pcb_ = nullptr;
        detach(pcb);
        abort_record(pcb);
        ep->destroy();
      }
    });
  }

  // The stack has freed the record already.
  static void on_tcp_err(void* arg, err_t err)
  {
    auto* ep = static_cast<tcp_ns_t*>(arg);
    if (!ep)
      return;
    ep->pcb_ = nullptr;
    run(ep, nullptr, [&] {
      if (ep->lingering_) {
        ep->destroy();
        return;
      }
      const error failure = stack_failure("tcp_ns open ", err);
      if (read_fn cb = ep->read_)
        cb(ep, nullptr, 0, failure);
      else if (completion_fn cb = ep->open_)
        cb(ep, failure);
    });
  }

  // A closed endpoint still sending its queue takes what the program sends
  // meanwhile and drops it: nobody reads it any more.
  static err_t on_linger_read(void*, struct tcp_pcb* pcb, struct pbuf* p, err_t)
  {
    if (p) {
      tcp_recved(pcb, p->tot_len);
      pbuf_free(p);
    }
    return ERR_OK;
  }
};

tcp_ns_t* make_tcp(uint64_t id)
{
  return new tcp_ns_t(id);
}

tcp_ns_t::tcp_ns_t(uint64_t id) : tcp(id, false) {}

tcp_ns_t::~tcp_ns_t()
{
  // Only an endpoint destroyed without close still has a record.
  if (pcb_)
    close_record(pcb_);
}

void tcp_ns_t::open(const std::shared_ptr<event>&, completion_fn cb)
{
  if (pcb_)
    return;
  open_ = std::move(cb);
  pcb_ = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (!pcb_)
    return;
  tcp_arg(pcb_, this);
  tcp_err(pcb_, &stack::on_tcp_err);
}

void tcp_ns_t::connect(const addr&, completion_fn) {}

void tcp_ns_t::connect_tls(const addr&, completion_fn) {}

void tcp_ns_t::connect_tls(const addr&, const std::string&, completion_fn) {}

void tcp_ns_t::listen(const addr& address, completion_fn cb)
{
  if (listen_ || listening_)
    return;
  listening_ = true;
  listen_ = std::move(cb);
  local = address;
  uint16_t port = 0;
  err_t err = ERR_ARG;
  if (pcb_ && parse_port(address.port, port))
    err = tcp_bind(pcb_, IP_ANY_TYPE, port);
  if (err == ERR_OK) {
    struct tcp_pcb* listening = tcp_listen_with_backlog_and_err(pcb_, listen_backlog, &err);
    if (listening) {
      // The stack freed the bound record and made a smaller listening one.
      pcb_ = listening;
      tcp_arg(pcb_, this);
      tcp_accept(pcb_, &stack::on_tcp_accept);
      return;
    }
  }
  completion_fn report = listen_;
  if (report)
    report(this, stack_failure("tcp_ns listen ", err));
}

void tcp_ns_t::accept(tcp*, completion_fn cb)
{
  if (cb)
    cb(this, error::ok());
}

void tcp_ns_t::read(read_fn cb)
{
  read_ = std::move(cb);
}

void tcp_ns_t::write(const void* data, size_t length, write_fn cb)
{
  write_ = std::move(cb);
  // Without a connection nothing can take the bytes any more.
  if (!pcb_ || lingering_ || length == 0) {
    flush_queue();
    return;
  }
  // Behind queued bytes even if the stack has room now, to keep the order.
  pending_.emplace_back(static_cast<const char*>(data), length);
  pending_bytes_ += length;
  flush_queue();
}

void tcp_ns_t::flush(write_fn cb)
{
  write_ = std::move(cb);
  flush_queue();
}

int tcp_ns_t::flush_queue()
{
  if (!pcb_ || pcb_->state == LISTEN)
    return ERR_CONN;
  err_t err = ERR_OK;
  while (!pending_.empty()) {
    const size_t room = std::min<size_t>(tcp_sndbuf(pcb_), max_stack_write);
    if (room == 0)
      break;
    const std::string& front = pending_.front();
    assert(front_taken_ < front.size() && pending_bytes_ >= front.size() - front_taken_);
    const size_t n = std::min(room, front.size() - front_taken_);
    // The stack may refuse although its buffer has room (its segment queue
    // is full or memory is short): the bytes then stay first in the queue
    // and are tried again on the next acknowledgement or poll.
    err = tcp_write(pcb_, front.data() + front_taken_, static_cast<u16_t>(n), TCP_WRITE_FLAG_COPY);
    if (err != ERR_OK)
      break;
    pending_bytes_ -= n;
    front_taken_ += n;
    if (front_taken_ == front.size()) {
      pending_.pop_front();
      front_taken_ = 0;
    }
  }
  const err_t sent = tcp_output(pcb_);
  check_water();
  return err != ERR_OK ? err : sent;
}

void tcp_ns_t::check_water()
{
  if (!water_ || high_water_ == 0)
    return;
  if (!above_water_ && pending_bytes_ >= high_water_) {
    above_water_ = true;
    water_fn cb = water_;
    cb(this, true);
  } else if (above_water_ && pending_bytes_ <= high_water_ / 2) {
    above_water_ = false;
    water_fn cb = water_;
    cb(this, false);
  }
}

void tcp_ns_t::close(close_fn cb)
{
  if (lingering_)
    return;
  reopen_window();
  if (pcb_ && !pending_.empty() && (pcb_->state == ESTABLISHED || pcb_->state == CLOSE_WAIT)) {
    // The owner lets go now; the endpoint keeps the record until the stack
    // has taken the queue. Only the stack's callbacks reach it from here on.
    lingering_ = true;
    read_ = nullptr;
    write_ = nullptr;
    water_ = nullptr;
    open_ = nullptr;
    tcp_recv(pcb_, &stack::on_linger_read);
  } else if (pcb_) {
    struct tcp_pcb* pcb = pcb_;
    pcb_ = nullptr;
    close_record(pcb);
  }
  if (cb)
    cb(this);
  if (!lingering_) {
    destroy();
    return;
  }
  flush_queue();
  if (pending_.empty())
    finish_close();
}

void tcp_ns_t::finish_close()
{
  struct tcp_pcb* pcb = pcb_;
  pcb_ = nullptr;
  if (pcb)
    close_record(pcb);
  destroy();
}

void tcp_ns_t::read_resume()
{
  read_suspended_ = false;
  reopen_window();
}

void tcp_ns_t::read_suspend()
{
  read_suspended_ = true;
}

void tcp_ns_t::reopen_window()
{
  while (pcb_ && unopened_window_ > 0) {
    const size_t n = std::min(unopened_window_, max_stack_write);
    tcp_recved(pcb_, static_cast<u16_t>(n));
    unopened_window_ -= n;
  }
  unopened_window_ = 0;
}

size_t tcp_ns_t::queued() const
{
  return pending_bytes_;
}

void tcp_ns_t::watermark(size_t high, water_fn cb)
{
  high_water_ = high;
  water_ = std::move(cb);
  check_water();
}

void tcp_ns_t::destroy()
{
  if (in_callback_ > 0) {
    destroy_pending_ = true;
    return;
  }
  delete this;
}

}  // namespace varnik::async::net::tunnel
