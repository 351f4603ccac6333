// A memory BIO: the in-memory pipe between a TLS session and the socket that
// moves its bytes to and from the network.
#pragma once

#include <cstddef>
#include <string>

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

// A session's two ends in one BIO, in place of a pair of memory BIOs, so
// that bytes are not copied on their way and no buffer stays with an idle
// connection. The session reads the bytes of a network read where they
// lie, lent for the duration of one call (`lend` to `settle`); what it has
// not read by then is kept. What the session writes is appended to a
// string that the socket takes whole (`take_output`). Engine loop thread
// only. The session owns the BIO once attached and frees it; this object
// must outlive the session.
class stream_bio {
public:
  stream_bio() = default;
  stream_bio(const stream_bio&) = delete;
  stream_bio& operator=(const stream_bio&) = delete;
  ~stream_bio();

  // Makes the library BIO over this object; null on failure.
  BIO* make();
  BIO* get() { return bio_; }

  // Bytes the session may read until `settle`; they follow what it has not
  // read yet.
  void lend(const char* data, size_t length);
  // The lent bytes are about to go: what the session has not read of them
  // is copied, to be read first next time.
  void settle();
  // Bytes the session has not read yet.
  size_t input_pending() const;
  // Bytes kept in this object's own copy, read or not.
  size_t input_kept() const { return kept_.size(); }

  // What the session wrote since the last call, appended to `out` (moved
  // when `out` is empty).
  void take_output(std::string& out);
  size_t output_pending() const { return output_.size(); }

private:
  static int on_read(BIO* b, char* out, int length);
  static int on_write(BIO* b, const char* in, int length);
  static long on_ctrl(BIO* b, int command, long number, void* pointer);
  static int on_destroy(BIO* b);

  BIO* bio_ = nullptr;
  const char* lent_ = nullptr;
  size_t lent_length_ = 0;
  size_t lent_read_ = 0;
  std::string kept_;
  size_t kept_read_ = 0;
  std::string output_;
};

}  // namespace varnik::async::net
