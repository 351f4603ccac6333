// A memory BIO: the in-memory pipe between a TLS session and the socket that
// moves its bytes to and from the network.
#pragma once

#include <openssl/bio.h>

namespace varnik::async::net {

// Refers to one library BIO without owning it: once attached to a session
// with ssl::set_bio, the session frees it. A BIO that is never attached is
// leaked, which only happens when the session itself could not be made.
class bio {
public:
  bio() = default;
  bio(const bio&) = delete;
  bio& operator=(const bio&) = delete;
  virtual ~bio() = default;

  virtual BIO* get() { return bio_; }
  // BIO_read and BIO_write: the byte count, or 0 or less when nothing moved.
  virtual int read(void* buffer, int length);
  virtual int write(const void* data, int length);
  // Makes a memory BIO, stores it and returns it (null on failure).
  virtual BIO* make();
  // Whether the memory BIO holds no bytes but still the buffer they were
  // in: a memory BIO never gives its buffer back, however large the
  // biggest write or read once made it.
  bool drained_with_memory();
  // Makes a fresh memory BIO in the place of this one and returns it; null,
  // leaving this one as it was, on failure. The caller hands the new one to
  // the session (SSL_set0_rbio, SSL_set0_wbio), which frees the old one.
  BIO* renew();

private:
  BIO* bio_ = nullptr;
};

}  // namespace varnik::async::net
