// A TLS context: the settings that the sessions made on it share.
#pragma once

#include <string>

#include <openssl/ssl.h>

namespace varnik::async::net {

// The library's server-name callback: (session, alert to send, argument).
using servername_fn = int (*)(SSL* session, int* alert, void* argument);

// Holds one reference to a library context, made by `client` or `server` or
// shared by `shared_client`, and dropped with the object.
class ssl_ctx {
public:
  ssl_ctx() = default;
  ssl_ctx(const ssl_ctx&) = delete;
  ssl_ctx& operator=(const ssl_ctx&) = delete;
  virtual ~ssl_ctx();

  // A client context: TLS 1.1 to 1.3, the server's chain verified against
  // the system's trusted roots (OpenSSL honours SSL_CERT_FILE and
  // SSL_CERT_DIR), everything else at the library's defaults. Null when it
  // could not be made.
  virtual SSL_CTX* client();
  // A server context: TLS 1.2 to 1.3, with `cb` as the server-name callback
  // and this object as its argument. Null when it could not be made.
  virtual SSL_CTX* server(servername_fn cb);
  // The process's client context for this trust store (the file and folder
  // OpenSSL would load now, as they are on disk now), server name and TLS
  // mode: made with `client` settings on first use and shared from then on,
  // so that the trust store is loaded once. Its sessions keep no record
  // buffers while idle, and it keeps the server's session tickets for the
  // next connection (see offer_session). Null when it could not be made.
  SSL_CTX* shared_client(const std::string& server_name, int mode);
  // Hands a session ticket that the server gave an earlier connection on
  // this shared context to `session`, which then tries to resume; each
  // ticket is offered once. Nothing for a context of another kind.
  void offer_session(SSL* session);
  virtual SSL_CTX* get() { return ctx_; }

private:
  // Frees an earlier context and makes a new one on the general method.
  SSL_CTX* make(int min_version, int max_version);

  SSL_CTX* ctx_ = nullptr;
};

}  // namespace varnik::async::net
