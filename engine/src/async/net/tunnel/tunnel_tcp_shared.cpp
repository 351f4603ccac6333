#include "async/net/tunnel/tunnel_tcp_shared.h"

#include <cassert>
#include <mutex>
#include <shared_mutex>

#include "async/net/configure.h"
#include "async/net/heads.h"
#include "async/net/limits.h"
#include "env/env.h"

namespace varnik::async::net::tunnel {

namespace {

void ignore_completion(tcp*, error) {}

// The tunnel server's address and name, read in one go under the shared
// side of the options' lock.
struct hive_target {
  std::string name, ip, port;
};

hive_target read_hive()
{
  std::shared_lock lock(configure::_mutex);
  return {configure::hive, configure::hiveip, configure::hiveport};
}

// The program's bytes towards the outside socket.
void _upload(tcp* endpoint, const void* data, size_t length, error e);
// The outside socket's bytes towards the program.
void _download(tcp* socket, const void* data, size_t length, error e);
// The completion of every write to the outside socket.
void _uploaded(tcp* socket, size_t, error e);
// The completion of the direct connect and of the tunnel's TLS set-up.
void _exchange(tcp* socket, error e);

// The flow of a socket's callback, or null when it is gone. A failure
// (a failed connect or set-up, the outside socket's end of stream or read
// error) closes the flow and gives null too.
tunnel_tcp_shared* flow_unless_failed(tcp* socket, const error& e)
{
  tunnel_tcp_shared* flow = find_tcp_flow(socket);
  if (flow && e.is_fail()) {
    flow->close();
    return nullptr;
  }
  return flow;
}

// The accept completion: the flow's road decision.
void _decide(tcp* endpoint, error e)
{
  if (tunnel_tcp_shared* flow = flow_unless_failed(endpoint, e))
    flow->decide(endpoint);
}

void _upload(tcp* endpoint, const void* data, size_t length, error e)
{
  tunnel_tcp_shared* flow = find_tcp_flow(endpoint);
  if (!flow || !flow->outer)
    return;
  if (e.is_fail()) {
    // The program's FIN or a stack error: what it sent still goes out.
    flow->close(true);
    return;
  }
  // Before the connection is up the socket keeps the bytes, behind the
  // head, in order.
  flow->outer->write(data, length, &_uploaded);
}

void _uploaded(tcp* socket, size_t, error e)
{
  if (tunnel_tcp_shared* flow = find_tcp_flow(socket))
    flow->upload_written(std::move(e));
}

// On the server's or destination's end, bytes still queued towards the
// program are handed on by the in-stack endpoint after its close.
void _download(tcp* socket, const void* data, size_t length, error e)
{
  if (tunnel_tcp_shared* flow = flow_unless_failed(socket, e))
    flow->deliver_down(data, length);
}

void _exchange(tcp* socket, error e)
{
  if (tunnel_tcp_shared* flow = flow_unless_failed(socket, e))
    flow->connected();
}

}  // namespace

tunnel_tcp_shared* find_tcp_flow(const object* socket)
{
  return dynamic_cast<tunnel_tcp_shared*>(object_mgr::unique().query(socket));
}

void _accept(tcp* endpoint)
{
  // Past the bound the program's connection ends at once; the flows open
  // stay as they are.
  if (tunnel_tcp_shared::open_flows() >= limits::max_tcp_flows) {
    endpoint->close(nullptr);
    return;
  }
  const uint64_t id = make_object_id();
  tcp* outer = tcp::make_tcp(id, true, true);
  endpoint->set_id(id);
  object_mgr::unique().push(new tunnel_tcp_shared(id, endpoint, outer));
  endpoint->accept(endpoint, &_decide);
}

namespace {
size_t flows_alive = 0;
}  // namespace

tunnel_tcp_shared::tunnel_tcp_shared(uint64_t id, tcp* inner, tcp* outer)
    : object(id, false), inner(inner), outer(outer)
{
  ++flows_alive;
}

tunnel_tcp_shared::~tunnel_tcp_shared()
{
  assert(flows_alive > 0);
  --flows_alive;
}

size_t tunnel_tcp_shared::open_flows()
{
  return flows_alive;
}

void tunnel_tcp_shared::decide(tcp* endpoint)
{
  remote = endpoint->local.ip;
  remote_port = endpoint->local.port;
  through_tunnel_ = configure::force.load() != 0 || configure::match_dns_ip(endpoint->local);

  // Everything the endpoint needs is set before the connect starts; its
  // outcome, a failure found at once included, arrives on a later turn.
  endpoint->read(&_upload);
  // The program's unread bytes hold back the outside socket's reading, and
  // the server's untaken bytes hold back the program's side.
  endpoint->watermark(high_water, [](tcp* ep, bool above) {
    if (tunnel_tcp_shared* flow = find_tcp_flow(ep))
      flow->set_download_water(above);
  });
  outer->watermark(high_water, [](tcp* socket, bool above) {
    tunnel_tcp_shared* flow = find_tcp_flow(socket);
    if (!flow || !flow->inner)
      return;
    if (above)
      flow->inner->read_suspend();
    else
      flow->inner->read_resume();
  });

  if (!through_tunnel_) {
    outer->open(env::mainevt, &ignore_completion);
    outer->connect(addr(remote, remote_port), &_exchange);
    return;
  }
  std::string head;
  if (configure::build_tcp_key(remote, remote_port, head).is_fail()) {
    close();
    return;
  }
  // Written before the connection exists, the head becomes the first
  // application data of the TLS connection.
  outer->write(head.data(), head.size(), &_uploaded);
  outer->open(env::mainevt, &ignore_completion);
  const hive_target hive = read_hive();
  outer->connect_tls(addr(hive.ip, hive.port), hive.name, &_exchange);
}

void tunnel_tcp_shared::connected()
{
  connected_ = true;
  // The head and the program's early bytes leave now, in that order.
  outer->flush(&_uploaded);
  if (!draining_) {
    outer->read(&_download);
    return;
  }
  // Nothing goes back to a program that has gone; the server's end or an
  // error still ends the drain early.
  outer->read([](tcp* s, const void*, size_t, error e) {
    tunnel_tcp_shared* flow = find_tcp_flow(s);
    if (flow && e.is_fail())
      flow->finish();
  });
}

void tunnel_tcp_shared::deliver_down(const void* data, size_t length)
{
  if (!inner)
    return;
  inner->write(data, length, [](tcp*, size_t, error) {});
  // The bytes already read are delivered in any case; the limiter only
  // decides whether the next read happens.
  if (!configure::allow_linkdown(static_cast<int>(length))) {
    limit_paused_ = true;
    update_download();
  }
}

void tunnel_tcp_shared::upload_written(error e)
{
  // A drain that went well ends at the next tick: a write completes while
  // the socket is still handing it more of its queue, so an empty queue
  // seen from here does not mean that everything has left.
  if (draining_ && e.is_fail())
    finish();
}

void tunnel_tcp_shared::set_download_water(bool above)
{
  water_paused_ = above;
  update_download();
}

void tunnel_tcp_shared::update_download()
{
  if (!outer || draining_)
    return;
  if (limit_paused_ || water_paused_)
    outer->read_suspend();
  else
    outer->read_resume();
}

void tunnel_tcp_shared::on_call()
{
  if (draining_) {
    if ((connected_ && outer->queued() == 0) || drain_left_ == 0 || --drain_left_ == 0)
      finish();
    return;
  }
  if (limit_paused_ && configure::allow_linkdown(0)) {
    limit_paused_ = false;
    update_download();
  }
}

void tunnel_tcp_shared::close(bool flush_outer)
{
  // During a drain only the outside socket's own end (a failed connect, a
  // write or read error, its end of stream) finishes the flow early.
  if (draining_) {
    if (!flush_outer)
      finish();
    return;
  }
  if (inner) {
    // The endpoint closes gracefully and hands on what it still queues
    // towards the program before its FIN.
    tcp* endpoint = inner;
    inner = nullptr;
    endpoint->close(nullptr);
  }
  if (flush_outer && outer && outer->queued() > 0) {
    draining_ = true;
    drain_left_ = drain_ticks;
    return;
  }
  finish();
}

void tunnel_tcp_shared::finish()
{
  if (outer) {
    tcp* socket = outer;
    outer = nullptr;
    socket->close(nullptr);
  }
  // Last step: the registry holds the flow's only owner.
  object_mgr::unique().pop(id());
}

}  // namespace varnik::async::net::tunnel
