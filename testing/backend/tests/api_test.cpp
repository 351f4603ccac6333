// The API over both HTTPS forms and the message transport: every endpoint
// of the backend-and-content area answers as the client expects, and a
// request with a wrong signature or without common fields is refused.
#include <atomic>
#include <functional>
#include <thread>

#include "test_backend.h"

namespace backend::test {
namespace {

// One row of the table that three tests walk. The POST and message tests send to currentPath, the
// GET test to olderPath. One `check` serves every form, so it is handed the bare data: the HTTP
// tests take it out of "data", the message test passes the whole reply.
struct Call {
  std::string name;
  std::string currentPath;  // API version "3" (POST) and messages
  std::string olderPath;    // API version "1" (GET); "" when none
  // Only "ping" has false and sends its params as they are. True merges in the common fields with
  // the language zh_hans, which the Chinese texts expected below depend on.
  bool withCommonFields;
  ordered_json params;
  std::function<void(const ordered_json& data)> check;
};

void expectPing(const ordered_json& data) {
  EXPECT_EQ(data["mark"], "brask-test-hub");
  EXPECT_EQ(data["ok"], "ok");
}

void expectZhTranslations(const ordered_json& data) {
  EXPECT_EQ(data["in_app_message_title"], "消息");
  EXPECT_TRUE(data.contains("error_503_with_code"));
}

// Returned by value. The range-for in each test binds the temporary, which keeps the rows alive
// for the whole loop.
std::vector<Call> calls() {
  return {
      {"ping", "/api/v3/ping", "/light/link", false, ordered_json::object(), expectPing},
      {"configurations",
       "/api/v3/configurations",
       "/light/dispatch/v2?cmd=const",
       true,
       {{"active", true}, {"token", ""}},
       [](const ordered_json& data) {
         EXPECT_EQ(data["status"], "ok");
         // The older generation nests the entries under "const"."kv".
         const auto& entries = data.contains("config") ? data["config"] : data["const"]["kv"];
         // `data` is const, so operator[] cannot insert an absent key and must not be given one;
         // that is why contains() picks the branch before this line.
         EXPECT_EQ(entries["api_version"], "3");
         EXPECT_EQ(entries["welcome_text"], "欢迎使用 Brask。");    // the language's own entry
         EXPECT_EQ(entries["footer_text"], "Made&nbsp;with care");  // shared, passed as it is
         EXPECT_TRUE(data["last_modified"].contains("config"));
       }},
      {"translations", "/api/v3/translations", "/api/all/translation", true, ordered_json::object(),
       expectZhTranslations},
      {"hub report",
       "/api/v3/hub/report",
       "/api/v2/domain/report",
       true,
       {{"hub_invalid", {"https://down.test"}},
        {"msg", {"refused"}},
        {"error_type", {"socket"}},
        {"error_code", {"7400"}},
        {"device_model", "Mac"},
        {"device_os_version", "14"}},
       [](const ordered_json& data) {
         EXPECT_EQ(data["status"], "ok");
         // A failing ASSERT returns from this lambda only, so the calling loop still goes on to
         // the next row.
         ASSERT_EQ(data["hub"].size(), 2u);
         EXPECT_EQ(data["needle"].size(), 2u);
       }},
      {"device register",
       "/api/v3/device/register",
       "/api/v2/device/register",
       true,
       {{"bundleId", "com.tamblor.app"}, {"uuid", "0123456789abcdef0123456789abcdef"}, {"type", "new"}},
       [](const ordered_json& data) { EXPECT_EQ(data["status"], "ok"); }},
      {"web contents",
       "/api/v3/web-contents",
       "",
       true,
       {{"content_type", "faq"}, {"content_language", "zh_hans"}},
       [](const ordered_json& data) {
         EXPECT_EQ(data["status"], "ok");
         // at(0) throws on an empty list, which gtest reports as a failure, where [0] would be
         // undefined.
         EXPECT_EQ(data["content"].at(0)["nid"], "451");
       }},
      {"in-app messages",
       "/api/v3/in-app-message/get",
       "",
       true,
       {{"token", "test-token-alice-0001"}},
       [](const ordered_json& data) {
         EXPECT_EQ(data["status"], "ok");
         EXPECT_EQ(data["in_app_messages"].size(), 6u);  // one for all, five of the user
       }},
      {"user status",
       "/api/v3/user/get",
       "/light/dispatch/v2?cmd=status",
       true,
       {{"token", "test-token-alice-0001"}},
       [](const ordered_json& data) {
         EXPECT_EQ(data["status"], "ok");
         EXPECT_EQ(data["token"]["token"], "test-token-alice-0001");
         EXPECT_EQ(data["user"]["name"], "alice");
         EXPECT_TRUE(data["tokens"].empty());  // only when the devices are asked for
       }},
      {"accesses",
       "/api/v3/user/access/get",
       "/light/dispatch/v2?cmd=accesses",
       true,
       {{"token", "test-token-alice-0001"}},
       [](const ordered_json& data) {
         EXPECT_EQ(data["status"], "ok");
         EXPECT_EQ(data["accesses"].size(), 4u);
         // Ten characters of date, one space and eight of time make 19. Only the length is
         // compared, so the test does not hang on a particular date.
         EXPECT_EQ(data["accesses"][0]["end"].get<std::string>().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
       }},
      {"web logo",
       "/api/v3/web-logo",
       "",
       true,
       {{"url", "https://www.example.org/news"}},
       [](const ordered_json& data) {
         EXPECT_EQ(data["status"], "ok");
         // rfind with position 0 can match only at the start, so it gives 0 for a text with this
         // prefix and npos otherwise.
         EXPECT_EQ(data["base64_logo"].get<std::string>().rfind("iVBOR", 0), 0u);
       }},
  };
}

// The result is still unsigned. The caller signs it as the last step, because any later change
// makes the signature wrong.
ordered_json paramsOf(const Call& call) {
  return call.withCommonFields ? withCommonFields(call.params, "zh_hans") : call.params;
}

class ApiTest : public BackendTest {};

TEST_F(ApiTest, CurrentFormAnswersAsPostWithJsonBody) {
  for (const auto& call : calls()) {
    SCOPED_TRACE(call.name);
    ordered_json params = paramsOf(call);
    signMap(params);
    const Answer answer = post(call.currentPath, params);
    // Stops the whole test before an error body is read as if it held "data"; the body is printed
    // to show why.
    ASSERT_EQ(answer.status, 200) << answer.body;
    call.check(answer.json()["data"]);
  }
}

TEST_F(ApiTest, OlderFormAnswersAsGetWithTextSignature) {
  for (const auto& call : calls()) {
    if (call.olderPath.empty()) continue;
    SCOPED_TRACE(call.name);
    // GET values travel as their plain text, as the client writes them.
    ordered_json params = ordered_json::object();
    // Kept in a variable because items() only refers to its object; called on a temporary, the
    // loop would read a destroyed one.
    const ordered_json typed = paramsOf(call);
    // dump() would put quotes round a string, so strings are taken raw. Other values become their
    // JSON text: true turns into "true", and a list keeps its brackets.
    for (const auto& [key, value] : typed.items())
      params[key] = value.is_string() ? value.get<std::string>() : value.dump();
    const Answer answer = get(signedTarget(call.olderPath, params));
    ASSERT_EQ(answer.status, 200) << answer.body;
    call.check(answer.json()["data"]);
  }
}

TEST_F(ApiTest, MessageTransportAnswersWithTheDataItself) {
  for (const auto& call : calls()) {
    SCOPED_TRACE(call.name);
    ordered_json params = paramsOf(call);
    signMap(params);
    // There is no status to test here. A refusal comes as a reply with "error" at its top, so it
    // shows up as missing entries in check().
    call.check(message(call.currentPath, params));
  }
}

TEST_F(ApiTest, WrongSignatureIsRefusedInEveryForm) {
  ordered_json params = commonFields();
  signMap(params);
  params["lang"] = "zh_hans";  // changed after signing
  const Answer viaPost = post("/api/v3/translations", params);
  EXPECT_EQ(viaPost.status, 403);
  EXPECT_EQ(viaPost.json()["error"]["reason"], "invalid sign");

  std::string target = signedTarget("/api/all/translation", commonFields());
  // Always changes the last character: '0' becomes '1' and anything else becomes '0'. Writing '0'
  // every time would leave a target that already ends in '0' intact, and the request would pass
  // now and then.
  target.back() = target.back() == '0' ? '1' : '0';
  const Answer viaGet = get(target);
  EXPECT_EQ(viaGet.status, 403);
  EXPECT_EQ(viaGet.json()["error"]["reason"], "invalid sign");

  // `params` still holds the signature made before "lang" was changed, so the message transport
  // gets the same stale map as the POST.
  EXPECT_EQ(message("/api/v3/translations", params)["error"]["reason"], "invalid sign");

  // An absent signature has the same status as a wrong one and is told apart by the message.
  const Answer unsigned_ = post("/api/v3/ping", ordered_json::object());
  EXPECT_EQ(unsigned_.status, 403);
  EXPECT_EQ(unsigned_.json()["error"]["message"], "signature missing");
}

TEST_F(ApiTest, SignatureCoversTheWholeTargetOfAGet) {
  // The path is signed too: the same query on another path fails.
  const std::string target = signedTarget("/api/all/translation", commonFields());
  // Keeps everything from the '?' on, signature included. Both paths answer GET requests in the
  // table of calls, so the 403 is due to the signature and not to an unknown route.
  const Answer moved = get("/api/v2/device/register" + target.substr(target.find('?')));
  EXPECT_EQ(moved.status, 403);
}

TEST_F(ApiTest, GetSignatureIsOverThePercentEncodedTarget) {
  // The client signs the target after percent-encoding it; the handler and
  // the log see the decoded values.
  ordered_json params = commonFields();
  // The value is encoded already: %C3%A9 is the two UTF-8 bytes of one letter and %20 a space,
  // which is what the log line must show decoded.
  params["device"] = "mac%C3%A9%20one";
  const Answer answer = get(signedTarget("/api/all/translation", params));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["signature"], "ok");
  EXPECT_EQ(lines[0]["params"]["device"], "mac\xC3\xA9 one");
}

TEST_F(ApiTest, MissingOrWrongCommonFieldsAreRefused) {
  struct Case {
    std::string drop;
    std::string platform;
  };
  // An empty `drop` removes nothing, so the first case lacks a field while its platform is
  // accepted, and the second has every field but a refused platform.
  for (const Case& c : {Case{"device", "macos"}, Case{"", "windows"}}) {
    ordered_json params = commonFields();
    if (!c.drop.empty()) params.erase(c.drop);
    params["platform"] = c.platform;
    // Signed after the damage is done, so the answer is 400 for the fields and not 403 for the
    // signature.
    signMap(params);
    const Answer answer = post("/api/v3/configurations", params);
    EXPECT_EQ(answer.status, 400) << c.drop << c.platform;
    EXPECT_EQ(answer.json()["error"]["reason"], "invalid request");
  }
}

TEST_F(ApiTest, BodyThatIsNotAMapIsLoggedAndRefused) {
  // The first body is valid JSON of the wrong type, the second is not JSON at all. Neither is
  // signed, yet 400 is expected and not 403, so the body's shape is judged before the signature.
  for (const std::string body : {"[1, 2]", "{\"unterminated\": "}) {
    const auto result = client()->Post("/api/v3/configurations", body, "application/json");
    // The result is empty when no answer arrived, and must be tested before it is dereferenced.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << body;
    EXPECT_EQ(ordered_json::parse(result->body)["error"]["reason"], "invalid request");
  }
  // One line for each of the two bodies, though neither could be read as a map.
  EXPECT_EQ(log().size(), 2u);
}

TEST_F(ApiTest, RefusalsAnswerLikeTheBackend) {
  struct Case {
    std::string path;
    ordered_json params;
    int status;
    std::string reason;  // of the error, or of the data for a 200 refusal
  };
  // Apart from the unknown path, the rows name real endpoints and spoil the input, for example one
  // "hub_invalid" entry beside an empty "msg", or a number as "uuid".
  const std::vector<Case> cases = {
      {"/api/v3/in-app-message/get", {{"token", "no-such-token"}}, 401, "invalid token"},
      {"/api/v3/web-contents", {{"content_type", "ads"}, {"content_language", "fr"}}, 404, "not found"},
      {"/api/v3/web-logo", {{"url", "https://unknown.invalid/"}}, 200, "not found"},
      {"/api/v3/device/register", {{"bundleId", "com.tamblor.app"}, {"type", "reinstall"}}, 200, "invalid type"},
      {"/api/v3/device/register", {{"bundleId", "com.tamblor.app"}, {"uuid", 7}}, 200, "invalid request"},
      {"/api/v3/hub/report",
       {{"hub_invalid", {"https://a.test"}},
        {"msg", ordered_json::array()},
        {"device_model", "Mac"},
        {"device_os_version", "14"}},
       200,
       "invalid request"},
      {"/api/v3/hub/report", {{"hub_invalid", ordered_json::array()}, {"device_model", "Mac"}}, 200, "invalid request"},
      {"/api/v3/hub/report",
       {{"hub_invalid", ordered_json::array()},
        {"device_model", "Mac"},
        {"device_os_version", "14"},
        {"failed_admob_ids", "x"}},
       200,
       "invalid request"},
      {"/api/v3/no/such/path", ordered_json::object(), 404, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ordered_json params = withCommonFields(c.params);
    signMap(params);
    const Answer answer = post(c.path, params);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    const auto json = answer.json();
    // Refusals come in two shapes. With status 200 they sit in "data" as status "fail" and a
    // reason; otherwise they sit in "error", whose code repeats the HTTP status.
    if (c.status == 200) {
      EXPECT_EQ(json["data"]["status"], "fail");
      EXPECT_EQ(json["data"]["reason"], c.reason);
    } else {
      EXPECT_EQ(json["error"]["reason"], c.reason);
      EXPECT_EQ(json["error"]["code"], c.status);
    }
  }
}

TEST_F(ApiTest, ClientWithoutTheTestCaIsRefusedByTls) {
  httplib::SSLClient stranger("127.0.0.1", server->httpsPorts().at(0));
  // No CA is given to this client, so verification fails in the handshake and no HTTP answer
  // exists: the result is empty and only error() tells why.
  stranger.enable_server_certificate_verification(true);
  const auto result = stranger.Get("/light/link");
  EXPECT_FALSE(result);
  EXPECT_EQ(result.error(), httplib::Error::SSLServerVerification);
}

TEST_F(ApiTest, CertificateNamesLocalhostToo) {
  httplib::SSLClient byName("localhost", server->httpsPorts().at(0));
  byName.set_ca_cert_path(testCerts().ca().c_str());
  // Verification also compares the host name with the certificate, so connecting by name fails
  // unless the certificate lists localhost beside the address.
  byName.enable_server_certificate_verification(true);
  const auto result = byName.Get(signedTarget("/light/link", ordered_json::object()));
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
}

}  // namespace
}  // namespace backend::test

namespace backend::test {
namespace {

class ConcurrencyTest : public BackendTest {};

TEST_F(ConcurrencyTest, ParallelRequestsOnBothTransportsAreAllAnswered) {
  constexpr int perTransport = 12;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < perTransport; ++i) {
    // `answered` is captured by reference, which holds because the threads are joined before it
    // goes out of scope. Each thread builds and signs its own params, so the counter is the only
    // local they share.
    threads.emplace_back([this, &answered] {
      ordered_json params = ordered_json::object();
      signMap(params);
      if (message("/api/v3/ping", params)["mark"] == "brask-test-hub") ++answered;
    });
    threads.emplace_back([this, &answered] {
      ordered_json params = ordered_json::object();
      signMap(params);
      if (post("/api/v3/ping", params).status == 200) ++answered;
    });
  }
  // Joining comes before the counts are read, and destroying a thread that is still joinable would
  // end the program.
  for (auto& thread : threads) thread.join();
  // 12 threads for each of two transports make 24 answers, and the request log must hold 24 lines
  // as well, so none is lost when requests are logged at once.
  EXPECT_EQ(answered, 2 * perTransport);
  EXPECT_EQ(server->requestLog().size(), static_cast<size_t>(2 * perTransport));
}

TEST_F(ConcurrencyTest, LargeMessageReplyArrivesWhole) {
  // Larger than any socket buffer, so the reply goes out in many writes.
  const std::string big(600'000, 'x');
  Override large;
  large.data = ordered_json{{"status", "ok"}, {"blob", big}}.dump();
  // Queued before the request, since an override applies to a request that comes after it.
  server->pushOverride("/api/v3/translations", large);
  ordered_json params = commonFields();
  signMap(params);
  EXPECT_EQ(message("/api/v3/translations", params)["blob"], big);
}

TEST_F(ApiTest, ConfigurationFollowsTheAppId) {
  struct Case {
    std::string app;
    int status;
    std::string welcome;
  };
  // "\\n" is a backslash and the letter n, two characters: the text must arrive with the escape in
  // place, not with a line break.
  for (const Case& c : {Case{"brask", 200, "Welcome to Brask.\\nEnjoy the ride."},
                        Case{"kivrun", 200, "Welcome to Kivrun.\\nEnjoy the ride."}, Case{"nosuchapp", 404, ""}}) {
    ordered_json params = commonFields();
    params["app"] = c.app;
    signMap(params);
    const Answer answer = post("/api/v3/configurations", params);
    EXPECT_EQ(answer.status, c.status) << c.app;
    // An empty `welcome` marks the case that is refused, where there is no "data" to look into.
    if (c.welcome.empty()) {
      EXPECT_EQ(answer.json()["error"]["reason"], "invalid app") << c.app;
    } else {
      EXPECT_EQ(answer.json()["data"]["config"]["welcome_text"], c.welcome) << c.app;
    }
  }
}

}  // namespace
}  // namespace backend::test
