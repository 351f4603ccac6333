#include "proxy_harness.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <openssl/evp.h>

#include "async/event.h"
#include "async/net/configure.h"
#include "async/net/proxy/http_proxy.h"
#include "async/net/proxy/socks.h"

namespace proxy_test {

namespace {

namespace configure = varnik::async::net::configure;
using varnik::async::event;

// The engine loop of the test process: made once, run by a detached thread
// for the life of the process, like the loop of a proxy run mode.
const std::shared_ptr<event>& engine_loop()
{
  static const std::shared_ptr<event>* loop = [] {
    auto* made = new std::shared_ptr<event>(event::make());
    std::thread([evt = *made] { evt->loop(); }).detach();
    return made;
  }();
  return *loop;
}

// Runs `fn` on the engine loop thread and waits for it.
void on_loop(const std::function<void()>& fn)
{
  std::promise<void> done;
  engine_loop()->send(
      [&](void*) {
        fn();
        done.set_value();
      },
      nullptr);
  done.get_future().wait();
}

std::atomic<size_t> served{0};

class sha256 {
public:
  sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~sha256() { EVP_MD_CTX_free(ctx_); }
  void add(const char* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string hex()
  {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

private:
  EVP_MD_CTX* ctx_;
};

// Byte x of "/big" is bits 13 to 20 of x times an odd number, which only
// the low 21 bits of x decide: the bytes repeat every 2 MiB, made once, so
// that the web servers hand out their pages without computing a byte (the
// benchmark's downloads would otherwise spend a core's share on it).
constexpr size_t pattern_period = size_t{1} << 21;

const std::string& pattern_bytes()
{
  static const std::string bytes = [] {
    std::string made(pattern_period, '\0');
    for (size_t x = 0; x < pattern_period; ++x)
      made[x] = static_cast<char>((x * 2654435761u) >> 13);
    return made;
  }();
  return bytes;
}

// The proxy forwards a plain request as it came, so the target is in
// absolute form ("http://site.test:port/big"), which HTTP servers accept.
void serve(httplib::Server& server)
{
  server.Get(R"((?:http://[^/]+)?/)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/plain");
  });
  server.Get(R"((?:http://[^/]+)?/big)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        big_size, "application/octet-stream",
        [](size_t offset, size_t length, httplib::DataSink& sink) {
          // Straight from the period, up to its end.
          const size_t at = offset % pattern_period;
          const size_t n = std::min({length, size_t{256 * 1024}, pattern_period - at});
          const bool ok = sink.write(pattern_bytes().data() + at, n);
          size_t seen = served.load();
          while (seen < offset + n && !served.compare_exchange_weak(seen, offset + n)) {
          }
          return ok;
        });
  });
}

// The web targets take bursts of connections at once (hive opens one per
// proxied client), but the HTTP library listens with a backlog of 5, built
// into it: the kernel dropped the handshakes that overflowed it, and they
// came back only with its resends 1, 3, 7 and 15 s later. A second listen
// on the bound socket of `port` gives it room.
void widen_backlog(uint16_t port)
{
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0 &&
        bound.sin_family == AF_INET && ntohs(bound.sin_port) == port)
      ::listen(fd, 1024);
  }
}

// Runs a bound server's loop on a thread of its own and returns once the
// loop runs: stop() does nothing before that, so a test that ends quickly
// would otherwise wait forever for a loop that starts after its stop.
std::thread listen_in_thread(httplib::Server& server)
{
  std::thread thread([&server] { server.listen_after_bind(); });
  for (int waited = 0; !server.is_running() && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return thread;
}

}  // namespace

bool enter_hosts_namespace(std::string& why)
{
  static std::string failure = [] {
    const std::string hosts = "/tmp/core-proxy-hosts-" + std::to_string(getpid());
    std::ofstream(hosts) << "127.0.0.1 localhost " << site << " " << tunnel_site << " hive.test\n";
    if (unshare(CLONE_NEWNS) != 0)
      return std::string("unshare: ") + std::strerror(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mount private: ") + std::strerror(errno);
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      return std::string("mount hosts: ") + std::strerror(errno);
    std::signal(SIGPIPE, SIG_IGN);
    return std::string();
  }();
  why = failure;
  return failure.empty();
}

size_t big_served()
{
  return served.load();
}

void reset_big_served()
{
  served = 0;
}

std::string pattern_at(size_t offset, size_t n)
{
  std::string bytes;
  bytes.reserve(n);
  while (bytes.size() < n) {
    const size_t at = (offset + bytes.size()) % pattern_period;
    bytes.append(pattern_bytes(), at, std::min(n - bytes.size(), pattern_period - at));
  }
  return bytes;
}

std::string big_sha256()
{
  static const std::string digest = [] {
    sha256 sum;
    for (size_t at = 0; at < big_size; at += 1 << 20) {
      const std::string chunk = pattern_at(at, 1 << 20);
      sum.add(chunk.data(), chunk.size());
    }
    return sum.hex();
  }();
  return digest;
}

std::string file_sha256(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  sha256 sum;
  std::string chunk(1 << 20, '\0');
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    sum.add(chunk.data(), static_cast<size_t>(in.gcount()));
  return sum.hex();
}

world::world(const std::string& pki_dir, const std::string& token) : dir_(pki_dir)
{
  setenv("SSL_CERT_FILE", ca().c_str(), 1);
  hive::server_config config;
  config.server_name = "hive.test";
  config.cert_file = dir_ + "/server.crt";
  config.key_file = dir_ + "/server.key";
  config.dns_port = 0;
  hive_ = std::make_unique<hive::server>(config);
  hive_->start();

  web_ = std::make_unique<httplib::Server>();
  serve(*web_);
  web_port_ = static_cast<uint16_t>(web_->bind_to_any_port("127.0.0.1"));
  web_thread_ = listen_in_thread(*web_);
  widen_backlog(web_port_);
  tls_web_ =
      std::make_unique<httplib::SSLServer>(config.cert_file.c_str(), config.key_file.c_str());
  serve(*tls_web_);
  tls_web_port_ = static_cast<uint16_t>(tls_web_->bind_to_any_port("127.0.0.1"));
  tls_web_thread_ = listen_in_thread(*tls_web_);
  widen_backlog(tls_web_port_);

  configure::option("Hive", "hive.test");
  configure::option("HiveIP", "127.0.0.1");
  configure::option("HivePort", std::to_string(hive_->tls_port()));
  configure::option("Token", token);
  configure::option("ForceRouting", "on");
  configure::option("DomainRules", "via\\.tunnel\\.test");

  on_loop([] {
    static varnik::async::net::socks socks;
    static varnik::async::net::http_proxy proxy;
    static bool started = false;
    if (!started) {
      socks.start("127.0.0.1", "0", engine_loop());
      proxy.start("127.0.0.1", "0", engine_loop());
      started = true;
    }
  });
  http_port_ = static_cast<uint16_t>(std::stoi(configure::read(configure::proxy_port)));
  socks_port_ = static_cast<uint16_t>(std::stoi(configure::read(configure::socks_port)));
}

world::~world()
{
  web_->stop();
  tls_web_->stop();
  web_thread_.join();
  tls_web_thread_.join();
  hive_->stop();
}

std::string world::ca() const
{
  return dir_ + "/ca.crt";
}

}  // namespace proxy_test
