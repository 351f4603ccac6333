// The libuv side of the UDP flow relay: the host's UDP and TLS sockets of
// each flow. The listener's endpoint is reached only through the datagram
// interface, so this unit needs no lwIP header.
#include "async/net/tunnel/tunnel_udp_shared.h"

#include <utility>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/dns/dns_system.h"
#include "async/net/heads.h"
#include "async/net/limits.h"
#include "async/net/packet/udp_mgr.h"
#include "async/net/tcp.h"
#include "async/net/tunnel/udp_srv.h"
#include "async/net/udp.h"
#include "env/env.h"

namespace varnik::async::net::tunnel {

namespace {

tunnel_udp_shared::clock_fn flow_clock = &sys_now;

uint32_t now()
{
  return flow_clock();
}

// The relay acts on no write, open or connect outcome: a lost datagram is
// the program's to repeat, as on any UDP path.
void udp_done(udp*, error) {}
void udp_written(udp*, size_t, error) {}
void tcp_done(tcp*, error) {}
void tcp_written(tcp*, size_t, error) {}

tunnel_udp_shared* flow_of(const object* socket)
{
  return dynamic_cast<tunnel_udp_shared*>(object_mgr::unique().query(socket));
}

// The flow of a TLS socket's callback, or null: when there is none, or when
// the result failed, which closes the flow.
tunnel_udp_shared* flow_for(const object* socket, const error& e)
{
  tunnel_udp_shared* flow = flow_of(socket);
  if (flow && e.is_fail()) {
    flow->close();
    return nullptr;
  }
  return flow;
}

bool same_end(const addr& a, const addr& b)
{
  return a.family == b.family && a.ip == b.ip && a.port == b.port;
}

}  // namespace

// The direct variant's socket handlers.
struct _exchange_udp {
  static void on_reply(udp* socket, const addr& from, const addr&, const void* data, size_t length,
                       error result)
  {
    tunnel_udp_shared* flow = flow_of(socket);
    if (!flow)
      return;
    // The end of a burst of replies changes nothing.
    if (result.code() == error_code::no_data)
      return;
    const bool empty = result.code() == error_code::empty_packet;
    if (result.is_fail() && !empty) {
      flow->close();
      return;
    }
    // Only the destination may answer on its flow: a datagram from any
    // other sender would otherwise reach the program as the destination's.
    if (!same_end(from, flow->destination))
      return;
    if (empty) {
      flow->close();
      return;
    }
    flow->active = 1;
    flow->inner->write(flow->source, flow->destination, data, length, &udp_written);
    if (flow->dns)
      flow->close();
  }
};

// The TLS variant's connection handlers.
struct _exchange_tcp {
  static void on_ready(tcp* socket, error e)
  {
    tunnel_udp_shared* flow = flow_for(socket, e);
    if (!flow)
      return;
    flow->active = 1;
    flow->state = tunnel_udp_shared::state_open;
    socket->read(&_exchange_tcp::on_reply);
    // The head went into the socket first, so it leaves before the
    // datagrams that waited for the connection, each in a record of its own.
    socket->flush(&tcp_written);
    while (!flow->pending.empty()) {
      const std::unique_ptr<std::string>& datagram = flow->pending.front();
      socket->write(datagram->data(), datagram->size(), &tcp_written);
      flow->pending.pop_front();
    }
  }

  // One read is one record, which is one datagram: there is no length field.
  static void on_reply(tcp* socket, const void* data, size_t length, error e)
  {
    tunnel_udp_shared* flow = flow_for(socket, e);
    if (!flow)
      return;
    flow->active = 1;
    if (flow->dns && configure::force.load() == 0)
      configure::match_and_store_dns_answer(data, static_cast<int>(length));
    flow->inner->write(flow->source, flow->destination, data, length, &udp_written);
    // A DNS flow ends with its first answer.
    if (flow->dns)
      flow->close();
  }
};

namespace {

// Hands the first datagram of a new TLS flow to its socket: the head goes
// in first, the datagram waits for the connection. A head that cannot be
// built (an option holding a line break) closes the flow: its datagrams
// never leave without one.
void start_tls(tunnel_udp_shared& flow, const void* data, size_t length)
{
  std::string head;
  if (configure::build_udp_key(flow.destination.ip, flow.destination.port, flow.source.ip,
                               flow.source.port, head)
          .is_fail()) {
    flow.close();
    return;
  }
  flow.pending.push_back(std::make_unique<std::string>(static_cast<const char*>(data), length));
  flow.active = 1;
  tcp* socket = flow.outer_tcp;
  socket->write(head.data(), head.size(), &tcp_written);
  socket->open(env::mainevt, &tcp_done);
  std::string hive;
  addr server;
  {
    std::shared_lock lock(configure::_mutex);
    hive = configure::hive;
    server = addr(configure::hiveip, configure::hiveport);
  }
  server.set_id(flow.id());
  socket->connect_tls(server, hive, &_exchange_tcp::on_ready);
}

void forward_tls(tunnel_udp_shared& flow, const void* data, size_t length)
{
  flow.active = 1;
  if (flow.state == tunnel_udp_shared::state_new) {
    flow.pending.push_back(std::make_unique<std::string>(static_cast<const char*>(data), length));
    return;
  }
  flow.outer_tcp->write(data, length, &tcp_written);
}

void forward_direct(tunnel_udp_shared& flow, const void* data, size_t length)
{
  udp* socket = flow.outer_udp;
  flow.active = 1;
  if (flow.state == tunnel_udp_shared::state_new) {
    flow.state = tunnel_udp_shared::state_open;
    socket->open(env::mainevt, &udp_done);
    socket->connect(flow.destination, &udp_done);
    socket->write(data, length, &udp_written);
    socket->read(&_exchange_udp::on_reply);
    return;
  }
  socket->write(data, length, &udp_written);
}

// Closes flows, the least recently used first, until a new one fits the
// bound.
void make_room()
{
  udp_mgr& table = udp_mgr::unique();
  std::string key;
  uint64_t id = 0;
  while (table.size() >= limits::max_udp_flows && table.least_recent(key, id)) {
    if (auto* flow = dynamic_cast<tunnel_udp_shared*>(object_mgr::unique().query(id)))
      flow->close();
    else
      table.pop(key);
  }
}

// A new flow for the datagram, in the registry and the flow table. The
// variant is direct only for non-DNS ports while ForceRouting is off.
tunnel_udp_shared* make_flow(udp* endpoint, const udp_srv& listener, const addr& source,
                             const addr& destination, const std::string& key)
{
  make_room();
  const uint64_t id = make_object_id();
  const uint8_t dns = listener.is_dns() ? 1 : 0;
  const uint8_t quic = listener.is_quic() ? 1 : 0;
  std::shared_ptr<tunnel_udp_shared> flow;
  if (configure::force.load() == 0 && !dns)
    flow = std::make_shared<tunnel_udp_shared>(id, endpoint, udp::make_udp(id), source, destination,
                                               dns, quic);
  else
    flow = std::make_shared<tunnel_udp_shared>(id, endpoint, tcp::make_tcp(id, true, false), source,
                                               destination, dns, quic);
  object_mgr::unique().push(std::static_pointer_cast<object>(flow));
  udp_mgr::unique().push(key, id);
  return flow.get();
}

}  // namespace

void tunnel_udp_shared::on_datagram(udp* endpoint, const addr& source, const addr& destination,
                                    const void* data, size_t length, error result)
{
  if (addr::is_dns(destination.port)) {
    const int protocol = configure::dns_protocol.load();
    if (protocol != 1)
      dns_system::query(destination, source, data, length);
    if (protocol == 0)
      return;
  }
  auto* listener = dynamic_cast<udp_srv*>(object_mgr::unique().query(endpoint));
  if (!listener)
    return;
  const std::string key =
      udp_mgr::flow_key(source.ip, source.port, destination.ip, destination.port);
  tunnel_udp_shared* flow = nullptr;
  uint64_t id = 0;
  if (udp_mgr::unique().query(key, id)) {
    flow = dynamic_cast<tunnel_udp_shared*>(object_mgr::unique().query(id));
    if (!flow)
      return;
    // An empty datagram from the program ends its flow.
    if (result.is_fail()) {
      flow->close();
      return;
    }
    udp_mgr::unique().touch(key);
  } else {
    if (result.is_fail())
      return;
    flow = make_flow(endpoint, *listener, source, destination, key);
    if (flow->tls) {
      start_tls(*flow, data, length);
      return;
    }
  }
  if (flow->tls)
    forward_tls(*flow, data, length);
  else
    forward_direct(*flow, data, length);
}

void tunnel_udp_shared::set_clock(clock_fn clock)
{
  flow_clock = clock ? clock : &sys_now;
}

tunnel_udp_shared::tunnel_udp_shared(uint64_t id, udp* inner, udp* outer, const addr& source,
                                     const addr& destination, uint8_t dns, uint8_t quic)
    : object(id, true),
      inner(inner),
      outer_udp(outer),
      source(source),
      destination(destination),
      tls(0),
      dns(dns),
      quic(quic),
      last_activity(now())
{}

tunnel_udp_shared::tunnel_udp_shared(uint64_t id, udp* inner, tcp* outer, const addr& source,
                                     const addr& destination, uint8_t dns, uint8_t quic)
    : object(id, true),
      inner(inner),
      outer_tcp(outer),
      source(source),
      destination(destination),
      tls(1),
      dns(dns),
      quic(quic),
      last_activity(now())
{}

bool tunnel_udp_shared::on_timeout()
{
  const uint32_t t = now();
  // The mark becomes a time stamp only here, once a second, so a flow
  // closes 15 to 17 seconds after its last datagram.
  if (active) {
    last_activity = t;
    active = 0;
  }
  if (static_cast<uint32_t>(t - last_activity) > idle_limit_ms) {
    close();
    return false;
  }
  return true;
}

void tunnel_udp_shared::close()
{
  if (outer_tcp)
    outer_tcp->close([](tcp*) {});
  if (outer_udp)
    outer_udp->close([](udp*) {});
  // The sockets free themselves once closed; their late callbacks find no
  // flow under their id.
  outer_tcp = nullptr;
  outer_udp = nullptr;
  udp_mgr::unique().pop(key());
  // Last: this may destroy the flow.
  object_mgr::unique().pop(id());
}

std::string tunnel_udp_shared::key() const
{
  return udp_mgr::flow_key(source.ip, source.port, destination.ip, destination.port);
}

}  // namespace varnik::async::net::tunnel
