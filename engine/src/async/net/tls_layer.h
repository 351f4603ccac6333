// The TLS client session of one engine socket, run entirely in memory: the
// socket feeds it what the network delivered and sends on what it produced,
// so that the session itself never touches a socket. It knows nothing of
// libuv; tcp_t puts it over its plain stream.
#pragma once

#include <cstddef>
#include <string>

#include "async/net/bio.h"
#include "async/net/ssl.h"
#include "async/net/ssl_ctx.h"
#include "object.h"

namespace varnik::async::net {

class tls_layer {
public:
  tls_layer() = default;
  tls_layer(const tls_layer&) = delete;
  tls_layer& operator=(const tls_layer&) = delete;
  ~tls_layer();

  // Where one step of the handshake left it.
  enum class step {
    more,    // it waits for the server's next flight
    done,    // finished: application data may move
    failed,  // broken for good (a certificate that does not verify, a bad
             // record); an alert may still wait in the output
  };

  // The steps of a client's set-up, in this order: the process's shared
  // client context for this trust store, name and mode (`mode` is the wire
  // form of the first flight, see take_output); the session on it, which
  // sends `server_name` as SNI and checks the certificate against it when
  // the name is not empty; its BIO, both ends in one; and a ticket of an earlier
  // connection to the same name, so that the session may resume.
  error use_shared_context(const std::string& server_name, int mode);
  error make_session(const std::string& server_name);
  error make_bios();
  void offer_ticket();

  // Advances the handshake as client, or as server.
  step handshake();
  step accept();
  bool finished() { return session_.is_init_finished(); }
  // Whether the handshake has begun: its first flight is written.
  bool started() { return session_.get() && SSL_in_before(session_.get()) == 0; }
  // Bytes fed that the session has not read yet.
  size_t input_pending() const { return stream_.input_pending(); }

  // Bytes that arrived from the network, lent until `settle`: the session
  // reads them where they lie.
  void feed(const char* data, size_t length);
  // The bytes fed last are about to go; what the session has not read of
  // them is kept.
  void settle();
  // Encrypts into the output; the BIO takes it all, so a write never waits. A
  // failure (a broken session) is not reported here: the read side tells.
  void encrypt(const char* data, size_t length);
  // Whether a read can return bytes: they wait decrypted in the session or
  // still encrypted in the input. A read that finds nothing would make the
  // session set up its 16 KiB record buffer and keep it while idle.
  bool readable();
  // Decrypted bytes, at most one record; 0 or less when none are complete.
  int read(char* buffer, int length);
  // Gives the session's record buffers back while nothing waits in them.
  // Releasing buffers on its own, the library keeps the read buffer after
  // records that carry no application data (the server's session tickets,
  // which are often the last thing an idle flow reads): 16 KiB per flow.
  void release_idle_buffers();

  // Everything the session produced since the last call, appended to `out`.
  // The first flight of a client is rewritten for the tunnel server: with
  // bit value 4 of the mode the record's content type (handshake, 22)
  // becomes 0x37, with bit value 2 the handshake type (ClientHello, 1) does;
  // bit value 1 changes nothing. Nothing is ever rewritten again.
  void take_output(std::string& out);

  // Whether the handshake resumed an earlier session of this server.
  bool reused();
  ssl& session() { return session_; }

private:
  ssl_ctx ctx_;
  // Outlives the session, which frees its BIO.
  stream_bio stream_;
  ssl session_;
  int mode_ = 0;
  bool first_flight_sent_ = false;
};

}  // namespace varnik::async::net
