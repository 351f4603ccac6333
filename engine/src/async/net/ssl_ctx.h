// A TLS context: the settings that the sessions made on it share.
#pragma once

#include <openssl/ssl.h>

namespace varnik::async::net {

// The library's server-name callback: (session, alert to send, argument).
using servername_fn = int (*)(SSL* session, int* alert, void* argument);

// Owns one library context, made by `client` or `server` and freed with the
// object. A socket makes a new context for every TLS connection.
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
  virtual SSL_CTX* get() { return ctx_; }

private:
  // Frees an earlier context and makes a new one on the general method.
  SSL_CTX* make(int min_version, int max_version);

  SSL_CTX* ctx_ = nullptr;
};

}  // namespace varnik::async::net
