// A certificate with its private key, as loaded from a pair of PEM files.
#pragma once

#include <cstddef>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace varnik::async::net {

// Owns both library objects; either may be null when its text did not parse.
class cerkey {
public:
  cerkey(X509* certificate, EVP_PKEY* key) : certificate_(certificate), key_(key) {}
  cerkey(const cerkey&) = delete;
  cerkey& operator=(const cerkey&) = delete;
  virtual ~cerkey();

  X509* certificate() const { return certificate_; }
  EVP_PKEY* key() const { return key_; }

private:
  X509* certificate_;
  EVP_PKEY* key_;
};

// Parses a PEM private key and a PEM certificate into a new pair. A member
// whose text does not parse stays null; null only when no memory BIO could
// be made. The texts need not be NUL-terminated.
std::unique_ptr<cerkey> tls_make_cerkey(const char* key, size_t key_length, const char* certificate,
                                        size_t certificate_length);

}  // namespace varnik::async::net
