// The local stand-in of the provider's backend: HTTPS JSON API, the message
// transport over TCP, fallback-document pages and a control port, all on
// loopback. Tests start it in-process through this header; the `backend`
// program wraps the same class.
//
// This header is kept free of the HTTP library and of the JSON library, so
// that client tests can link `backend_server` without pulling either in.
// Every structured value crosses it as JSON text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backend {

struct Options {
  // Folder of the answer data (configuration, translations, contents...).
  std::filesystem::path dataDir;
  // The provider configuration shared with the client (signing secret,
  // replacement table, text-cipher key).
  std::filesystem::path configFile;
  // The engine's device-signature keys (config/engine.json when empty).
  std::filesystem::path engineConfigFile;
  // PEM server certificate and key, issued for 127.0.0.1 and localhost.
  std::filesystem::path certFile;
  std::filesystem::path keyFile;
  // Loopback address every listener binds to; anything else is refused.
  std::string bindAddress = "127.0.0.1";
  // One HTTPS listener per entry; 0 picks a free port.
  std::vector<uint16_t> httpsPorts = {0};
  // The message transport; 0 picks a free port, nullopt disables it.
  std::optional<uint16_t> messagePort = 0;
  // Plain-HTTP control port for out-of-process tests; nullopt disables it.
  std::optional<uint16_t> controlPort;
  // When set, every request-log line is also appended to this file.
  std::filesystem::path requestLogFile;
};

// One scripted answer for one request path. Fields left at their defaults
// keep the normal behaviour; JSON-valued fields hold JSON text.
struct Override {
  int status = 0;            // HTTP status to answer with; 0 keeps the handler's
  std::string error;         // JSON object answered as {"error": ...}
  std::string data;          // JSON value that replaces the handler's "data"
  std::optional<std::string> rawBody;  // sent as it is (a malformed body)
  int delayMs = 0;           // wait before answering (bounded, stop-aware)
  bool drop = false;         // close the connection without any answer
  // Message transport only: after the answer, keep the connection open
  // until the client closes it (or the server stops).
  bool keepOpen = false;
  // Only a request that arrived on this listener port takes the override;
  // 0 means any port. Lets one server play several differently behaving hosts.
  uint16_t port = 0;

  // Reads the control port's JSON form: {"status", "error", "data", "body",
  // "delay_ms", "drop", "keep_open", "port"}; throws std::invalid_argument on a malformed text.
  static Override fromJson(const std::string& json);
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads configuration and data, binds every listener and returns once all
  // of them accept connections. Throws std::runtime_error with the reason.
  void start();
  // Stops the listeners, cuts open connections and joins every thread.
  void stop();

  std::vector<uint16_t> httpsPorts() const;
  uint16_t messagePort() const;  // 0 when disabled
  uint16_t controlPort() const;  // 0 when disabled

  // "https://127.0.0.1:PORT" of the listener at `index`.
  std::string httpsBase(size_t index = 0) const;
  // "tcp://127.0.0.1:PORT" of the message transport.
  std::string messageBase() const;
  // Names of the fallback-document pages, served under "/needle/".
  std::vector<std::string> fallbackPageNames() const;

  // Scenario control: overrides are queued per request path (the path as
  // the client sends it, e.g. "/api/v3/ping" or "/light/dispatch/v2?cmd=const")
  // and each request of that path takes the oldest one meant for its port.
  void pushOverride(const std::string& path, Override override);
  void clearOverrides();

  // Live configuration: {"config": {...}, "by_language": {code: {...}}} laid
  // over the configuration data file, merged with the earlier patches; each
  // patch moves the "config" stamp of "last_modified" forward. Throws
  // std::invalid_argument on a malformed text.
  void patchConfiguration(const std::string& json);

  // The request log, one JSON object per line, oldest first.
  std::vector<std::string> requestLog() const;
  void clearRequestLog();

  // The accounts, sessions, guest grants and sent codes: back to the data
  // folder's seed; the whole state and the outbox as JSON text; the
  // server's clock moved by `seconds` from the system clock.
  void resetLedger();
  std::string ledgerSnapshot() const;
  std::string outbox() const;
  void setClockOffset(long long seconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace backend
