// Bulk TLS throughput on loopback: the engine's TCP socket with TLS against
// `openssl s_client`, each sending the same bytes to the same sink (a plain
// OpenSSL server on a thread that counts them), printed as a ratio at the end.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "async/event.h"
#include "async/net/tcp.h"
#include "ratio_reporter.h"
#include "tls_peer.h"

extern char** environ;

namespace {

using varnik::error;
using varnik::async::net::addr;
using varnik::async::net::tcp;
using clock_type = std::chrono::steady_clock;

constexpr size_t bulk = size_t{64} << 20;
constexpr size_t chunk = 64 * 1024;
// The engine writes ahead until this much waits, as the relays do.
constexpr size_t write_ahead = size_t{1} << 20;

// A throw-away CA and server certificate, and the bytes to send as a file
// (for s_client's standard input) in the same folder.
struct bench_files {
  bench_files()
  {
    if (!keys.ok)
      std::fprintf(stderr, "make-certs failed\n");
    std::ofstream(payload(), std::ios::binary) << std::string(bulk, 'x');
    setenv("SSL_CERT_FILE", keys.ca().c_str(), 1);
  }
  std::string payload() const { return keys.dir + "/payload.bin"; }

  test_tls::pki keys{"bench"};
};

const bench_files& files()
{
  static bench_files made;
  return made;
}

// Accepts one TLS connection, reads until `bulk` bytes have arrived, then
// closes it. Bounded: gives up when no client comes within ten seconds.
class sink {
public:
  sink()
  {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, files().keys.cert().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, files().keys.key().c_str(), SSL_FILETYPE_PEM);
    listener_ = test_tls::listen_loopback(port);
    thread_ = std::thread([this] { serve(); });
  }
  ~sink()
  {
    join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  void join()
  {
    if (thread_.joinable())
      thread_.join();
  }

  uint16_t port = 0;
  size_t received = 0;

private:
  void serve()
  {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1)
      return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    SSL* session = SSL_new(ctx_);
    SSL_set_fd(session, fd);
    if (SSL_accept(session) == 1) {
      char buffer[65536];
      int n;
      while (received < bulk && (n = SSL_read(session, buffer, sizeof buffer)) > 0)
        received += static_cast<size_t>(n);
    }
    SSL_free(session);
    ::close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::thread thread_;
};

// Sends `bulk` bytes with the engine's socket, keeping at most about
// write_ahead bytes queued; the run ends when the sink closes.
void send_with_engine(uint16_t port)
{
  auto evt = varnik::async::event::make();
  const std::string block(chunk, 'x');
  size_t sent = 0;
  bool pumping = false;
  auto pump = [&](tcp* socket) {
    if (pumping)
      return;
    pumping = true;
    while (sent < bulk && socket->queued() < write_ahead) {
      socket->write(block.data(), block.size(), [](tcp*, size_t, error) {});
      sent += block.size();
    }
    pumping = false;
  };
  tcp* client = tcp::make_tcp(1, true, true);
  client->open(evt, [](tcp*, error) {});
  client->watermark(write_ahead, [&](tcp* self, bool above) {
    if (!above)
      pump(self);
  });
  client->connect_tls(addr("127.0.0.1", std::to_string(port)), "hive.test",
                      [&](tcp* self, error e) {
                        if (e.is_fail()) {
                          std::fprintf(stderr, "%s\n", e.text().c_str());
                          self->close([&](tcp*) { uv_stop(evt->base()); });
                          return;
                        }
                        self->read([&](tcp* me, const void*, size_t, error r) {
                          if (r.is_fail())
                            me->close([&](tcp*) { uv_stop(evt->base()); });
                        });
                        pump(self);
                      });
  evt->loop();
}

void BM_engine_tcp_tls_bulk(benchmark::State& state)
{
  files();
  for (auto _ : state) {
    sink target;
    const auto start = clock_type::now();
    send_with_engine(target.port);
    target.join();
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
    if (target.received < bulk)
      state.SkipWithError("the sink did not get every byte");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bulk));
}

// The same bytes from `openssl s_client`, reading them from a file.
void BM_openssl_s_client_bulk(benchmark::State& state)
{
  files();
  for (auto _ : state) {
    sink target;
    const std::string connect = "127.0.0.1:" + std::to_string(target.port);
    const std::string ca = files().keys.ca();
    const char* argv[] = {"openssl",       "s_client",    "-connect",
                          connect.c_str(), "-servername", "hive.test",
                          "-CAfile",       ca.c_str(),    "-verify_return_error",
                          "-quiet",        "-no_ign_eof", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, files().payload().c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = clock_type::now();
    pid_t child = -1;
    posix_spawnp(&child, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
    target.join();
    state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
    posix_spawn_file_actions_destroy(&actions);
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
    if (target.received < bulk)
      state.SkipWithError("the sink did not get every byte");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bulk));
}

BENCHMARK(BM_engine_tcp_tls_bulk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_openssl_s_client_bulk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double engine = reporter.time_of("BM_engine_tcp_tls_bulk");
  const double peer = reporter.time_of("BM_openssl_s_client_bulk");
  if (engine > 0 && peer > 0)
    std::printf("engine tcp_t TLS throughput / openssl s_client throughput: %.2f\n", peer / engine);
  benchmark::Shutdown();
  return 0;
}
