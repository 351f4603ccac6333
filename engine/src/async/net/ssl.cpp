#include "async/net/ssl.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "async/net/addr.h"
#include "async/net/bio.h"
#include "async/net/cerkey.h"
#include "async/net/ssl_ctx.h"

namespace varnik::async::net {

namespace {
constexpr int use_cerkey_failed = 1003;

// Requires the peer's certificate to be valid for the name: the DNS names of
// a host name, or the IP entries of an address literal.
bool require_name(SSL* session, const std::string& name)
{
  X509_VERIFY_PARAM* param = SSL_get0_param(session);
  if (addr::is_ipv4(name) || addr::is_ipv6(name))
    return X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) == 1;
}
}  // namespace

void tls_init()
{
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

ssl::~ssl()
{
  SSL_free(ssl_);
}

int ssl::read(void* buffer, int length)
{
  return SSL_read(ssl_, buffer, length);
}

int ssl::write(const void* data, int length)
{
  return SSL_write(ssl_, data, length);
}

int ssl::connect()
{
  // SSL_get_error reads the thread's error queue, which must hold only
  // what this step leaves there.
  ERR_clear_error();
  return SSL_connect(ssl_);
}

int ssl::accept()
{
  ERR_clear_error();
  return SSL_accept(ssl_);
}

int ssl::use_cerkey(const cerkey* pair)
{
  // A key of another type than the certificate is stored without complaint
  // in a slot of its own; the final check catches every mismatch.
  if (!pair || SSL_use_certificate(ssl_, pair->certificate()) != 1 ||
      SSL_use_PrivateKey(ssl_, pair->key()) != 1 || SSL_check_private_key(ssl_) != 1) {
    ERR_clear_error();
    return use_cerkey_failed;
  }
  return 0;
}

int ssl::set_bio(bio& read_bio, bio& write_bio)
{
  SSL_set_bio(ssl_, read_bio.get(), write_bio.get());
  return 0;
}

bool ssl::is_init_finished()
{
  return ssl_ && SSL_is_init_finished(ssl_);
}

int ssl::get_error(int result)
{
  return SSL_get_error(ssl_, result);
}

const char* ssl::get_servername()
{
  return SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
}

SSL* ssl::make(ssl_ctx& context)
{
  SSL_free(ssl_);
  ssl_ = context.get() ? SSL_new(context.get()) : nullptr;
  return ssl_;
}

SSL* ssl::make(ssl_ctx& context, const std::string& name)
{
  if (!make(context))
    return nullptr;
  if (SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1 || !require_name(ssl_, name)) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  return ssl_;
}

}  // namespace varnik::async::net
