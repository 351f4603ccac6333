// TLS contexts and sessions driven entirely in memory: the engine's client
// and server sessions, and plain OpenSSL peers pinned to one version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "async/net/bio.h"
#include "async/net/cerkey.h"
#include "async/net/ssl.h"
#include "async/net/ssl_ctx.h"
#include "tls_peer.h"

namespace {

using varnik::async::net::bio;
using varnik::async::net::cerkey;
using varnik::async::net::ssl;
using varnik::async::net::ssl_ctx;
using varnik::async::net::stream_bio;
using varnik::async::net::tls_make_cerkey;

// Moves everything waiting in one BIO into another.
void pump(BIO* from, BIO* to)
{
  char chunk[4096];
  int n;
  while ((n = BIO_read(from, chunk, sizeof chunk)) > 0)
    BIO_write(to, chunk, n);
}

// Runs a handshake between two sessions over memory BIOs; true when both
// sides finished.
bool handshake(SSL* client, SSL* server)
{
  for (int round = 0; round < 10; ++round) {
    SSL_connect(client);
    pump(SSL_get_wbio(client), SSL_get_rbio(server));
    SSL_accept(server);
    pump(SSL_get_wbio(server), SSL_get_rbio(client));
    if (SSL_is_init_finished(client) && SSL_is_init_finished(server))
      return true;
  }
  return false;
}

void attach_memory_bios(SSL* session)
{
  SSL_set_bio(session, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
}

class ssl_fixture : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(keys_.ok);
    setenv("SSL_CERT_FILE", keys_.ca().c_str(), 1);
    const std::string key = test_tls::read_file(keys_.key());
    const std::string certificate = test_tls::read_file(keys_.cert());
    pair_ = tls_make_cerkey(key.data(), key.size(), certificate.data(), certificate.size());
    ASSERT_TRUE(pair_ && pair_->certificate() && pair_->key());
  }

  // A plain OpenSSL context pinned to one version, at security level 0 so
  // that the old versions can be offered at all.
  static SSL_CTX* pinned(const SSL_METHOD* method, int version)
  {
    SSL_CTX* ctx = SSL_CTX_new(method);
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    return ctx;
  }

  // An engine client session with its two memory BIOs.
  void make_client(ssl_ctx& ctx, ssl& session, const std::string& name)
  {
    ASSERT_NE(ctx.client(), nullptr);
    ASSERT_NE(name.empty() ? session.make(ctx) : session.make(ctx, name), nullptr);
    ASSERT_TRUE(read_bio_.make() && write_bio_.make());
    EXPECT_EQ(session.set_bio(read_bio_, write_bio_), 0);
  }

  test_tls::pki keys_{"ssl"};
  std::unique_ptr<cerkey> pair_;
  bio read_bio_;
  bio write_bio_;
};

struct version_case {
  int version;
  bool client_accepts;  // the engine's client against a server of this version
  bool server_accepts;  // the engine's server against a client of this version
};

class ssl_versions : public ssl_fixture, public ::testing::WithParamInterface<version_case> {};

TEST_P(ssl_versions, client_and_server_contexts_take_only_their_versions)
{
  const version_case& c = GetParam();
  {
    ssl_ctx ctx;
    ssl client;
    make_client(ctx, client, "hive.test");
    SSL_CTX* peer = pinned(TLS_server_method(), c.version);
    SSL_CTX_use_certificate(peer, pair_->certificate());
    SSL_CTX_use_PrivateKey(peer, pair_->key());
    SSL* server = SSL_new(peer);
    attach_memory_bios(server);
    EXPECT_EQ(handshake(client.get(), server), c.client_accepts);
    SSL_free(server);
    SSL_CTX_free(peer);
  }
  {
    ssl_ctx ctx;
    ssl server;
    ASSERT_NE(ctx.server([](SSL*, int*, void*) { return SSL_TLSEXT_ERR_OK; }), nullptr);
    ASSERT_NE(server.make(ctx), nullptr);
    ASSERT_EQ(server.use_cerkey(pair_.get()), 0);
    attach_memory_bios(server.get());
    SSL_CTX* peer = pinned(TLS_client_method(), c.version);
    SSL* client = SSL_new(peer);
    attach_memory_bios(client);
    EXPECT_EQ(handshake(client, server.get()), c.server_accepts);
    SSL_free(client);
    SSL_CTX_free(peer);
  }
}

// TLS 1.1 is inside the client's range, but OpenSSL 3's default security
// level refuses its signatures, so only the range itself is checked for it.
INSTANTIATE_TEST_SUITE_P(cases, ssl_versions,
                         ::testing::Values(version_case{TLS1_VERSION, false, false},
                                           version_case{TLS1_2_VERSION, true, true},
                                           version_case{TLS1_3_VERSION, true, true}));

TEST_F(ssl_fixture, version_ranges_of_the_two_contexts)
{
  ssl_ctx client;
  ssl_ctx server;
  ASSERT_NE(client.client(), nullptr);
  ASSERT_NE(server.server(nullptr), nullptr);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(client.get()), TLS1_1_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(client.get()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(server.get()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(server.get()), TLS1_3_VERSION);
}

// The engine's client against the engine's server: the server sees exactly
// the name the client was made with, or none; its name callback gets the
// server context as argument.
TEST_F(ssl_fixture, the_server_sees_the_name_of_the_session_or_none)
{
  for (const std::string name : {"hive.test", ""}) {
    ssl_ctx client_ctx;
    ssl client;
    make_client(client_ctx, client, name);
    ssl_ctx server_ctx;
    ssl server;
    static void* seen_argument;
    seen_argument = nullptr;
    server_ctx.server([](SSL*, int*, void* argument) {
      seen_argument = argument;
      return SSL_TLSEXT_ERR_OK;
    });
    ASSERT_NE(server.make(server_ctx), nullptr);
    ASSERT_EQ(server.use_cerkey(pair_.get()), 0);
    attach_memory_bios(server.get());
    ASSERT_TRUE(handshake(client.get(), server.get())) << name;
    EXPECT_TRUE(client.is_init_finished());
    EXPECT_EQ(seen_argument, &server_ctx);
    const char* sent = server.get_servername();
    EXPECT_EQ(sent ? std::string(sent) : std::string("(none)"), name.empty() ? "(none)" : name);
    // Data crosses in both directions once the handshake is done.
    EXPECT_EQ(client.write("ping", 4), 4);
    pump(SSL_get_wbio(client.get()), SSL_get_rbio(server.get()));
    char buffer[8] = {};
    EXPECT_EQ(server.read(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_LE(server.read(buffer, sizeof buffer), 0);
    EXPECT_EQ(server.get_error(-1), SSL_ERROR_WANT_READ);
  }
}

// The client context is made once per trust store, name and mode and shared
// from then on; each session still checks its own name, and a later session
// for the same name resumes with a ticket of an earlier one, never a session
// for another name.
TEST_F(ssl_fixture, a_shared_context_checks_each_name_and_resumes_only_that_name)
{
  ssl_ctx first;
  ssl_ctx again;
  ssl_ctx other_name;
  ssl_ctx other_mode;
  ASSERT_NE(first.shared_client("hive.test", 0), nullptr);
  EXPECT_EQ(again.shared_client("hive.test", 0), first.get());
  EXPECT_NE(other_name.shared_client("other.test", 0), first.get());
  EXPECT_NE(other_mode.shared_client("hive.test", 4), first.get());
  EXPECT_TRUE(SSL_CTX_get_mode(first.get()) & SSL_MODE_RELEASE_BUFFERS);

  SSL_CTX* peer = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(peer, pair_->certificate());
  SSL_CTX_use_PrivateKey(peer, pair_->key());
  struct outcome {
    bool finished;
    bool reused;
  };
  // One connection on the shared context under `name`; the client reads
  // what the server sent after the handshake, its tickets among it.
  const auto connect = [&](const std::string& name) {
    ssl client;
    bio in;
    bio out;
    EXPECT_NE(client.make(again, name), nullptr);
    EXPECT_TRUE(in.make() && out.make());
    client.set_bio(in, out);
    again.offer_session(client.get());
    SSL* server = SSL_new(peer);
    attach_memory_bios(server);
    const bool finished = handshake(client.get(), server);
    if (finished) {
      pump(SSL_get_wbio(server), SSL_get_rbio(client.get()));
      char buffer[8];
      client.read(buffer, sizeof buffer);
    }
    const outcome result{finished, SSL_session_reused(client.get()) == 1};
    SSL_free(server);
    return result;
  };
  const outcome full = connect("hive.test");
  EXPECT_TRUE(full.finished);
  EXPECT_FALSE(full.reused);
  const outcome wrong = connect("wrong.test");
  EXPECT_FALSE(wrong.finished) << "a name the certificate does not hold";
  const outcome resumed = connect("hive.test");
  EXPECT_TRUE(resumed.finished);
  EXPECT_TRUE(resumed.reused);
  SSL_CTX_free(peer);
}

// A reader that always leaves a byte unread: the stream BIO's copy holds
// that byte and the newest loan, not everything lent since it last ran dry,
// and the bytes still come out in order.
TEST(stream_bio_copy, holds_only_what_is_unread_when_the_reader_never_catches_up)
{
  stream_bio stream;
  BIO* bio = stream.make();
  ASSERT_NE(bio, nullptr);
  std::string sent;
  std::string read;
  char piece[1000];
  for (int loan = 0; loan < 200; ++loan) {
    std::string lent(1000, '\0');
    for (size_t i = 0; i < lent.size(); ++i)
      lent[i] = static_cast<char>('a' + (loan * 7 + i) % 26);
    sent += lent;
    stream.lend(lent.data(), lent.size());
    const int wanted = loan == 0 ? 999 : 1000;
    ASSERT_EQ(BIO_read(bio, piece, wanted), wanted);
    read.append(piece, static_cast<size_t>(wanted));
    stream.settle();
    ASSERT_EQ(stream.input_pending(), 1u);
    EXPECT_LE(stream.input_kept(), 1001u) << "loan " << loan;
  }
  EXPECT_EQ(read, sent.substr(0, read.size()));
  BIO_free(bio);
}

// A session over a stream BIO reads the bytes lent to it in order, and
// keeps what it has not read when a loan ends: here the server's flights
// and records come in pieces that cut records anywhere, from a buffer that
// is overwritten after each loan, and the client sometimes reads nothing
// before the loan ends.
TEST_F(ssl_fixture, a_stream_bio_keeps_what_the_session_has_not_read_when_a_loan_ends)
{
  ssl_ctx ctx;
  ssl client;
  stream_bio stream;
  ASSERT_NE(ctx.client(), nullptr);
  ASSERT_NE(client.make(ctx, "hive.test"), nullptr);
  BIO* both = stream.make();
  ASSERT_NE(both, nullptr);
  SSL_set_bio(client.get(), both, both);
  SSL_CTX* peer = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(peer, pair_->certificate());
  SSL_CTX_use_PrivateKey(peer, pair_->key());
  SSL* server = SSL_new(peer);
  attach_memory_bios(server);
  SSL_set_accept_state(server);

  std::string received;
  int round = 0;
  // Lends what the server sent to the client in pieces of 1 to 700 bytes.
  const auto deliver = [&] {
    std::string wire;
    char chunk[4096];
    int n;
    while ((n = BIO_read(SSL_get_wbio(server), chunk, sizeof chunk)) > 0)
      wire.append(chunk, static_cast<size_t>(n));
    for (size_t at = 0; at < wire.size(); ++round) {
      const size_t piece = std::min<size_t>(wire.size() - at, 1 + (round * 131) % 700);
      std::string lent = wire.substr(at, piece);
      stream.lend(lent.data(), lent.size());
      if (round % 3 != 0) {
        SSL_connect(client.get());
        char plain[16384];
        while ((n = SSL_read(client.get(), plain, sizeof plain)) > 0)
          received.append(plain, static_cast<size_t>(n));
      }
      stream.settle();
      std::memset(lent.data(), 0x55, lent.size());
      at += piece;
    }
  };
  const auto to_server = [&] {
    std::string out;
    stream.take_output(out);
    BIO_write(SSL_get_rbio(server), out.data(), static_cast<int>(out.size()));
  };
  for (int step = 0; step < 10 && !(client.is_init_finished() && SSL_is_init_finished(server));
       ++step) {
    SSL_connect(client.get());
    to_server();
    SSL_accept(server);
    deliver();
  }
  ASSERT_TRUE(client.is_init_finished());

  std::string sent;
  for (const size_t size : {size_t{5000}, size_t{1}, size_t{16384}, size_t{333}}) {
    std::string record(size, '\0');
    for (size_t i = 0; i < size; ++i)
      record[i] = static_cast<char>(sent.size() + i * 7);
    ASSERT_EQ(SSL_write(server, record.data(), static_cast<int>(size)), static_cast<int>(size));
    sent += record;
  }
  deliver();
  // What the last loans left is read now, as a later network read would.
  char plain[16384];
  int n;
  while ((n = SSL_read(client.get(), plain, sizeof plain)) > 0)
    received.append(plain, static_cast<size_t>(n));
  EXPECT_EQ(stream.input_pending(), 0u);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size();
  // The client's own records leave through the output whole.
  EXPECT_EQ(client.write("pong", 4), 4);
  to_server();
  char answer[8] = {};
  EXPECT_EQ(SSL_read(server, answer, sizeof answer), 4);
  EXPECT_EQ(std::string(answer, 4), "pong");
  SSL_free(server);
  SSL_CTX_free(peer);
}

}  // namespace
