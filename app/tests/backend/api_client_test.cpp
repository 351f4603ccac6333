// The request pipeline against testing/backend over real HTTPS on loopback
// (its throw-away CA trusted as an added root, verification on), and against
// a small plain-HTTP listener where the raw bytes on the wire matter.
#include "backend/backend_services.h"
#include "backend/api_client.h"

#include "harness/app_test_fixture.h"
#include "harness/recording_analytics.h"
#include "shared_backend.h"

#include "backend/api_exception.h"
#include "backend/api_result.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"
#include "backend/request_signing.h"
#include "backend/server.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/logging.h"
#include "provider_config.h"
#include "signature.h"

#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>

namespace app {
namespace {

using std::chrono::milliseconds;

using testing::overrideWith;
using testing::SharedBackend;
using testing::sharedBackend;

using testing::RecordingAnalytics;

// Stands in for the message transport and answers without any network. The address and parameters
// are recorded before the failure is considered, so a failed exchange counts in urls and sent as
// well.
class FakeMessageTransport final : public MessageTransport {
public:
    QCoro::Task<Json> exchange(QUrl url, Json params, milliseconds) override
    {
        urls.push_back(url);
        sent.push_back(params);
        // Thrown inside a coroutine, the exception is kept in the task and raised again where the
        // client awaits it, as a real transport failure would be.
        if (failure)
            throw KIVException(*failure, RequestLocale());
        co_return reply;
    }

    std::vector<QUrl> urls;
    std::vector<Json> sent;
    // The client puts this map under "data", so a successful request reads {"data": {"ok":
    // "kiv"}}.
    Json reply = Json{{"ok", "kiv"}};
    std::optional<Json> failure;
};

// One plain-HTTP listener on loopback that keeps the raw bytes of every
// request and answers each with the same scripted response. It runs on the
// test's event loop, like the client.
class CapturingHttpServer {
public:
    // Port 0 lets the system pick a free port, which base() reads back, so several listeners can
    // exist without agreeing on numbers. The listener works only while the event loop runs, which
    // it does during run().
    explicit CapturingHttpServer(QByteArray response) : response_(std::move(response))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(server_.serverPort()); }

    QList<QByteArray> requests;

private:
    // A request can arrive in several pieces, so bytes are gathered per socket until the header
    // end and the announced body are both there. With the blank line at index 100 and a length of
    // 20, nothing is answered before 124 bytes have arrived.
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        // The header name with its colon is 15 characters long. Splitting at '\n' leaves a '\r' on
        // each line, which trimmed() removes before the conversion. Without the header the length
        // stays 0 and the request is complete at the blank line.
        for (const QByteArray& line : buffer.left(headerEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        // Copied before the entry is removed: buffer is a reference into the hash and must not be
        // used after remove().
        requests.append(buffer);
        buffers_.remove(socket);
        socket->write(response_);
        // Qt sends the bytes still waiting to be written before it closes the socket, so the
        // response is not cut off. Closing also matches the "Connection: close" header.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QByteArray response_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

// The length is the size in bytes, not characters: an "é" in UTF-8 counts as two. A wrong count
// would make the client wait for more or cut the body.
QByteArray httpResponse(const QByteArray& contentType, const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// The listener keeps only complete requests, so the four-byte separator is always found in what it
// recorded.
QByteArray bodyOf(const QByteArray& request)
{
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

QByteArray requestLine(const QByteArray& request)
{
    return request.left(request.indexOf("\r\n"));
}

// Returns the keys in the map's own order. The request maps keep insertion order, so comparing the
// result also checks the order in which the client added its fields.
std::vector<std::string> keysOf(const Json& map)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    return keys;
}

// Request options written as a chain, for the cases below.
struct Options {
    // Each setter changes this object and returns it, so calls can be chained on a temporary. The
    // conversion at the end copies the collected options, which lets the chain be passed directly
    // as a RequestOptions argument.
    RequestOptions options;
    Options& params(Json params)
    {
        options.params = std::move(params);
        return *this;
    }
    Options& method(const char* word)
    {
        options.method = QString::fromLatin1(word);
        return *this;
    }
    Options& unsigned_()
    {
        options.sign = false;
        return *this;
    }
    Options& bare()
    {
        options.commonFields = false;
        return *this;
    }
    // Sets both fields a request with its own host needs. The path is not completed from the host
    // here, so callers also pass the full address as the path.
    Options& ownHost(const QString& host)
    {
        options.absoluteUrl = true;
        options.hostUrl = host;
        return *this;
    }
    Options& timeout(milliseconds bound)
    {
        options.timeout = bound;
        return *this;
    }
    operator RequestOptions() const { return options; }
};

// Listed in the order the client appends them, after the request's own parameters; reordering them
// breaks the key comparisons below.
const std::vector<std::string> commonFieldNames = {"app", "version", "lang", "platform", "device", "channel"};

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class ApiClientTest : public testing::AppTestFixture {
protected:
    // The backend process is shared by the tests, so scripted answers and the log of an earlier
    // test are cleared first. Analytics is registered before makeClient, which fills its
    // dependencies from the registered services.
    void SetUp() override
    {
        AppTestFixture::SetUp();
        backend().server->clearOverrides();
        backend().server->clearRequestLog();
        settings = readySettings();
        testing::arrangeHealthyBackend(*hosts, testDevice(), *secure_);
        registerReady(std::make_shared<AnalyticsService>(analyticsClient));
        client = makeClient(true);
        clearLaunchParams();
    }
    void TearDown() override
    {
        // Launch parameters belong to the process and not to the fixture, so they are cleared on
        // both sides of a test.
        clearLaunchParams();
        AppTestFixture::TearDown();
    }

    static SharedBackend& backend() { return sharedBackend(); }

    // Builds a client on the fixture's fakes. With trustTestCa false the backend's certificate has
    // no trusted root, and requests to it fail with the TLS code 9502.
    std::unique_ptr<ApiClient> makeClient(bool trustTestCa)
    {
        ApiClient::Dependencies dependencies;
        dependencies.clock = clock_.get();
        addRegisteredFoundation(dependencies);
        dependencies.hosts = hosts;
        dependencies.messageTransport = transport;
        // Counts the request for a refresh and loads nothing, so a test sees exactly how often the
        // client asked.
        dependencies.refreshConfigByServerStamp = [this] { ++configRefreshes; };
        // Reads the fixture's map at each call, so a test can change config after the client was
        // built. A missing key answers nullopt, which differs from a key holding null.
        dependencies.configValue = [this](const QString& key) -> std::optional<Json> {
            if (!config.contains(key.toStdString()))
                return std::nullopt;
            return config[key.toStdString()];
        };
        auto made = std::make_unique<ApiClient>(std::move(dependencies));
        if (trustTestCa)
            made->addTrustedRoots(backend().ca());
        // A few milliseconds keep the tests with repeated 503 answers short; the test of the
        // overall bound sets a longer delay itself.
        made->setRetryBaseDelay(milliseconds(5));
        return made;
    }

    // The result map, as analytics and the channel carry it.
    Json request(const QString& path, RequestOptions options = {}) { return run(client->request(path, options)).map(); }

    // The events of `name` logged so far.
    std::vector<Json> events(const QString& name) const
    {
        // Keeps the order of logging, so index 1 is the second event of that name.
        std::vector<Json> found;
        for (const auto& [event, parameters] : analyticsClient->events)
            if (event == name)
                found.push_back(parameters);
        return found;
    }

    std::shared_ptr<RecordingAnalytics> analyticsClient = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<StaticApiHosts> hosts = std::make_shared<StaticApiHosts>();
    std::shared_ptr<FakeMessageTransport> transport = std::make_shared<FakeMessageTransport>();
    Json config = Json::object();
    std::shared_ptr<SettingsStore> settings;
    int configRefreshes = 0;
    // Declared last and therefore destroyed first, while the configuration and the counter its
    // callbacks read still exist.
    std::unique_ptr<ApiClient> client;
};

TEST_F(ApiClientTest, PostCarriesParamsCommonFieldsLaunchParamsAndASignatureTheBackendAccepts)
{
    // Names two launch parameters, separated by "|". Only source has a value, so it is added after
    // the common fields; channel stays the common field and appears once.
    config["req_append_clipboard_data"] = "source|channel";
    mergeLaunchParams({{QStringLiteral("source"), QStringLiteral("clip")}});
    const Json result = request(QStringLiteral("api/v3/device/register"),
                                Options().params(Json{{"bundleId", "com.tamblor.app"}, {"uuid", "u-1"}}));
    EXPECT_FALSE(result.contains("error")) << result.dump();
    const auto log = backend().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["transport"], "post");
    EXPECT_EQ(log[0]["signature"], "ok");
    EXPECT_EQ(keysOf(log[0]["params"]),
              concat(concat({"bundleId", "uuid"}, commonFieldNames), {"source", "timestamp", "sign"}));
    EXPECT_EQ(log[0]["params"]["source"], "clip");
}

TEST_F(ApiClientTest, PostBodyIsTheCompactMapInInsertionOrderWithSignLast)
{
    CapturingHttpServer capture(httpResponse("application/json; charset=utf-8", R"({"data":{}})"));
    hosts->setCurrentHost(capture.base());
    // The listener must be an accepted host as well as the current one, otherwise its answer would
    // be turned into a host-changed error.
    hosts->setHubHosts({capture.base()});
    // The keys are deliberately not in alphabetical order, so sorting them anywhere on the way
    // would change the body.
    request(QStringLiteral("/api/v3/device/register"), Options().params(Json{{"z", "\xc3\xa9"}, {"a", 1.5}}));
    ASSERT_EQ(capture.requests.size(), 1);
    const AppContext& context = *appContext();
    const std::string device = context.deviceId().toStdString();
    const qint64 timestamp = clock_->now().toMSecsSinceEpoch();
    Json expected{{"z", "\xc3\xa9"},    {"a", 1.5},           {"app", "brask"},
                  {"version", "1.4.2"}, {"lang", "en"},       {"platform", "macos"},
                  {"device", device},   {"channel", "brask"}, {"timestamp", timestamp}};
    // The signature is calculated over the map as it stands before "sign" is added, timestamp
    // included. The backend's own function serves as the reference, and the test clock makes the
    // timestamp predictable.
    const std::string sign = backend::mapSignature(expected, backend::ProviderConfig::load(BACKEND_CONFIG_FILE));
    // The comparison is byte for byte: no spaces, "é" as its two raw UTF-8 bytes and not as an
    // escape, and 1.5 as a number without quotes.
    EXPECT_EQ(bodyOf(capture.requests[0]).toStdString(),
              R"({"z":")"
              "\xc3\xa9"
              R"(","a":1.5,"app":"brask","version":"1.4.2","lang":"en","platform":"macos","device":")"
                  + device + R"(","channel":"brask","timestamp":)" + std::to_string(timestamp) + R"(,"sign":")" + sign
                  + "\"}");
    EXPECT_TRUE(capture.requests[0].toLower().contains("content-type: application/json; charset=utf-8"));
}

TEST_F(ApiClientTest, PostWithoutAnythingToSendHasNoBodyAndNoContentType)
{
    CapturingHttpServer capture(httpResponse("application/json", R"({"data":{}})"));
    // No parameters, no common fields and no signature, which would bring a timestamp, leave the
    // map empty. The client then sends no body at all, not even "{}".
    request(capture.base() + QStringLiteral("/x"), Options().method("post").unsigned_().bare().ownHost(capture.base()));
    ASSERT_EQ(capture.requests.size(), 1);
    EXPECT_FALSE(capture.requests[0].toLower().contains("content-type"));
    EXPECT_TRUE(bodyOf(capture.requests[0]).isEmpty());
}

TEST_F(ApiClientTest, ApiVersionOneSendsAGetWithTheQueryInOrderAndTheTextSignature)
{
    // With this version the same kind of call, given no method, goes out as a GET with its
    // parameters in the query; the tests before it get a POST. The backend's "ok" shows that the
    // signature of this form is accepted too.
    hosts->setApiVersion(QStringLiteral("1"));
    config["req_append_clipboard_data"] = "source";
    mergeLaunchParams({{QStringLiteral("source"), QStringLiteral("clip")}});
    const QString tricky = QStringLiteral("a&b=c#d?e%f");
    const Json result =
        request(QStringLiteral("/api/v2/device/register"),
                Options().params(Json{{"bundleId", "com.tamblor.app"}, {"note", tricky.toStdString()}}));
    EXPECT_FALSE(result.contains("error")) << result.dump();
    const auto log = backend().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["transport"], "get");
    EXPECT_EQ(log[0]["signature"], "ok");
    EXPECT_EQ(keysOf(log[0]["params"]),
              concat(concat({"bundleId", "note"}, commonFieldNames), {"source", "timestamp", "sign"}));
    // The value arrives whole: it neither added parameters nor cut the query.
    EXPECT_EQ(log[0]["params"]["note"], tricky.toStdString());
}

TEST_F(ApiClientTest, QueryValuesAreEncodedOnlyWhenTheyHoldAQueryCharacter)
{
    CapturingHttpServer capture(httpResponse("application/json", R"({"data":{}})"));
    hosts->setCurrentHost(capture.base());
    hosts->setHubHosts({capture.base()});
    request(QStringLiteral("/p"),
            Options().params(Json{{"plain", "v-1.x_~"}, {"tricky", "a&b=c#d?e%f"}}).method("get").unsigned_().bare());
    ASSERT_EQ(capture.requests.size(), 1);
    // The first value holds none of the special characters and stays as it is. In the second, &
    // becomes %26, = becomes %3D, # becomes %23, ? becomes %3F and % becomes %25, so "e%f" reads
    // "e%25f".
    EXPECT_EQ(requestLine(capture.requests[0]), "GET /p?plain=v-1.x_~&tricky=a%26b%3Dc%23d%3Fe%25f HTTP/1.1");
}

// The scheme of the current host decides the way: with "tcp" even a request asking for GET goes to
// the message transport. It is still completed and signed like the others, as the recorded keys
// show.
TEST_F(ApiClientTest, AMessageTransportHostTakesEveryRequestToIt)
{
    hosts->setCurrentHost(QStringLiteral("tcp://127.0.0.1:8637"));
    hosts->setHubHosts({QStringLiteral("tcp://127.0.0.1:8637")});
    const Json result = request(QStringLiteral("/api/v3/user/get"), Options().method("get"));
    EXPECT_EQ(result, (Json{{"data", {{"ok", "kiv"}}}}));
    ASSERT_EQ(transport->urls.size(), 1u);
    EXPECT_EQ(transport->urls[0].toString(), QStringLiteral("tcp://127.0.0.1:8637/api/v3/user/get"));
    EXPECT_EQ(keysOf(transport->sent[0]), concat(commonFieldNames, {"timestamp", "sign"}));

    // A request that names its own HTTP host still goes over HTTP.
    const Json own =
        request(backend().base() + QStringLiteral("/api/v3/ping"), Options().bare().ownHost(backend().base()));
    EXPECT_FALSE(own.contains("error")) << own.dump();
    // The count stays at one, so the second request did not pass through the transport.
    EXPECT_EQ(transport->urls.size(), 1u);
}

TEST_F(ApiClientTest, MessageTransportFailuresCarryTheirCodeOr6000)
{
    hosts->setCurrentHost(QStringLiteral("tcp://127.0.0.1:8637"));
    hosts->setHubHosts({QStringLiteral("tcp://127.0.0.1:8637")});
    // The code in the failure map is carried into the result as text; a failure without one falls
    // back to 6000. Both are reported to analytics under the exception's type name.
    transport->failure = Json{{"code", "6003"}, {"message", "read failed"}};
    EXPECT_EQ(request(QStringLiteral("/api/v3/user/get"))["error"]["error_code"], "6003");
    transport->failure = Json{{"message", "no code"}};
    EXPECT_EQ(request(QStringLiteral("/api/v3/user/get"))["error"]["error_code"], "6000");
    ASSERT_EQ(events(QStringLiteral("error_app_api")).size(), 2u);
    EXPECT_EQ(events(QStringLiteral("error_app_api"))[1]["type"], "KIVException");
}

TEST_F(ApiClientTest, Answers503AreRepeatedThreeTimesAtMost)
{
    struct Case {
        int unavailable;
        bool success;
    };
    // Three 503 answers use up the first attempt and two repetitions, and the fourth attempt
    // reaches the real ping. With four or five, all four attempts fail and the 503 is the result.
    const Case cases[] = {{3, true}, {4, false}, {5, false}};
    const std::string path = "/api/v3/ping";
    for (const auto& testCase : cases) {
        backend().server->clearOverrides();
        backend().server->clearRequestLog();
        for (int i = 0; i < testCase.unavailable; ++i)
            backend().server->pushOverride(path, overrideWith(503));
        const Json result = request(QString::fromStdString(path), Options().bare());
        EXPECT_EQ(!result.contains("error"), testCase.success) << testCase.unavailable << result.dump();
        if (!testCase.success) {
            EXPECT_EQ(result["error"]["code"], 503);
        }
        // Four attempts in all, whatever was still queued after them.
        EXPECT_EQ(backend().log().size(), 4u) << testCase.unavailable;
    }
    // The case with five answers leaves one queued, which would be served before the 500. The log
    // is not cleared here, so 5 means the four attempts of that case and one more: a 500 is not
    // repeated.
    backend().server->clearOverrides();
    backend().server->pushOverride(path, overrideWith(500));
    request(QString::fromStdString(path), Options().bare());
    EXPECT_EQ(backend().log().size(), 5u);
}

TEST_F(ApiClientTest, RetryWaitsGrowByHalfEachTime)
{
    // The wait is the base multiplied by 1.5 for each repetition already made: 500, then 750, then
    // 1125 milliseconds.
    EXPECT_EQ(ApiClient::retryDelay(milliseconds(500), 0), milliseconds(500));
    EXPECT_EQ(ApiClient::retryDelay(milliseconds(500), 1), milliseconds(750));
    EXPECT_EQ(ApiClient::retryDelay(milliseconds(500), 2), milliseconds(1125));
}

TEST_F(ApiClientTest, RepliesBecomeResults)
{
    struct Case {
        const char* name;
        backend::Override reply;
        // Null marks the row as an error case; the loop tests this to decide which half of the row
        // to check. An empty success is therefore written as an empty object, not as null.
        Json expectedData;  // the result's "data" when it is a success
        Json expectedError;  // entries the error object must hold
    };
    backend::Override serverError = overrideWith(200);
    serverError.error = R"({"code": 1001, "reason": "invalid token", "message": "signed out"})";
    const std::string html = "<html><body>Bad gateway</body></html>";
    // An empty body becomes an empty object. An array body is not decoded: the expected value is
    // the text "[1,2]", just as "pong" stays text. An error entry inside a 200 makes the result an
    // error despite the status.
    const Case cases[] = {
        {"empty body", overrideWith(200, ""), Json::object(), nullptr},
        {"array body", overrideWith(200, "[1,2]"), "[1,2]", nullptr},
        {"plain text", overrideWith(200, "pong"), "pong", nullptr},
        {"error in a 200", serverError, nullptr, Json{{"code", 1001}, {"reason", "invalid token"}}},
        {"502 with HTML", overrideWith(502, html), nullptr,
         Json{{"code", 502}, {"reason", "Bad Gateway"}, {"data", html}}},
        {"404 with a message", overrideWith(404, R"({"message":"gone"})"), nullptr,
         Json{{"code", 404}, {"reason", "Not Found"}, {"message", "gone"}}},
    };
    for (const auto& testCase : cases) {
        backend().server->pushOverride("/api/v3/ping", testCase.reply);
        const Json result = request(QStringLiteral("/api/v3/ping"), Options().bare());
        if (!testCase.expectedData.is_null()) {
            EXPECT_EQ(result, (Json{{"data", testCase.expectedData}})) << testCase.name;
            continue;
        }
        ASSERT_TRUE(result.contains("error")) << testCase.name;
        for (const auto& [key, value] : testCase.expectedError.items())
            EXPECT_EQ(result["error"][key], value) << testCase.name << " " << key;
        // A message is present even where the server sent none, as with the HTML page. The raw
        // response keeps the HTTP status, which is 200 for the error that came in a 200.
        EXPECT_TRUE(result["error"]["message"].is_string()) << testCase.name;
        ASSERT_TRUE(result["rawResponse"].is_object()) << testCase.name;
        EXPECT_EQ(result["rawResponse"]["status"], testCase.reply.status) << testCase.name;
    }
}

TEST_F(ApiClientTest, AReplyFromAHostNoLongerAcceptedIsHostChanged)
{
    // The current host stays the backend while the accepted list names another one, as if the
    // hosts had changed during the request. The answer is then discarded and reported as 9500, and
    // the logged address is only the path.
    hosts->setHubHosts({QStringLiteral("https://127.0.0.2")});
    const Json result = request(QStringLiteral("/api/v3/ping"), Options().bare());
    EXPECT_EQ(result["error"]["error_code"], "9500");
    const auto logged = events(QStringLiteral("error_app_api"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["reason"], "Host changed");
    EXPECT_EQ(logged[0]["code"], "error_9500");
    EXPECT_EQ(logged[0]["url"], "/api/v3/ping");

    // The pinned host is still accepted, and a request naming its own host never is rejected.
    settings->setString(QStringLiteral("host"), backend().base());
    EXPECT_FALSE(request(QStringLiteral("/api/v3/ping"), Options().bare()).contains("error"));
    settings->remove(QStringLiteral("host"));
    EXPECT_FALSE(request(backend().base() + QStringLiteral("/api/v3/ping"), Options().bare().ownHost(backend().base()))
                     .contains("error"));
}

TEST_F(ApiClientTest, LargeObjectBodiesAreDecodedOffTheUiThread)
{
    QThread* decodedOn = nullptr;
    int decodes = 0;
    client->setBackgroundDecodeObserver([&](QThread* thread) {
        decodedOn = thread;
        ++decodes;
    });
    // Builds a body of exactly the given length. For an object the frame takes 9 bytes and the
    // close 2, so the text inside is 11 shorter: 65'536 gives 65'525.
    const auto bodyOfLength = [](char first, qsizetype length) {
        const std::string frame = first == '{' ? R"({"data":")" : R"([")";
        const std::string close = first == '{' ? "\"}" : "\"]";
        return frame + std::string(size_t(length) - frame.size() - close.size(), 'x') + close;
    };
    struct Case {
        char first;
        qsizetype length;
        int expectedDecodes;
    };
    // The counts add up over the rows. 65'536 bytes are still decoded in place and one byte more
    // goes to the background. The array of the same size adds nothing, because it is kept as text
    // and not decoded.
    const Case cases[] = {{'{', 65'536, 0}, {'{', 65'537, 1}, {'[', 65'537, 1}, {'{', 200'000, 2}};
    for (const auto& testCase : cases) {
        backend().server->pushOverride("/api/v3/ping",
                                       overrideWith(200, bodyOfLength(testCase.first, testCase.length)));
        const Json result = request(QStringLiteral("/api/v3/ping"), Options().bare());
        EXPECT_EQ(decodes, testCase.expectedDecodes) << testCase.length;
        ASSERT_TRUE(result["data"].is_string());
        if (testCase.first == '{') {
            EXPECT_EQ(result["data"].get<std::string>().size(), size_t(testCase.length) - 11);
        }
    }
    ASSERT_NE(decodedOn, nullptr);
    EXPECT_NE(decodedOn, QThread::currentThread());
}

TEST_F(ApiClientTest, TheFirstTimeOutSwitchesToTheFastestMessageHostOnce)
{
    hosts->setFastestMessageHost(QStringLiteral("tcp://127.0.0.1:8637"));
    // The answer is held back for 2'000 ms against a bound of 150, so the client gives up first.
    backend().server->pushOverride("/api/v3/ping", overrideWith(200, std::nullopt, 2'000));
    const Json result = request(QStringLiteral("/api/v3/ping"), Options().bare().timeout(milliseconds(150)));
    // The request that timed out is not repeated on the new host; its caller still gets 9408. Only
    // following requests use the message host.
    EXPECT_EQ(result["error"]["error_code"], "9408");
    EXPECT_TRUE(hosts->preferMessageTransport());
    EXPECT_EQ(hosts->currentHost(), QStringLiteral("tcp://127.0.0.1:8637"));
    hosts->setHubHosts({QStringLiteral("tcp://127.0.0.1:8637")});
    EXPECT_EQ(request(QStringLiteral("/api/v3/user/get")), (Json{{"data", {{"ok", "kiv"}}}}));
    EXPECT_EQ(transport->urls.size(), 1u);

    // A later time-out changes nothing.
    hosts->setCurrentHost(backend().base());
    hosts->setHubHosts({backend().base()});
    hosts->setFastestMessageHost(QStringLiteral("tcp://127.0.0.1:8638"));
    // The first scripted answer was used by the first time-out, so the second needs its own. The
    // fastest host has a different port now, which would reveal a second switch.
    backend().server->pushOverride("/api/v3/ping", overrideWith(200, std::nullopt, 2'000));
    EXPECT_EQ(
        request(QStringLiteral("/api/v3/ping"), Options().bare().timeout(milliseconds(150)))["error"]["error_code"],
        "9408");
    EXPECT_EQ(hosts->currentHost(), backend().base());
}

TEST_F(ApiClientTest, TheBoundCoversTheRepetitionsAndTheirWaits)
{
    // The waits would be 400 and then 600 ms, so a third attempt could not start before 1'000 ms.
    // The bound of 600 ends the request during the second wait at the latest, with at most two
    // attempts made.
    client->setRetryBaseDelay(milliseconds(400));
    for (int i = 0; i < 4; ++i)
        backend().server->pushOverride("/api/v3/ping", overrideWith(503));
    const Json result = request(QStringLiteral("/api/v3/ping"), Options().bare().timeout(milliseconds(600)));
    EXPECT_EQ(result["error"]["error_code"], "9408");
    EXPECT_LT(backend().log().size(), 4u);
}

TEST_F(ApiClientTest, TransportFailuresBecomeTheirCodes)
{
    // A server certificate from a CA the client does not trust.
    auto untrusting = makeClient(false);
    EXPECT_EQ(run(untrusting->request(QStringLiteral("/api/v3/ping"), Options().bare())).map()["error"]["error_code"],
              "9502");

    // Nothing listens on port 1 of the loopback address.
    const QString refused = QStringLiteral("https://127.0.0.1:1");
    const Json result = request(refused + QStringLiteral("/api/v3/ping"), Options().bare().ownHost(refused));
    EXPECT_EQ(result["error"]["error_code"], "7400");
    const auto logged = events(QStringLiteral("error_app_api"));
    // Both failures are logged in order, so index 1 is the refused connection. Its host has a
    // field of its own, and the address is left out of the reason text.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1]["host"], "https://127.0.0.1:1");
    EXPECT_EQ(logged[1]["type"], "ClientException");
    EXPECT_FALSE(QString::fromStdString(logged[1]["reason"].get<std::string>()).contains(QLatin1String("127.0.0.1")))
        << logged[1]["reason"];
}

// What the client answers reads back as one typed result: the data, or an
// error of the right kind with the server's own code and text.
TEST_F(ApiClientTest, ResultsReadAsTheirTypedKinds)
{
    backend::Override serverError = overrideWith(200);
    serverError.error = R"({"code": 1001, "reason": "invalid token", "message": "signed out"})";
    // A scripted answer serves one request, so the next ping gets the backend's normal reply and
    // reads as a success.
    backend().server->pushOverride("/api/v3/ping", serverError);
    const ApiResult server = ApiResult::fromMap(request(QStringLiteral("/api/v3/ping"), Options().bare()));
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error()->kind, ApiFailure::Server);
    EXPECT_EQ(server.error()->code, QStringLiteral("1001"));
    EXPECT_EQ(server.error()->message, QStringLiteral("signed out"));
    EXPECT_EQ(server.error()->reason, QStringLiteral("invalid token"));

    const ApiResult success = ApiResult::fromMap(request(QStringLiteral("/api/v3/ping"), Options().bare()));
    ASSERT_TRUE(success.ok());
    EXPECT_FALSE(success.data().is_null());

    // The temporary client lives until the end of this full expression, so it outlasts the request
    // that run() waits for.
    const ApiResult tls = run(makeClient(false)->request(QStringLiteral("/api/v3/ping"), Options().bare()));
    EXPECT_EQ(tls.error()->kind, ApiFailure::Tls);

    const QString refused = QStringLiteral("https://127.0.0.1:1");
    const ApiResult connection =
        ApiResult::fromMap(request(refused + QStringLiteral("/api/v3/ping"), Options().bare().ownHost(refused)));
    EXPECT_EQ(connection.error()->kind, ApiFailure::Connection);
    EXPECT_TRUE(connection.error()->failedToConnect());
    EXPECT_EQ(connection.error()->code, QStringLiteral("7400"));

    hosts->setCurrentHost(QStringLiteral("tcp://127.0.0.1:8637"));
    hosts->setHubHosts({QStringLiteral("tcp://127.0.0.1:8637")});
    const struct {
        const char* code;
        ApiFailure kind;
    } transportCases[] = {{"6003", ApiFailure::MessageTransport}, {"6004", ApiFailure::MessageTransportTimeout}};
    // 6003 and 6004 come from the same transport but map to different kinds, so that a time-out
    // can be told apart. Neither counts as a failure to connect, unlike the refused connection
    // above.
    for (const auto& transportCase : transportCases) {
        transport->failure = Json{{"code", transportCase.code}, {"message", "transport failed"}};
        const ApiResult failed = ApiResult::fromMap(request(QStringLiteral("/api/v3/user/get")));
        EXPECT_EQ(failed.error()->kind, transportCase.kind) << transportCase.code;
        EXPECT_FALSE(failed.error()->failedToConnect()) << transportCase.code;
    }
}

TEST_F(ApiClientTest, PingAnswersTheDataOrRaises)
{
    EXPECT_TRUE(run(client->ping(backend().base())).is_object());
    backend::Override refusal;
    // The HTTP status is a success and there is no error entry; "ok": "fail" inside the data alone
    // makes ping raise, with the reason as its message.
    refusal.data = R"({"ok": "fail", "reason": "suspended"})";
    backend().server->pushOverride("/api/v3/ping", refusal);
    // Written out instead of EXPECT_THROW because the message is checked as well; ADD_FAILURE
    // covers the case that nothing is thrown.
    try {
        run(client->ping(backend().base()));
        ADD_FAILURE() << "no ApiException";
    } catch (const ApiException& exception) {
        EXPECT_EQ(exception.message(), QStringLiteral("suspended"));
    }
    // The older generation's ping path reports a failure as "invalid_domain".
    hosts->setApiVersion(QStringLiteral("1"));
    // Under this version the failed ping is logged as "invalid_domain" in place of the usual
    // event, so the usual one must be missing.
    EXPECT_THROW(run(client->ping(QStringLiteral("https://127.0.0.1:1"))), ApiException);
    ASSERT_EQ(events(QStringLiteral("invalid_domain")).size(), 1u);
    EXPECT_TRUE(events(QStringLiteral("error_app_api")).empty());
}

TEST_F(ApiClientTest, RequestWrappedAnswersDataOrTheErrorResponse)
{
    // Three outcomes are told apart: a page that is not JSON comes back as text, an HTTP error
    // comes back as a response holding its status, and an exception is kept for a request that got
    // no response.
    EXPECT_TRUE(run(client->requestWrapped(backend().base() + QStringLiteral("/needle/")
                                               + QString::fromStdString(backend().server->fallbackPageNames().at(0)),
                                           false))
                    .is_string());
    backend().server->pushOverride("/api/v3/ping", overrideWith(502, "<html></html>"));
    const Json response = run(client->requestWrapped(backend().base() + QStringLiteral("/api/v3/ping"), false));
    EXPECT_EQ(response["status"], 502);
    EXPECT_THROW(run(client->requestWrapped(QStringLiteral("https://127.0.0.1:1/x"), false)), ApiException);
}

TEST_F(ApiClientTest, JsonWithoutCharsetIsUtf8AndOtherTextLatin1)
{
    struct Case {
        QByteArray contentType;
        std::string expectedData;
    };
    // The body carries the bytes C3 A9. As UTF-8 they are one character, "é". Read as Latin-1 they
    // are two, U+00C3 and U+00A9, which take four bytes when stored as UTF-8 again: C3 83 C2 A9.
    // The body is still decoded as JSON under text/plain.
    const Case cases[] = {
        {"application/json", "\xc3\xa9"},
        {"application/json; charset=utf-8", "\xc3\xa9"},
        {"text/plain", "\xc3\x83\xc2\xa9"},
    };
    for (const auto& testCase : cases) {
        CapturingHttpServer capture(httpResponse(testCase.contentType, "{\"data\":\"\xc3\xa9\"}"));
        const Json result =
            request(capture.base() + QStringLiteral("/x"), Options().bare().unsigned_().ownHost(capture.base()));
        EXPECT_EQ(result["data"], testCase.expectedData) << testCase.contentType.toStdString();
    }
    // A charset that is not known makes the request fail instead of being replaced by a default.
    CapturingHttpServer unknown(httpResponse("application/json; charset=no-such-set", "{}"));
    EXPECT_EQ(request(unknown.base() + QStringLiteral("/x"),
                      Options().bare().unsigned_().ownHost(unknown.base()))["error"]["error_code"],
              "9500");
}

TEST_F(ApiClientTest, DebugLinesNeverShowTokensSignaturesOrPasswords)
{
    setUpLoggers(rootPath(QStringLiteral("logs")), LogBuild::Debug);
    QStringList lines;
    // The listener writes into a local list and is removed before the checks, so no later log line
    // can reach it once the test has ended.
    const int listener = addLogListener([&lines](LogLevel, const QString& message) { lines.append(message); });
    const Json secrets{{"token", "tok-0123456789"}, {"new_password", "pw-0123456789"}};
    request(QStringLiteral("/api/v3/device/register"), Options().params(secrets));
    hosts->setApiVersion(QStringLiteral("1"));
    request(QStringLiteral("/api/v2/device/register"), Options().params(secrets));
    removeLogListener(listener);
    const auto log = backend().log();
    ASSERT_EQ(log.size(), 2u);
    // Requiring lines, and one for each method, keeps the absence checks below from passing merely
    // because nothing was logged.
    ASSERT_GE(lines.size(), 3);
    const QString all = lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QLatin1String("[api] POST: ")));
    EXPECT_TRUE(all.contains(QLatin1String("[api] GET: ")));
    for (const QString& secret : {QStringLiteral("tok-0123456789"), QStringLiteral("pw-0123456789")})
        EXPECT_FALSE(all.contains(secret)) << all.toStdString();
    // The real signatures are taken from the backend's log, since they are calculated per request.
    // The first entry is the POST and the second the GET.
    EXPECT_FALSE(all.contains(QString::fromStdString(log[0]["params"]["sign"].get<std::string>())))
        << all.toStdString();
    EXPECT_FALSE(all.contains(QString::fromStdString(log[1]["params"]["sign"].get<std::string>())))
        << all.toStdString();
}

TEST_F(ApiClientTest, LaunchParamsNamedByTheConfigurationReachEveryRequest)
{
    config["req_append_clipboard_data"] = "source|channel";
    mergeLaunchParams({{QStringLiteral("source"), QStringLiteral("clip")}});
    EXPECT_EQ(client->clipboardRequestParams(), (Json{{"source", "clip"}}));
    run(client->ping(backend().base()));
    const auto log = backend().log();
    ASSERT_EQ(log.size(), 1u);
    // A ping leaves out the common fields, but the launch parameter is still added and covered by
    // the signature. The configured channel has no launch value and is not sent.
    EXPECT_EQ(keysOf(log[0]["params"]), (std::vector<std::string>{"source", "timestamp", "sign"}));
    EXPECT_EQ(log[0]["signature"], "ok");
}

TEST_F(ApiClientTest, ACommonFieldLaunchParamAndFailureTextComeFromTheClientsOwnDependencies)
{
    AppContext context;
    // The context and the locale model deliberately use different languages: the request's lang
    // must come from the first, and the failure text from the second.
    context.setLanguageCode(QStringLiteral("zh_hans"));
    context.setChannel(QStringLiteral("own-channel"));
    LocaleModel locale;
    locale.setLanguageCode(QStringLiteral("en"));
    // The failure text is found under "error_" followed by the code, so 9500 reads this entry.
    locale.mergeTable(QStringLiteral("en"), {{QStringLiteral("error_9500"), QStringLiteral("Own failure")}});
    ApiClient::Dependencies dependencies;
    dependencies.clock = clock_.get();
    dependencies.hosts = hosts;
    dependencies.configValue = [](const QString& key) -> std::optional<Json> {
        return key == QLatin1String("req_append_clipboard_data") ? std::optional<Json>("source") : std::nullopt;
    };
    // The client borrows this pointer and the locale's. Both objects are declared before the
    // client and so outlive it.
    dependencies.context = &context;
    dependencies.launchParams = [] { return LaunchParams{{QStringLiteral("source"), QStringLiteral("own-clip")}}; };
    dependencies.locale = [&locale] { return &locale; };
    ApiClient own(std::move(dependencies));
    own.addTrustedRoots(backend().ca());
    // The process's own launch parameters and context are not the client's.
    mergeLaunchParams({{QStringLiteral("source"), QStringLiteral("process-wide")}});

    run(own.post(QStringLiteral("api/v3/device/register")));
    const auto log = backend().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["params"]["lang"], "zh_hans");
    EXPECT_EQ(log[0]["params"]["channel"], "own-channel");
    EXPECT_EQ(log[0]["params"]["source"], "own-clip");

    hosts->setHubHosts({QStringLiteral("https://127.0.0.2")});
    const ApiResult changed = run(own.request(QStringLiteral("/api/v3/ping"), Options().bare()));
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.map()["error"]["message"], "Own failure");
}

TEST_F(ApiClientTest, ANewerConfigStampStartsARefreshAndAnOlderOneRenewsTheLoad)
{
    // The stamp is set relative to the test clock, in milliseconds: -1'000 is one second ago,
    // 1'000 one second ahead.
    const auto replyWithConfigStamp = [this](qint64 offsetMs) {
        const std::string stamp = std::to_string(clock_->now().toMSecsSinceEpoch() + offsetMs);
        backend().server->pushOverride("/api/v3/ping",
                                       overrideWith(200, R"({"data":{},"last_modified":{"config":)" + stamp + "}}"));
        return request(QStringLiteral("/api/v3/ping"), Options().bare());
    };
    // Without an earlier load of the configuration the stamp is only kept.
    EXPECT_EQ(replyWithConfigStamp(-1'000)["last_modified"]["config"].is_number(), true);
    EXPECT_EQ(configRefreshes, 0);

    client->registry().fetchedByKey.clear();
    // With the load marked at T and the clock moved on by 5'000, a stamp of -10'000 lies at
    // T-5'000, before the load. Nothing has changed on the server since, so no refresh starts and
    // the load time moves up to now.
    client->markFetched(QStringLiteral("config"));
    clock_->advance(5'000);
    replyWithConfigStamp(-10'000);
    EXPECT_EQ(configRefreshes, 0);
    // Load times are grouped by language, so the entry is looked up under "en" first and then by
    // its key.
    EXPECT_EQ(client->registry().fetchedByGroup.value(QStringLiteral("en")).value(QStringLiteral("config")),
              clock_->now());

    // This stamp is one second later than the renewed load time, so the loaded configuration is
    // out of date and one refresh is requested.
    replyWithConfigStamp(1'000);
    EXPECT_EQ(configRefreshes, 1);
}

TEST_F(ApiClientTest, PortSuffixLeavesOutTheUsualPorts)
{
    EXPECT_EQ(portSuffix(QUrl(QStringLiteral("https://a.example"))), QString());
    // Port 80 is left out even though the scheme is https; the suffix does not depend on the
    // scheme.
    EXPECT_EQ(portSuffix(QUrl(QStringLiteral("https://a.example:80"))), QString());
    EXPECT_EQ(portSuffix(QUrl(QStringLiteral("https://a.example:8443"))), QStringLiteral(":8443"));
    // A space becomes %20 and "%" becomes %25, so text that already looks encoded is encoded
    // again: "%41" gives "%2541". "?" and "=" stay. In this UTF-16 literal the two escapes are two
    // characters, U+00C3 and U+00A9, and each gives two encoded bytes.
    EXPECT_EQ(encodeFullUrl(QStringLiteral("/a b/%41?x=\xc3\xa9")), QStringLiteral("/a%20b/%2541?x=%C3%83%C2%A9"));
}

}  // namespace
}  // namespace app
