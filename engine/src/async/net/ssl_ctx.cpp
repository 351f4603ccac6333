#include "async/net/ssl_ctx.h"

#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include <openssl/x509.h>

namespace varnik::async::net {

namespace {

// Shared contexts are kept for the life of the process; past this many
// (trust stores, names and modes that come and go) a connection gets a
// context of its own again.
constexpr size_t shared_max = 64;
// Tickets kept per shared context: enough for a burst of new connections.
constexpr size_t tickets_max = 64;

// A ticket with the server name that the connection it came from sent.
struct ticket_t {
  std::string name;
  SSL_SESSION* session;
};

struct shared_entry {
  std::string key;
  SSL_CTX* ctx = nullptr;
  std::deque<ticket_t> tickets;
};

// Every loop thread may connect; one lock guards the list and the tickets.
struct shared_contexts {
  std::mutex mutex;
  std::vector<shared_entry*> entries;
  int index = -1;
};

// Never destroyed: a loop thread may still connect while the process exits.
shared_contexts& shared()
{
  static auto* contexts = new shared_contexts;
  return *contexts;
}

// The path OpenSSL would read for the environment variable, and what is
// there now: a trust store rewritten in place makes a new key.
std::string describe_path(const char* variable, const char* fallback)
{
  const char* set = std::getenv(variable);
  const std::string path = set ? set : fallback;
  std::string text = path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0)
    text += "|" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
            std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
            std::to_string(info.st_mtim.tv_nsec);
  return text;
}

std::string trust_store_key()
{
  return describe_path(X509_get_default_cert_file_env(), X509_get_default_cert_file()) + "\n" +
         describe_path(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
}

shared_entry* entry_of(SSL_CTX* ctx)
{
  const int index = shared().index;
  return index < 0 ? nullptr : static_cast<shared_entry*>(SSL_CTX_get_ex_data(ctx, index));
}

// The server name a client session sends, "" for none.
std::string name_of(SSL* session)
{
  const char* name = SSL_get_servername(session, TLSEXT_NAMETYPE_host_name);
  return name ? name : "";
}

// The library hands over a new session (a TLS 1.3 ticket, or a TLS 1.2
// session) once it is resumable; keeping it takes the reference.
int on_new_session(SSL* session, SSL_SESSION* ticket)
{
  shared_entry* entry = entry_of(SSL_get_SSL_CTX(session));
  if (!entry)
    return 0;
  std::lock_guard<std::mutex> lock(shared().mutex);
  entry->tickets.push_back({name_of(session), ticket});
  while (entry->tickets.size() > tickets_max) {
    SSL_SESSION_free(entry->tickets.front().session);
    entry->tickets.pop_front();
  }
  return 1;
}

}  // namespace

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

SSL_CTX* ssl_ctx::shared_client(const std::string& server_name, int mode)
{
  const std::string key = trust_store_key() + "\n" + server_name + "\n" + std::to_string(mode);
  std::lock_guard<std::mutex> lock(shared().mutex);
  for (shared_entry* entry : shared().entries) {
    if (entry->key == key) {
      SSL_CTX_up_ref(entry->ctx);
      SSL_CTX_free(ctx_);
      ctx_ = entry->ctx;
      return ctx_;
    }
  }
  if (!client())
    return nullptr;
  // A session's record buffers are freed whenever they run empty: an idle
  // connection holds none.
  SSL_CTX_set_mode(ctx_, SSL_MODE_RELEASE_BUFFERS);
  if (shared().entries.size() >= shared_max)
    return ctx_;
  if (shared().index < 0)
    shared().index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  auto* entry = new shared_entry{key, ctx_, {}};
  if (shared().index < 0 || SSL_CTX_set_ex_data(ctx_, shared().index, entry) != 1) {
    delete entry;
    return ctx_;
  }
  // The library's own cache would keep every session; the tickets are kept
  // here instead, to be offered once each.
  SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx_, &on_new_session);
  SSL_CTX_up_ref(ctx_);
  shared().entries.push_back(entry);
  return ctx_;
}

void ssl_ctx::offer_session(SSL* session)
{
  shared_entry* entry = ctx_ && session ? entry_of(ctx_) : nullptr;
  if (!entry)
    return;
  // A resumed session skips the certificate check, so a ticket only goes
  // to a session for the very name it was issued under.
  const std::string name = name_of(session);
  SSL_SESSION* ticket = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    for (auto it = entry->tickets.end(); it != entry->tickets.begin() && !ticket;) {
      --it;
      if (it->name != name)
        continue;
      SSL_SESSION* candidate = it->session;
      it = entry->tickets.erase(it);
      if (SSL_SESSION_is_resumable(candidate))
        ticket = candidate;
      else
        SSL_SESSION_free(candidate);
    }
  }
  if (!ticket)
    return;
  SSL_set_session(session, ticket);
  SSL_SESSION_free(ticket);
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
