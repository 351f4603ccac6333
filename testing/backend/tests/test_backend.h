// What the backend tests share: a backend started in-process on loopback
// with a throw-away CA, and a small client that signs and sends requests
// the way the app does. The client side is written apart from the server's
// own code (its own canonical JSON, scrambling and query building), so a
// fault on one side is not mirrored on the other.
#pragma once

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "backend/server.h"

namespace backend::test {

using nlohmann::ordered_json;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The CA and server certificate of the test process (made once, shared).
struct TestCerts {
  std::filesystem::path dir;
  std::filesystem::path ca() const { return dir / "ca.crt"; }
  std::filesystem::path cert() const { return dir / "server.crt"; }
  std::filesystem::path key() const { return dir / "server.key"; }
};
const TestCerts& testCerts();

// The provider keys as the client reads them from config/backend.json.
struct ClientKeys {
  std::string secret;
  std::string replacements;  // the eleven characters for "&", "0" .. "9"
  std::string cipherKeyHex;
};
const ClientKeys& clientKeys();

ordered_json commonFields(const std::string& lang = "en");
// `params` followed by the common fields.
ordered_json withCommonFields(ordered_json params, const std::string& lang = "en");
// Adds "timestamp" and "sign" to a parameter map (the map form).
void signMap(ordered_json& params);
// The GET target of `path` with `params` and the text-form signature.
std::string signedTarget(const std::string& path, const ordered_json& params);

// The standard output of a shell command.
std::string run(const std::string& command);

struct Answer {
  int status = 0;  // 0 when the connection failed
  std::string body;
  ordered_json json() const;
};

// One message-transport exchange: scrambled request, half-close, read to
// the end, descramble. An empty text means the server sent nothing.
std::string exchangeMessage(uint16_t port, const std::string& path, const ordered_json& data);

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A client that trusts the test CA and verifies the certificate.
  std::unique_ptr<httplib::SSLClient> client() const;
  Answer post(const std::string& path, const ordered_json& params) const;
  // The `data` of a signed POST of `params` with the common fields, as the
  // app sends it; the answer must be HTTP 200.
  ordered_json call(const std::string& path, ordered_json params) const;
  Answer get(const std::string& target) const;
  ordered_json message(const std::string& path, const ordered_json& data) const;
  std::vector<ordered_json> log() const;

  virtual Options options() const;
  std::unique_ptr<Server> server;
};

}  // namespace backend::test
