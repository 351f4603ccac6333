// The road both local proxies share once they know where a client wants to
// go: the outbound connection, directly or through the tunnel server, and
// the relay between the two sockets until either side ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/tcp.h"
#include "object.h"

namespace varnik::async::net {

// One proxied connection: the accepted client socket and the outbound
// socket, both carrying the connection's id. The registry owns every link;
// socket callbacks hold only the id and find the link again, so a callback
// that fires after `close` does nothing. Engine loop thread only.
class proxy_link : public object, public std::enable_shared_from_this<proxy_link> {
public:
  // What a slow side lets the other side queue before that side stops
  // reading. Small enough that a thousand connections stay cheap, large
  // enough to keep a loopback or LAN link busy.
  static constexpr size_t high_water = size_t{1} << 20;

  proxy_link(uint64_t id, tcp* client, tcp* outbound, std::shared_ptr<event> evt);
  ~proxy_link() override;

  // The client connections of both proxies that exist now.
  static size_t open_links();

  // Asks both sockets to close (each frees itself) and leaves the registry,
  // which destroys the link: callers touch nothing of it afterwards.
  void close();

  // Starts reading the client once the accept has completed.
  void start();

  // Runs `f` on the link registered under the id, if it is still there and
  // open. The link stays alive until `f` returns, even when `f` closes it.
  static void with(uint64_t id, const std::function<void(proxy_link&)>& f);

protected:
  // Bytes from the client before the relay runs: the proxy's own protocol.
  virtual void on_request(const char* data, size_t length) = 0;
  // The outbound connection is up (and the tunnel head written): the proxy
  // writes what goes first to either side.
  virtual void on_outbound_ready() = 0;

  // Connects towards host:port. With `by_rule`, a name the domain rule does
  // not select goes direct while ForceRouting is off; everything else goes
  // through the tunnel server. Client reading pauses until the road is up.
  void route(bool by_rule);

  // After `close` the sockets are gone; steps that follow a write check this.
  bool closed() const { return client == nullptr; }

  void write_client(const void* data, size_t length) { write_to(client, data, length); }
  void write_outbound(const void* data, size_t length) { write_to(outbound, data, length); }

  tcp* client;
  tcp* outbound;
  std::shared_ptr<event> evt;
  std::string host;
  std::string port;

private:
  void on_client_read(const void* data, size_t length, const error& e);
  void on_outbound_read(const void* data, size_t length, const error& e);
  void connect_direct();
  void connect_tunnel();
  void exchange(const error& e, bool with_head);
  void relay();
  void write_to(tcp* socket, const void* data, size_t length);
  void on_written(tcp* socket, const error& e);
  void on_water(tcp* socket, bool above);
  void end_of(tcp* side);

  // Whether this link counts among open_links (a listener's own does not).
  const bool counted_;
  bool relaying_ = false;
  // One side has ended; the link closes once the other side's queue is
  // empty, so that the last bytes the ended side sent are not lost.
  tcp* draining_ = nullptr;
};

// The shape both proxies share: the proxy's id and its listening socket.
// `start` registers a link with null sockets under the proxy's id, which
// keeps the proxy alive for its listen callback, and makes a connection by
// `make` for every accepted client.
class proxy_listener {
public:
  using make_fn = std::function<std::shared_ptr<proxy_link>(uint64_t id, tcp* client, tcp* outbound,
                                                            std::shared_ptr<event> evt)>;

  proxy_listener();

  uint64_t id;
  tcp* listener;

protected:
  // Listens on address:port with a `Link` for every client, and stores the
  // port it listens on ("0" becomes the port the system chose; the text as
  // given when the bind failed) into the option `port_option`.
  template <class Link>
  void serve(const std::string& address, const std::string& port, const std::shared_ptr<event>& evt,
             std::string& port_option) const
  {
    const std::string bound =
        listen(address, port, evt,
               [](uint64_t link_id, tcp* client, tcp* outbound,
                  std::shared_ptr<event> loop) -> std::shared_ptr<proxy_link> {
                 return std::make_shared<Link>(link_id, client, outbound, std::move(loop));
               });
    configure::write(port_option, bound);
  }

private:
  std::string listen(const std::string& address, const std::string& port,
                     const std::shared_ptr<event>& evt, make_fn make) const;
};

}  // namespace varnik::async::net
