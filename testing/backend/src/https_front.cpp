#include "https_front.h"

#include "listener.h"

#include <httplib.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace backend {

using nlohmann::ordered_json;

namespace {

// Requests larger than this are refused; nothing the client sends comes close.
constexpr size_t maxBodyBytes = 8 * 1024 * 1024;
// Requests served at once per listener. Scripted delays hold a worker each,
// so there are more than the library's default of one per core.
constexpr size_t workerThreads = 32;

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Only "%XX" is decoded: the client's URL encoding keeps "+" as itself.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

ApiRequest requestOf(const httplib::Request& req, const ProviderConfig& config) {
  ApiRequest request;
  request.port = static_cast<uint16_t>(req.local_port);
  request.remoteAddress = req.remote_addr;
  const std::string& target = req.target;
  const size_t queryAt = target.find('?');
  const std::string path = percentDecoded(target.substr(0, queryAt));
  const ordered_json query =
      queryAt == std::string::npos ? ordered_json::object() : queryParams(target.substr(queryAt + 1));

  if (req.method == "GET") {
    request.transport = "get";
    request.params = query;
    request.signature = verifyTextSignature(target, config);
  } else {
    request.transport = "post";
    if (!req.body.empty()) {
      try {
        request.params = ordered_json::parse(req.body);
      } catch (const ordered_json::exception& e) {
        request.malformed = std::string("body is not JSON: ") + e.what();
      }
      if (!request.params.is_object()) {
        if (request.malformed.empty()) request.malformed = "body is not a JSON object";
        request.params = ordered_json::object();
      }
    }
    request.signature = verifyMapSignature(request.params, config);
  }
  // The route is told by the path, and for the older dispatcher by its "cmd"
  // word, which travels in the query in either method.
  request.path = routeKey(path, query);
  return request;
}

void cutConnection(const httplib::Request& req) {
  // Shutting the socket down makes the library's own write fail, so the
  // client sees the connection end without a byte of an answer.
  if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

// The body in gzip form, as a server that compresses on the fly sends it.
std::string gzipped(const std::string& body) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("https: gzip cannot start");
  std::string out(deflateBound(&stream, body.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("https: gzip did not finish");
  return out;
}

// Byte `offset` of a generated body: a repeating pattern, so a client that
// keeps it can tell a shifted copy from a good one.
char generatedByte(size_t offset) { return static_cast<char>('a' + offset % 26); }

bool shapesBody(const ApiReply& reply) {
  return reply.chunked || reply.gzip || reply.truncateAfter || reply.generatedBytes;
}

// Sends the body the way the reply asks for (downloads and their failure
// cases). Pieces go out 64 KiB at a time; a provider that returns false
// makes the library close the connection there.
void sendShapedBody(httplib::Response& res, const ApiReply& reply) {
  constexpr size_t piece = 64 * 1024;
  const std::string type = reply.contentType;
  if (reply.generatedBytes && !reply.gzip) {
    const size_t total = static_cast<size_t>(*reply.generatedBytes);
    const size_t cut = reply.truncateAfter ? std::min(total, static_cast<size_t>(*reply.truncateAfter)) : total;
    auto provider = [cut](size_t offset, size_t length, httplib::DataSink& sink) {
      if (offset >= cut) return false;
      std::string bytes(std::min({length, piece, cut - offset}), '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = generatedByte(offset + i);
      return sink.write(bytes.data(), bytes.size());
    };
    if (reply.chunked) {
      res.set_chunked_content_provider(type, [provider, total](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        return provider(offset, piece, sink);
      });
    } else {
      res.set_content_provider(total, type, provider);
    }
    return;
  }
  std::string body = reply.httpBody();
  if (reply.generatedBytes) {
    body.resize(static_cast<size_t>(*reply.generatedBytes));
    for (size_t i = 0; i < body.size(); ++i) body[i] = generatedByte(i);
  }
  if (reply.gzip) {
    body = gzipped(body);
    res.set_header("Content-Encoding", "gzip");
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  const size_t cut =
      reply.truncateAfter ? std::min(shared->size(), static_cast<size_t>(*reply.truncateAfter)) : shared->size();
  auto provider = [shared, cut](size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset >= cut) return false;
    return sink.write(shared->data() + offset, std::min({length, piece, cut - offset}));
  };
  if (reply.chunked) {
    res.set_chunked_content_provider(type, [provider, shared, cut](size_t offset, httplib::DataSink& sink) {
      if (offset >= shared->size() && cut == shared->size()) {
        sink.done();
        return true;
      }
      return provider(offset, piece, sink);
    });
  } else {
    res.set_content_provider(shared->size(), type, provider);
  }
}

}  // namespace

ordered_json queryParams(const std::string& query) {
  ordered_json params = ordered_json::object();
  size_t start = 0;
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      const std::string key = percentDecoded(pair.substr(0, equals));
      params[key] = equals == std::string::npos ? "" : percentDecoded(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return params;
}

HttpsFront::HttpsFront(const std::filesystem::path& certFile, const std::filesystem::path& keyFile,
                       const ProviderConfig& config, Dispatcher& dispatcher)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())),
      config_(config),
      dispatcher_(dispatcher) {
  if (!server_->is_valid())
    throw std::runtime_error("https: cannot use certificate " + certFile.string() + " and key " + keyFile.string());
  server_->new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };
  server_->set_payload_max_length(maxBodyBytes);
  server_->set_read_timeout(std::chrono::seconds(10));
  // Every path goes to the dispatcher; the library's own routing only
  // reads the body first, which its pre-routing hook would not.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    const ApiReply reply = dispatcher_.handle(requestOf(req, config_));
    if (reply.drop) {
      cutConnection(req);
      return;
    }
    res.status = reply.status;
    if (shapesBody(reply))
      sendShapedBody(res, reply);
    else
      res.set_content(reply.httpBody(), reply.contentType.c_str());
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
}

HttpsFront::~HttpsFront() { stop(); }

uint16_t HttpsFront::bind(const std::string& address, uint16_t port) {
  port_ = bindListener(*server_, address, port, "https");
  return port_;
}

void HttpsFront::start() { startListener(*server_, thread_, "https port " + std::to_string(port_)); }

void HttpsFront::stop() { stopListener(*server_, thread_); }

}  // namespace backend
