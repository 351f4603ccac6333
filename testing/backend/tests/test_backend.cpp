/*
 * Drives an in-process server the way a real client would, over HTTPS and over a raw TCP message
 * channel. Certificates and client keys are made once per process on first use, while SetUp starts
 * a new server for each test and TearDown stops it. A signed call adds the common fields, then the
 * timestamp and signature, then posts, so the order matters: a field changed after signing is no
 * longer covered. The message channel has its own scrambling and uses no signature.
 */
#include "test_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

namespace backend::test {

namespace {

// EVP_Digest gives 16 bytes for MD5, so the result is 32 lower-case hex characters. The three-byte
// buffer holds two digits and the terminating NUL.
std::string md5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  char hex[3];
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TempDir::TempDir() {
  // Process id plus counter keeps names apart, both between test processes running side by side
  // and between several folders of one process.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("brask-backend-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Process ids come round again, so a folder left by a run that ended early could have this very
  // name; it is emptied before use.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

const TestCerts& testCerts() {
  // One CA per test process: made on first use, removed at exit.
  static const TempDir dir;
  static const TestCerts certs = [] {
    const std::string command = std::string(BACKEND_MAKE_CERTS) + " " + dir.path().string() + " 127.0.0.1 localhost";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-certs failed");
    return TestCerts{dir.path()};
  }();
  return certs;
}

const ClientKeys& clientKeys() {
  static const ClientKeys keys = [] {
    std::ifstream in(BACKEND_CONFIG_FILE);
    const auto json = nlohmann::json::parse(in);
    ClientKeys out;
    out.secret = json["signing_secret"];
    // The order here fixes the index: replacements[0] stands for "&", replacements[1] for "0", up
    // to replacements[10] for "9". signedTarget relies on the same order.
    for (const char ch : std::string("&0123456789"))
      out.replacements += json["signature_replacements"][std::string(1, ch)].get<std::string>();
    // A 32-byte key is 44 base64 characters, and EVP_DecodeBlock counts the padding as a zero
    // byte: 44 / 4 * 3 = 33. Hence 33 bytes of room, of which the loop below uses 32.
    unsigned char raw[33];
    const std::string key = json["text_cipher_key"];
    EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    char hex[3];
    for (int i = 0; i < 32; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", raw[i]);
      out.cipherKeyHex += hex;
    }
    return out;
  }();
  return keys;
}

ordered_json commonFields(const std::string& lang) {
  return {{"app", "brask"},      {"version", "1.0.0"},         {"lang", lang},
          {"platform", "macos"}, {"device", "test-device-01"}, {"channel", "brask"}};
}

ordered_json withCommonFields(ordered_json params, const std::string& lang) {
  const ordered_json common = commonFields(lang);
  // A key already in the map keeps its place but takes the common value; new keys go to the end.
  for (const auto& [key, value] : common.items()) params[key] = value;
  return params;
}

void signMap(ordered_json& params) {
  // Set before the text is built, so the signature covers the timestamp too.
  params["timestamp"] = nowMs();
  // Top-level keys sorted (all test keys are ASCII, so byte order is the
  // UTF-16 order); nested values keep their order.
  std::map<std::string, std::string> sorted;
  // An earlier "sign" is left out, so a map can be signed again. A map of b = "x" and a = 1 gives
  // {"a":1,"b":"x"}, plus the timestamp, with no spaces; the secret follows directly after the
  // closing brace.
  for (const auto& [key, value] : params.items())
    if (key != "sign") sorted[key] = value.dump(-1, ' ', false);
  std::string text = "{";
  for (const auto& [key, value] : sorted) text += (text.size() > 1 ? "," : "") + ordered_json(key).dump() + ":" + value;
  text += "}";
  params["sign"] = md5(text + clientKeys().secret);
}

// Strings go in bare and other values as JSON, so true becomes key=true. Nothing is
// percent-encoded here.
std::string signedTarget(const std::string& path, const ordered_json& params) {
  std::string target = path;
  for (const auto& [key, value] : params.items()) {
    target += target.find('?') == std::string::npos ? "?" : "&";
    target += key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  const std::string stamp =
      std::string(target.find('?') == std::string::npos ? "?" : "&") + "timestamp=" + std::to_string(nowMs());
  std::string replaced = target + stamp;
  // One pass per character over the whole text, in this order, so a replacement that is itself a
  // later digit would be replaced again. Only the hashed copy is changed; the target returned
  // keeps its plain characters.
  const std::string from = "&0123456789";
  for (size_t k = 0; k < from.size(); ++k)
    for (char& ch : replaced)
      if (ch == from[k]) ch = clientKeys().replacements[k];
  return target + stamp + "&sign=" + md5(replaced);
}

// If the shell can't be started the result is empty, the same as for a command that prints
// nothing. The exit status is not reported.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe) ::pclose(pipe);
  return out;
}

ordered_json Answer::json() const { return ordered_json::parse(body); }

std::string exchangeMessage(uint16_t port, const std::string& path, const ordered_json& data) {
  const ordered_json record = {{"path", path}, {"domain", "127.0.0.1"}, {"data", data}, {"timestamp", nowMs()}};
  std::string wire = record.dump();
  // The key is the low byte of the length, for example 300 & 0xff = 44. XOR leaves the length as
  // it is, so the receiver can work out the same key from the number of bytes it got.
  for (char& byte : wire) byte = static_cast<char>(byte ^ static_cast<char>(wire.size() & 0xff));

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Ten seconds per recv keeps a silent server from hanging the test; a timeout ends the read loop
  // like an end of stream, with whatever has arrived.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("message transport: connect failed");
  }
  ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);

  const auto key = static_cast<unsigned char>(reply.size() & 0xff);
  std::string plain(reply.size(), '\0');
  // Replies are chained: byte 0 is plain, and each later byte needs the plain byte before it, so
  // this must run from front to back. With a two-byte reply 7b 04 the key is 2, and 02 ^ 04 ^ 7b =
  // 7d, giving "{}".
  for (size_t i = 0; i < reply.size(); ++i)
    plain[i] =
        i == 0
            ? reply[0]
            : static_cast<char>(key ^ static_cast<unsigned char>(reply[i]) ^ static_cast<unsigned char>(plain[i - 1]));
  return plain;
}

Options BackendTest::options() const {
  Options o;
  o.dataDir = BACKEND_DATA_DIR;
  o.configFile = BACKEND_CONFIG_FILE;
  o.certFile = testCerts().cert();
  o.keyFile = testCerts().key();
  return o;
}

// options() is virtual, so a derived fixture can alter the settings before the server is built.
void BackendTest::SetUp() {
  server = std::make_unique<Server>(options());
  server->start();
}

void BackendTest::TearDown() { server->stop(); }

std::unique_ptr<httplib::SSLClient> BackendTest::client() const {
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server->httpsPorts().at(0));
  c->set_ca_cert_path(testCerts().ca().c_str());
  c->enable_server_certificate_verification(true);
  c->set_read_timeout(std::chrono::seconds(10));
  return c;
}

Answer BackendTest::post(const std::string& path, const ordered_json& params) const {
  const auto result = client()->Post(path, params.dump(), "application/json; charset=utf-8");
  return result ? Answer{result->status, result->body} : Answer{};
}

// EXPECT rather than ASSERT, because a function that returns a value can't use ASSERT. After a bad
// status the body is still parsed, and one that is not JSON throws; an object without "data"
// yields null.
ordered_json BackendTest::call(const std::string& path, ordered_json params) const {
  params = withCommonFields(std::move(params));
  signMap(params);
  const Answer answer = post(path, params);
  EXPECT_EQ(answer.status, 200) << answer.body;
  return answer.json()["data"];
}

Answer BackendTest::get(const std::string& target) const {
  const auto result = client()->Get(target);
  return result ? Answer{result->status, result->body} : Answer{};
}

// An empty reply is not valid JSON, so here it throws; call exchangeMessage directly to test for
// silence.
ordered_json BackendTest::message(const std::string& path, const ordered_json& data) const {
  return ordered_json::parse(exchangeMessage(server->messagePort(), path, data));
}

std::vector<ordered_json> BackendTest::log() const {
  std::vector<ordered_json> lines;
  for (const auto& line : server->requestLog()) lines.push_back(ordered_json::parse(line));
  return lines;
}

}  // namespace backend::test
