#include "async/net/proxy/http_proxy.h"

#include "async/net/configure.h"
#include "url/parser.h"

namespace varnik::async::net {

namespace {

// Loopback and private addresses are reached directly; every web scheme
// goes through this proxy, and directly when the proxy does not answer.
constexpr const char* pac_direct_part =
    "function FindProxyForURL(url, host) {"
    "if(isInNet(dnsResolve(host), \"127.0.0.0\", \"255.0.0.0\")) {return \"DIRECT\";}"
    "if(isInNet(dnsResolve(host), \"10.0.0.0\", \"255.0.0.0\")) {return \"DIRECT\";}"
    "if(isInNet(dnsResolve(host), \"192.168.0.0\", \"255.255.0.0\")) {return \"DIRECT\";}";
constexpr const char* pac_proxied_schemes[] = {"http", "https", "ws", "wss"};

std::string pac_body(const std::string& port)
{
  const std::string to_proxy = "{return \"PROXY 127.0.0.1:" + port + "; DIRECT\";}";
  std::string body = pac_direct_part;
  for (const char* scheme : pac_proxied_schemes)
    body += std::string("if(shExpMatch(url,\"") + scheme + ":*\")) " + to_proxy;
  return body + "return \"DIRECT\";}";
}

}  // namespace

const std::string& resp_tunnel = *new std::string("HTTP/1.1 200 Connection Established\r\n\r\n");

std::string pac_answer(const std::string& port)
{
  const std::string body = pac_body(port);
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: application/x-ns-proxy-autoconfig\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

void http_proxy::start(const std::string& address, const std::string& port,
                       const std::shared_ptr<event>& evt) const
{
  serve<proxy_shared>(address, port, evt, configure::proxy_port);
}

proxy_shared::proxy_shared(uint64_t id, tcp* client, tcp* outbound, std::shared_ptr<event> evt)
    : proxy_link(id, client, outbound, std::move(evt))
{}

void proxy_shared::on_request(const char* data, size_t length)
{
  // After the PAC answer the client may still send; nothing goes anywhere.
  if (state != 0)
    return;
  request_.append(data, length);
  const bool took = parser_.input(data, static_cast<int32_t>(length));
  // A malformed head closes at once, wherever the fault is; the library's
  // own limit on the head's size bounds what request_ can hold.
  if (!took || parser_.failed()) {
    close();
    return;
  }
  head_length_ += parser_.parsed();
  // Routing waits for the whole head, so that the target is complete and,
  // for CONNECT, so that the tunnel gets exactly the bytes after the head.
  if (parser_.headers_complete)
    on_head();
}

void proxy_shared::on_head()
{
  state = 1;
  const bool tunnel = parser_.method == "CONNECT";
  if (!tunnel && parser_.method == "GET" && parser_.url == "/proxy") {
    on_pac();
    return;
  }
  url::parser target;
  const bool split = tunnel ? target.input_host(parser_.url) : target.input(parser_.url);
  // A target without a host (an origin-form request other than the PAC
  // file) has nowhere to go.
  if (!split || target.host.empty()) {
    close();
    return;
  }
  host = target.host;
  port = target.port;
  route(true);
}

void proxy_shared::on_pac()
{
  const std::string answer = pac_answer(configure::read(configure::proxy_port));
  write_client(answer.data(), answer.size());
}

void proxy_shared::on_outbound_ready()
{
  if (parser_.method == "CONNECT") {
    write_client(resp_tunnel.data(), resp_tunnel.size());
    // Bytes the client sent right behind the CONNECT head (a TLS
    // ClientHello, say) are the tunnel's first bytes.
    if (request_.size() > head_length_)
      write_outbound(request_.data() + head_length_, request_.size() - head_length_);
  } else {
    write_outbound(request_.data(), request_.size());
  }
  request_.clear();
  request_.shrink_to_fit();
}

}  // namespace varnik::async::net
