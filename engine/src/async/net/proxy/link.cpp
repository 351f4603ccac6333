#include "async/net/proxy/link.h"

#include "async/net/addr.h"
#include "async/net/configure.h"
#include "async/net/heads.h"
#include "async/net/limits.h"
#include "log.h"

namespace varnik::async::net {

namespace {
// Links with a client, of both proxies.
size_t links_alive = 0;
}  // namespace

proxy_link::proxy_link(uint64_t id, tcp* client, tcp* outbound, std::shared_ptr<event> evt)
    : object(id, false),
      client(client),
      outbound(outbound),
      evt(std::move(evt)),
      counted_(client != nullptr)
{
  if (counted_)
    ++links_alive;
}

proxy_link::~proxy_link()
{
  if (counted_)
    --links_alive;
}

size_t proxy_link::open_links()
{
  return links_alive;
}

void proxy_link::with(uint64_t id, const std::function<void(proxy_link&)>& f)
{
  auto* link = dynamic_cast<proxy_link*>(object_mgr::unique().query(id));
  if (!link || link->closed())
    return;
  const std::shared_ptr<proxy_link> keep = link->shared_from_this();
  f(*link);
}

void proxy_link::close()
{
  if (closed())
    return;
  client->close(nullptr);
  outbound->close(nullptr);
  client = nullptr;
  outbound = nullptr;
  object_mgr::unique().pop(id());
}

void proxy_link::start()
{
  const uint64_t key = id();
  client->read([key](tcp*, const void* data, size_t length, error e) {
    with(key, [&](proxy_link& link) { link.on_client_read(data, length, e); });
  });
}

void proxy_link::on_client_read(const void* data, size_t length, const error& e)
{
  if (e.is_fail())
    end_of(client);
  else if (relaying_)
    write_outbound(data, length);
  else
    on_request(static_cast<const char*>(data), length);
}

void proxy_link::on_outbound_read(const void* data, size_t length, const error& e)
{
  if (e.is_fail())
    end_of(outbound);
  else
    write_client(data, length);
}

void proxy_link::route(bool by_rule)
{
  // Nothing more is read from the client until the road is up; what came
  // with the request stays with the proxy and goes first.
  client->read_suspend();
  // Longer than any host name: nowhere to go, and nothing to test the rule
  // or write a head with.
  if (!limits::name_fits(host)) {
    close();
    return;
  }
  if (by_rule && configure::force.load() == 0 && !configure::match_domain(host))
    connect_direct();
  else
    connect_tunnel();
}

void proxy_link::connect_direct()
{
  const uint64_t key = id();
  addr::lookup(evt, host, port, nullptr, [key](addr address, object*, error e) {
    with(key, [&](proxy_link& link) {
      if (e.is_fail()) {
        link.close();
        return;
      }
      link.outbound->connect(address, [key](tcp*, error done) {
        with(key, [&](proxy_link& ready) { ready.exchange(done, false); });
      });
    });
  });
}

void proxy_link::connect_tunnel()
{
  const uint64_t key = id();
  const std::string hive_ip = configure::read(configure::hiveip);
  const std::string hive_port = configure::read(configure::hiveport);
  addr::lookup(evt, hive_ip, hive_port, nullptr, [key](addr address, object*, error e) {
    with(key, [&](proxy_link& link) {
      if (e.is_fail()) {
        link.close();
        return;
      }
      link.outbound->connect_tls(
          address, configure::read(configure::hive), [key](tcp*, error done) {
            with(key, [&](proxy_link& ready) { ready.exchange(done, true); });
          });
    });
  });
}

void proxy_link::exchange(const error& e, bool with_head)
{
  if (e.is_fail()) {
    close();
    return;
  }
  if (with_head) {
    std::string head;
    // A host or option that would forge header lines ends the connection
    // rather than reach the tunnel server.
    if (configure::build_tcp_key(host, port, head).is_fail()) {
      close();
      return;
    }
    write_outbound(head.data(), head.size());
  }
  if (closed())
    return;
  const uint64_t key = id();
  outbound->read([key](tcp*, const void* data, size_t length, error r) {
    with(key, [&](proxy_link& link) { link.on_outbound_read(data, length, r); });
  });
  relaying_ = true;
  on_outbound_ready();
  if (!closed())
    relay();
}

void proxy_link::relay()
{
  // From here each side reads only while the other side's queue is below
  // the mark, so a slow peer holds at most high_water plus one read.
  const uint64_t key = id();
  auto water = [key](tcp* socket, bool above) {
    with(key, [&](proxy_link& link) { link.on_water(socket, above); });
  };
  client->watermark(high_water, water);
  if (closed())
    return;
  outbound->watermark(high_water, water);
  if (!closed() && outbound->queued() < high_water)
    client->read_resume();
}

void proxy_link::on_water(tcp* socket, bool above)
{
  if (draining_)
    return;
  tcp* reader = socket == client ? outbound : client;
  if (above)
    reader->read_suspend();
  else
    reader->read_resume();
}

void proxy_link::write_to(tcp* socket, const void* data, size_t length)
{
  if (closed())
    return;
  const uint64_t key = id();
  socket->write(data, length, [key](tcp* written, size_t, error e) {
    with(key, [&](proxy_link& link) { link.on_written(written, e); });
  });
}

void proxy_link::on_written(tcp* socket, const error& e)
{
  // A failed write leaves that socket's writer stuck; the link would only
  // hang with the other side paused, so it ends now.
  if (e.is_fail() || (draining_ && socket != draining_ && socket->queued() == 0))
    close();
}

void proxy_link::end_of(tcp* side)
{
  tcp* other = side == client ? outbound : client;
  if (!relaying_ || draining_ || other->queued() == 0) {
    close();
    return;
  }
  // The other side still has bytes of the ended side to deliver: it gets
  // them before the link closes, and reads nothing more meanwhile.
  draining_ = side;
  other->read_suspend();
}

proxy_listener::proxy_listener() : id(make_object_id()), listener(tcp::make_tcp(id, false, true)) {}

std::string proxy_listener::listen(const std::string& address, const std::string& port,
                                   const std::shared_ptr<event>& evt, make_fn make) const
{
  object_mgr::unique().push(make(id, nullptr, nullptr, evt));
  listener->open(evt, [](tcp*, error) {});
  const std::string where = address + " port " + port;
  listener->listen(addr(address, port), [evt, make, where](tcp* self, error e) {
    // A proxy that cannot listen serves nothing; the host learns why.
    if (e.is_fail()) {
      log_line("proxy on " + where + ": " + e.text());
      return;
    }
    if (!object_mgr::unique().query(self))
      return;
    const uint64_t key = make_object_id();
    if (proxy_link::open_links() >= limits::max_proxy_links) {
      // Taken off the queue and closed, so that the listener is not woken
      // for it again.
      tcp* refused = tcp::make_tcp(key, false, true);
      refused->open(evt, [](tcp*, error) {});
      refused->accept(self, [](tcp* socket, error) { socket->close(nullptr); });
      return;
    }
    tcp* client = tcp::make_tcp(key, false, true);
    tcp* outbound = tcp::make_tcp(key, true, true);
    object_mgr::unique().push(make(key, client, outbound, evt));
    client->open(evt, [](tcp*, error) {});
    outbound->open(evt, [](tcp*, error) {});
    client->accept(self, [key](tcp*, error accepted) {
      proxy_link::with(key, [&](proxy_link& link) {
        if (accepted.is_fail())
          link.close();
        else
          link.start();
      });
    });
  });
  return listener->local.port.empty() ? port : listener->local.port;
}

}  // namespace varnik::async::net
