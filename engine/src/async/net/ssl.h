// A TLS session: the state of one TLS connection, run over the BIOs its owner
// gives it (two memory BIOs, or the engine's own stream BIO).
#pragma once

#include <string>

#include <openssl/ssl.h>

namespace varnik::async::net {

class bio;
class cerkey;
class ssl_ctx;

// One-time initialisation of the TLS library, before the loop thread starts.
void tls_init();

// Owns one library session; freeing it also frees the BIOs attached to it.
class ssl {
public:
  ssl() = default;
  ssl(const ssl&) = delete;
  ssl& operator=(const ssl&) = delete;
  virtual ~ssl();

  // SSL_read: the byte count, or 0 or less when nothing could be read.
  virtual int read(void* buffer, int length);
  // SSL_write into the write BIO; its result.
  virtual int write(const void* data, int length);
  // One step of the handshake as client or server; the library's result.
  virtual int connect();
  virtual int accept();
  // Sets the pair's certificate and key: 0 when both took, else 1003.
  virtual int use_cerkey(const cerkey* pair);
  // Attaches the two BIOs; the session owns them from then on. Returns 0.
  virtual int set_bio(bio& read_bio, bio& write_bio);
  virtual bool is_init_finished();
  virtual int get_error(int result);
  // The host name the client sent, or null.
  virtual const char* get_servername();
  // Makes a session on the context; null on failure.
  virtual SSL* make(ssl_ctx& context);
  // As above, and also sends `name` as SNI and requires the server's
  // certificate to be valid for it (an IP literal is checked as an address).
  virtual SSL* make(ssl_ctx& context, const std::string& name);

  SSL* get() { return ssl_; }

private:
  SSL* ssl_ = nullptr;
};

}  // namespace varnik::async::net
