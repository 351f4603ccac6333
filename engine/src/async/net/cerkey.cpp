#include "async/net/cerkey.h"

#include <climits>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace varnik::async::net {

cerkey::~cerkey()
{
  X509_free(certificate_);
  EVP_PKEY_free(key_);
}

namespace {
// Replaces the BIO's content with the text; false when it did not all fit.
bool load(BIO* b, const char* text, size_t length)
{
  BIO_reset(b);
  if (length > INT_MAX)
    return false;
  return length == 0 || BIO_write(b, text, static_cast<int>(length)) == static_cast<int>(length);
}
}  // namespace

std::unique_ptr<cerkey> tls_make_cerkey(const char* key, size_t key_length, const char* certificate,
                                        size_t certificate_length)
{
  BIO* b = BIO_new(BIO_s_mem());
  if (!b)
    return nullptr;
  EVP_PKEY* private_key =
      load(b, key, key_length) ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  X509* x509 = load(b, certificate, certificate_length)
                   ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr)
                   : nullptr;
  BIO_free(b);
  // A text that did not parse leaves its reasons on the thread's error
  // queue, where they would be mistaken for a later session's failure.
  ERR_clear_error();
  return std::make_unique<cerkey>(x509, private_key);
}

}  // namespace varnik::async::net
