#include "async/net/heads.h"

#include <mutex>
#include <optional>

#include "async/net/addr.h"
#include "async/net/configure.h"
#include "async/net/limits.h"

namespace varnik::async::net::configure {

namespace {

// Collects the lines of one head; the first refused value is remembered and
// ends the build.
class head_writer {
public:
  explicit head_writer(const char* request_line) { text_.append(request_line).append("\r\n"); }

  void header(const char* name, const std::string& value)
  {
    if (refused_)
      return;
    if (value.find_first_of("\r\n") != std::string::npos) {
      refused_ = name;
      return;
    }
    text_.append(name).append(": ").append(value).append("\r\n");
  }

  // "[address]:port" for an IPv6 address, "address:port" otherwise. An
  // address longer than any host name is refused like a forged line.
  void endpoint(const char* name, const std::string& address, const std::string& port)
  {
    if (!limits::name_fits(address)) {
      if (!refused_)
        refused_ = name;
      return;
    }
    header(name, addr::is_ipv6(address) ? "[" + address + "]:" + port : address + ":" + port);
  }

  error finish(std::string& out)
  {
    if (refused_) {
      out.clear();
      return error::fail(std::string("head build ") + *refused_);
    }
    text_.append("\r\n");
    out = std::move(text_);
    return error::ok();
  }

private:
  std::string text_;
  std::optional<const char*> refused_;
};

// Host and the six identity headers, common to the three heads. The caller
// holds the shared lock.
void identity(head_writer& head)
{
  head.header("Host", hive);
  head.header("Qz-UID", uid);
  head.header("Qz-App", app);
  head.header("Qz-Token", token);
  head.header("Qz-Device", device);
  head.header("Qz-Platform", platform);
  head.header("Qz-Version", version);
}

}  // namespace

error build_tcp_key(const std::string& remote, const std::string& remote_port, std::string& out)
{
  std::shared_lock lock(_mutex);
  head_writer head("GET /api/net/tcp/v2 HTTP/1.1");
  identity(head);
  head.endpoint("Qz-Remote", remote, remote_port);
  return head.finish(out);
}

error build_udp_key(const std::string& remote, const std::string& remote_port,
                    const std::string& local, const std::string& local_port, std::string& out)
{
  std::shared_lock lock(_mutex);
  head_writer head("GET /api/net/udp/v2 HTTP/1.1");
  identity(head);
  head.endpoint("Qz-Remote", remote, remote_port);
  head.endpoint("Qz-Local", local, local_port);
  return head.finish(out);
}

error build_direct_key(std::string& out)
{
  std::shared_lock lock(_mutex);
  head_writer head("GET /api/tunnel/data HTTP/1.1");
  identity(head);
  if (tunnel_mode.load() == 1) {
    head.header("Qz-Tunnel-IP", tunnel_ip);
    head.header("Qz-Tunnel-Gateway", tunnel_gateway);
  }
  return head.finish(out);
}

}  // namespace varnik::async::net::configure
