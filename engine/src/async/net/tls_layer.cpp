#include "async/net/tls_layer.h"

#include <algorithm>

namespace varnik::async::net {

namespace {

// The largest piece handed to the session in one SSL_write.
constexpr size_t encrypt_step = size_t{1} << 20;

void rewrite_first_flight(std::string& flight, size_t from, int mode)
{
  constexpr char marker = 0x37;
  if ((mode & 4) && flight[from] == 22)
    flight[from] = marker;
  if ((mode & 2) && flight.size() > from + 5 && flight[from + 5] == 1)
    flight[from + 5] = marker;
}

}  // namespace

tls_layer::~tls_layer()
{
  // The engine ends its connections without a close notification of its
  // own, which since TLS 1.1 leaves their session resumable; but the
  // library, freeing a session that sent none, marks the session it holds
  // as spent, and in TLS 1.3 that is the newest ticket the server sent,
  // one of those the context keeps for the next connection. Every flow
  // would lose its last ticket, and every other connection would run a
  // full handshake. A fatal alert has already spent the session inside the
  // library, so a broken connection still gives up its ticket.
  if (SSL* session = session_.get())
    SSL_set_shutdown(session, SSL_get_shutdown(session) | SSL_SENT_SHUTDOWN);
}

error tls_layer::use_shared_context(const std::string& server_name, int mode)
{
  mode_ = mode;
  return ctx_.shared_client(server_name, mode) ? error::ok() : error::out_of_memory();
}

error tls_layer::make_session(const std::string& server_name)
{
  SSL* made = server_name.empty() ? session_.make(ctx_) : session_.make(ctx_, server_name);
  return made ? error::ok() : error::out_of_memory();
}

error tls_layer::make_bios()
{
  // One BIO serves as both ends.
  BIO* both = session_.get() ? stream_.make() : nullptr;
  if (!both)
    return error::out_of_memory();
  SSL_set_bio(session_.get(), both, both);
  return error::ok();
}

void tls_layer::offer_ticket()
{
  ctx_.offer_session(session_.get());
}

tls_layer::step tls_layer::handshake()
{
  if (session_.is_init_finished())
    return step::done;
  const int r = session_.connect();
  if (r > 0)
    return step::done;
  const int reason = session_.get_error(r);
  return reason == SSL_ERROR_SSL || reason == SSL_ERROR_SYSCALL ? step::failed : step::more;
}

tls_layer::step tls_layer::accept()
{
  if (session_.accept() > 0 && session_.is_init_finished())
    return step::done;
  return step::more;
}

void tls_layer::feed(const char* data, size_t length)
{
  stream_.lend(data, length);
}

void tls_layer::settle()
{
  stream_.settle();
}

void tls_layer::encrypt(const char* data, size_t length)
{
  for (size_t at = 0; at < length; at += encrypt_step) {
    const size_t n = std::min(encrypt_step, length - at);
    session_.write(data + at, static_cast<int>(n));
  }
}

bool tls_layer::readable()
{
  return SSL_has_pending(session_.get()) == 1 || stream_.input_pending() > 0;
}

int tls_layer::read(char* buffer, int length)
{
  return session_.read(buffer, length);
}

void tls_layer::release_idle_buffers()
{
  if (!session_.get())
    return;
  // The library refuses while a record is partly read or written.
  if (!readable())
    SSL_free_buffers(session_.get());
}

void tls_layer::take_output(std::string& out)
{
  const size_t from = out.size();
  if (stream_.output_pending() == 0)
    return;
  stream_.take_output(out);
  if (!first_flight_sent_) {
    first_flight_sent_ = true;
    if (!session_.is_init_finished())
      rewrite_first_flight(out, from, mode_);
  }
}

bool tls_layer::reused()
{
  return session_.get() && SSL_session_reused(session_.get()) == 1;
}

}  // namespace varnik::async::net
