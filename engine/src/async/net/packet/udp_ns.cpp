// The lwIP side of the in-stack UDP endpoint. This unit must not include
// libuv (see socket.h).
#include "async/net/packet/udp_ns.h"

#include "async/net/packet/nic.h"
#include "async/net/packet/nic_mgr.h"
#include "async/net/packet/port_text.h"
#include "log.h"
#include "lwip/udp.h"
#include "port/udp_custom.h"

namespace varnik::async::net::tunnel {

namespace {

// Appends the numeric lwIP code to the prefix, so ERR_VAL (-6) from a write reads "udp_ns write
// -6".
error stack_failure(const char* what, int err)
{
  return error::fail(std::string(what) + std::to_string(err));
}

// Why a datagram cannot leave, before the stack is asked: ERR_OK when it can.
err_t check_send(const addr& destination, const addr& source, uint16_t& dst_port,
                 uint16_t& src_port)
{
  if (!parse_port(destination.port, dst_port) || !parse_port(source.port, src_port))
    return ERR_VAL;
  // A reply cannot mix families: the stack would read one address as the other.
  if (destination.family != source.family ||
      (destination.family != addr::family_ipv4 && destination.family != addr::family_ipv6))
    return ERR_VAL;
  return ERR_OK;
}

}  // namespace

struct udp_ns_t::stack {
  static void on_recv_s(void* arg, struct udp_pcb*, struct pbuf* p, const ip_addr_t* source,
                        u16_t source_port, const ip_addr_t* destination, u16_t destination_port)
  {
    auto* ep = static_cast<udp_ns_t*>(arg);
    // A datagram in one buffer, as every one the device hands over is, is
    // read where it lies; only a chain is copied together.
    std::string joined;
    const void* data = p->payload;
    // len covers this buffer alone, tot_len the whole chain: for 1400 bytes held as 1000 + 400
    // they differ, and both parts are joined.
    if (p->len != p->tot_len) {
      joined.resize(p->tot_len);
      pbuf_copy_partial(p, joined.data(), p->tot_len, 0);
      data = joined.data();
    }
    const size_t length = p->tot_len;
    const addr from(source, std::to_string(source_port));
    const addr to(destination, std::to_string(destination_port));
    // An empty datagram still reaches the callback with both addresses, but marked as a failure.
    const error result = length == 0 ? error::fail("udp_ns read -1") : error::ok();
    // The callback may close the endpoint: nothing touches it afterwards.
    read_fn cb = ep->read_;
    guard("udp_ns read", [&] {
      if (cb)
        cb(ep, from, to, data, length, result);
    });
    // The buffer is released only after the callback, so data is valid just for the duration of
    // that call.
    pbuf_free(p);
  }
};

udp_ns_t* make_udp(uint64_t id)
{
  return new udp_ns_t(id);
}

udp_ns_t::udp_ns_t(uint64_t id) : udp(id) {}

udp_ns_t::~udp_ns_t()
{
  // After close the pointer is null, so the record is not removed twice; otherwise it goes here,
  // before receiving_, which it points at, is freed.
  if (pcb_)
    udp_remove(pcb_);
}

void udp_ns_t::open(const std::shared_ptr<event>&, completion_fn cb)
{
  if (open_ || pcb_)
    return;
  open_ = std::move(cb);
  pcb_ = udp_new_ip_type(IPADDR_TYPE_ANY);
  // Called through a copy, because the callback may close the endpoint and so destroy open_ while
  // it runs.
  completion_fn report = open_;
  if (report)
    report(this, pcb_ ? error::ok() : error::out_of_memory());
}

void udp_ns_t::connect(const addr&, completion_fn) {}

void udp_ns_t::bind(const addr& address, completion_fn cb)
{
  if (bind_)
    return;
  bind_ = std::move(cb);
  uint16_t port = 0;
  // Stays in place when there is no record or the port text does not parse, so both cases are
  // reported as failures.
  err_t err = ERR_ARG;
  if (pcb_ && parse_port(address.port, port))
    err = udp_bind(pcb_, IP_ANY_TYPE, port);
  if (err == ERR_OK)
    local = addr(&pcb_->local_ip, std::to_string(pcb_->local_port));
  completion_fn report = bind_;
  if (report)
    report(this, err == ERR_OK ? error::ok() : stack_failure("udp_ns bind ", err));
}

void udp_ns_t::read(read_fn cb)
{
  read_ = std::move(cb);
  // A later read only swaps the callback, which the next datagram picks up; without a record it is
  // stored but nothing is registered.
  if (receiving_ || !pcb_)
    return;
  receiving_ = std::make_unique<udp_recv_custom_slot>();
  receiving_->fn = &stack::on_recv_s;
  receiving_->arg = this;
  udp_recv_custom(pcb_, receiving_.get());
}

void udp_ns_t::write(const void*, size_t, write_fn) {}

void udp_ns_t::write(const addr& destination, const void* data, size_t length, write_fn cb)
{
  write(destination, local, data, length, std::move(cb));
}

void udp_ns_t::write(const addr& destination, const addr& source, const void* data, size_t length,
                     write_fn cb)
{
  write_ = std::move(cb);
  if (!pcb_)
    return;
  // The cast wraps above 65535 (65536 becomes 0); the full length is tested below, before any
  // copy, so such a buffer is never filled or sent.
  struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(length), PBUF_POOL);
  if (!p)
    return;
  nic_t* nic = nic_mgr::unique().find_nic(source);
  uint16_t dst_port = 0;
  uint16_t src_port = 0;
  err_t err = length > 0xffff ? err_t{ERR_MEM} : pbuf_take(p, data, static_cast<u16_t>(length));
  // Each step runs only while err is still ERR_OK, so the first failure is the one reported.
  if (err == ERR_OK)
    err = check_send(destination, source, dst_port, src_port);
  if (err == ERR_OK && (!nic || !nic->get_netif()))
    err = ERR_IF;
  if (err == ERR_OK)
    err = udp_sendto_custom(pcb_, p, destination.stack(), dst_port, source.stack(), src_port,
                            nic->get_netif());
  // Freed here whether or not the send was attempted or succeeded.
  pbuf_free(p);
  write_fn report = write_;
  // The full length is passed even on failure, so only the error tells whether the datagram was
  // handed over.
  if (report)
    report(this, length, err == ERR_OK ? error::ok() : stack_failure("udp_ns write ", err));
}

void udp_ns_t::close(close_fn cb)
{
  close_ = std::move(cb);
  if (pcb_) {
    udp_disconnect(pcb_);
    udp_remove(pcb_);
    pcb_ = nullptr;
  }
  close_fn report = close_;
  if (report)
    report(this);
  // Must come last: it deletes this object, which the callback above still receives alive.
  destroy();
}

void udp_ns_t::destroy()
{
  delete this;
}

}  // namespace varnik::async::net::tunnel
