#include "async/net/ssl_ctx.h"

namespace varnik::async::net {

ssl_ctx::~ssl_ctx()
{
  SSL_CTX_free(ctx_);
}

SSL_CTX* ssl_ctx::make(int min_version, int max_version)
{
  SSL_CTX_free(ctx_);
  ctx_ = SSL_CTX_new(TLS_method());
  if (ctx_ && (!SSL_CTX_set_min_proto_version(ctx_, min_version) ||
               !SSL_CTX_set_max_proto_version(ctx_, max_version))) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  return ctx_;
}

SSL_CTX* ssl_ctx::client()
{
  if (!make(TLS1_1_VERSION, TLS1_3_VERSION))
    return nullptr;
  // Without trusted roots every server fails verification, which is the
  // safe outcome; the context is still usable.
  SSL_CTX_set_default_verify_paths(ctx_);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  return ctx_;
}

SSL_CTX* ssl_ctx::server(servername_fn cb)
{
  if (!make(TLS1_2_VERSION, TLS1_3_VERSION))
    return nullptr;
  SSL_CTX_set_tlsext_servername_callback(ctx_, cb);
  SSL_CTX_set_tlsext_servername_arg(ctx_, this);
  return ctx_;
}

}  // namespace varnik::async::net
