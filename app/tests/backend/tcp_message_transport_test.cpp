// The message transport against testing/backend's message listener on
// loopback: the scramble both ways, the failure codes, and the background
// decoding of large replies under the process-wide permits.
#include "backend/tcp_message_transport.h"

#include "harness/app_test_fixture.h"
#include "loopback_backend.h"

#include "backend/api_exception.h"
#include "backend/decode_semaphore.h"
#include "message_scramble.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace app {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackBackend;
using testing::TestCertificates;

LoopbackBackend& backendServer()
{
    // Declared before the server that is built from them, so the certificates are destroyed after
    // it at exit.
    static TestCertificates certificates;
    static LoopbackBackend server(certificates, 1);
    return server;
}

backend::Override overrideOf(std::string data = {}, bool drop = false, bool keepOpen = false)
{
    backend::Override override;
    override.data = std::move(data);
    override.drop = drop;
    override.keepOpen = keepOpen;
    return override;
}

// Workers that stop at the observer until the test lets them go.
class WorkerGate {
public:
    // Runs on the decoding worker. The thread is recorded before the wait, so arrived() counts
    // workers that are still held here. Once the gate is open the predicate is already true, and a
    // worker that comes later passes without stopping.
    void pass(QThread* thread)
    {
        std::unique_lock lock(mutex_);
        threads_.push_back(thread);
        opened_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Notified after the lock is released, so a woken worker does not run straight into a
        // mutex that is still held.
        opened_.notify_all();
    }
    size_t arrived() const
    {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }
    // Returns a copy made under the lock, so the caller can walk it while workers still arrive.
    std::vector<QThread*> threads() const
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    std::vector<QThread*> threads_;
};

class TcpMessageTransportTest : public testing::AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        // The server outlives the single case, so what an earlier one left behind is cleared
        // first.
        backendServer().reset();
    }

    QUrl url(const char* path) const { return QUrl(backendServer().tcp() + QLatin1String(path)); }

    // The error record of a failed exchange; fails the test when it succeeds.
    Json failureOf(QUrl target, milliseconds timeout = milliseconds(10'000))
    {
        try {
            run(transport.exchange(std::move(target), Json::object(), timeout));
        } catch (const KIVException& exception) {
            return exception.error();
        }
        ADD_FAILURE() << "the exchange succeeded";
        return Json();
    }

    // Runs the event loop until `done` holds, for at most ten seconds.
    static bool spinUntil(const std::function<bool()>& done)
    {
        // Replies and resumed coroutines are handled by this thread's event loop, so a plain sleep
        // would make no progress. The condition is asked once more at the end, which counts a
        // change made by the last round of events.
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // Declared before the transport, whose initializer uses it. Each case gets a new semaphore, so
    // permits taken in one cannot hold up the next.
    std::shared_ptr<DecodeSemaphore> permits = std::make_shared<DecodeSemaphore>();
    TcpMessageTransport transport{permits};
};

TEST(MessageScramble, VectorsBothWays)
{
    // A request of 256 bytes is keyed with 0 and leaves unchanged; 257 bytes
    // are keyed with 1.
    const QByteArray even(256, 'a');
    EXPECT_EQ(scrambleRequest(even), even);
    EXPECT_EQ(scrambleRequest(QByteArray(257, 'a')), QByteArray(257, 'a' ^ 1));
    // The key is the length modulo 256, here 2: '{' is 0x7b and becomes 0x79, '}' is 0x7d and
    // becomes 0x7f.
    EXPECT_EQ(scrambleRequest(QByteArrayLiteral("{}")), QByteArrayLiteral("\x79\x7f"));
    // The first reply byte passes unchanged; each further one is chained.
    EXPECT_EQ(descrambleReply(QByteArrayLiteral("x")), QByteArrayLiteral("x"));
    EXPECT_EQ(descrambleReply(QByteArray()), QByteArray());
    // In this vector 0x04 ^ 0x7b ^ 3 gives 0x7c, which is '|', and 0x02 ^ 0x7c ^ 3 gives 0x7d,
    // which is '}'. Each step uses the plain byte before it, so one wrong byte would spoil all
    // that follow.
    EXPECT_EQ(descrambleReply(QByteArrayLiteral("{\x04\x02")), QByteArrayLiteral("{|}"));

    // The server's own code reads what the client writes and writes what the
    // client reads, at lengths around the key's wrap.
    for (const int length : {1, 2, 255, 256, 257, 1000}) {
        QByteArray plain(length, '\0');
        // Gives varied printable bytes from '!' (33) to 'z' (122), so a shifted or swapped byte
        // shows; index 13, for example, gives 91 % 90 = 1 and thus '"'.
        for (int i = 0; i < length; ++i)
            plain[i] = char('!' + (i * 7) % 90);
        EXPECT_EQ(QByteArray::fromStdString(backend::descrambleRequest(scrambleRequest(plain).toStdString())), plain)
            << length;
        EXPECT_EQ(descrambleReply(QByteArray::fromStdString(backend::scrambleReply(plain.toStdString()))), plain)
            << length;
    }
}

TEST_F(TcpMessageTransportTest, TheReplyObjectBecomesTheData)
{
    backendServer().server().pushOverride("/api/v3/user/get", overrideOf(R"({"ok": "kiv", "n": 1})"));
    const Json result = run(transport.exchange(url("/api/v3/user/get"), Json{{"a", 1}}, milliseconds(10'000)));
    // The exchange puts the whole reply object under "data"; the server sent it without that
    // wrapper.
    EXPECT_EQ(result, (Json{{"data", {{"ok", "kiv"}, {"n", 1}}}}));
    const auto log = backendServer().log("/api/v3/user/get");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["transport"], "kiv");
    // The server logs the parameters after undoing the scramble, so this also checks the request's
    // way.
    EXPECT_EQ(log[0]["params"], (Json{{"a", 1}}));

    // An older form names its command in the query, which travels in "path".
    const char* older = "/light/dispatch/v2?cmd=const";
    backendServer().server().pushOverride(older, overrideOf(R"({"ok": "older"})"));
    EXPECT_EQ(run(transport.exchange(url(older), Json::object(), milliseconds(10'000)))["data"]["ok"], "older");
}

TEST_F(TcpMessageTransportTest, FailuresCarryTheirCodes)
{
    struct Case {
        const char* name;
        backend::Override override;
        milliseconds timeout;
        const char* code;
        std::string message;
        const char* type;
    };
    backend::Override badText;
    // The bytes 0xff and 0xfe never occur in UTF-8, so the text fails before its JSON matters.
    badText.rawBody = "{\"a\":\"\xff\xfe\"}";
    // The end of a reply is the closing of the connection, not a complete JSON text. In the "never
    // closed" case a whole object is sent, yet the exchange runs into its 300 ms limit.
    const Case cases[] = {
        {"closed at once", overrideOf({}, true), milliseconds(10'000), "6005", "Empty response", "EmptyResponse"},
        {"never closed", overrideOf(R"({"ok": 1})", false, true), milliseconds(300), "6004", "Connection timeout",
         "TimeoutException"},
        {"an array", overrideOf("[1,2,3]"), milliseconds(10'000), "6007",
         "[1,2,3] - the reply is a JSON array, not an object", "FormatException"},
        {"not UTF-8", badText, milliseconds(10'000), "6006", "the reply is not valid UTF-8", "FormatException"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        backendServer().server().pushOverride("/api/v3/user/get", testCase.override);
        const Json record = failureOf(url("/api/v3/user/get"), testCase.timeout);
        EXPECT_EQ(record["code"], testCase.code) << testCase.name;
        EXPECT_EQ(record["message"], testCase.message) << testCase.name;
        EXPECT_EQ(record["type"], testCase.type) << testCase.name;
    }
    // The helper's address has the https scheme, which is swapped for tcp so that this transport
    // tries the refused port.
    const Json refused = failureOf(QUrl(testing::refusingHost().replace(QLatin1String("https"), QLatin1String("tcp"))
                                        + QStringLiteral("/api/v3/ping")));
    EXPECT_EQ(refused["code"], "6001");
    EXPECT_EQ(refused["type"], "SocketException");
}

TEST_F(TcpMessageTransportTest, LargeRepliesDecodeOnAtMostTwoWorkersAndTheThirdWaits)
{
    const std::string blob(600'000, 'x');
    // Queues one large reply for each of the three exchanges below.
    for (int i = 0; i < 3; ++i)
        backendServer().server().pushOverride("/big", overrideOf(Json{{"blob", blob}}.dump()));
    WorkerGate gate;
    transport.setBackgroundDecodeObserver([&gate](QThread* thread) { gate.pass(thread); });
    DecodeSemaphore& semaphore = *permits;

    // Sized once and not changed afterwards, because the coroutines write through references to
    // its elements.
    std::vector<std::optional<Json>> results(3);
    const auto exchangeInto = [this](std::optional<Json>& into) -> QCoro::Task<> {
        into = co_await transport.exchange(url("/big"), Json::object(), milliseconds(20'000));
    };
    // Each call starts its exchange at once, so all three are under way together. The tasks are
    // kept here until their results are in.
    std::vector<QCoro::Task<>> exchanges;
    for (auto& result : results)
        exchanges.push_back(exchangeInto(result));

    // Two workers stand at the gate with a permit each, and the third reply is queued for one.
    // Both conditions are needed: two arrivals alone could be seen before the third reply has come
    // in.
    ASSERT_TRUE(spinUntil([&] { return gate.arrived() == 2 && semaphore.waiting() == 1; }));
    EXPECT_EQ(semaphore.inUse(), 2);
    gate.open();
    ASSERT_TRUE(spinUntil([&] { return results[0] && results[1] && results[2]; }));
    for (const auto& result : results)
        EXPECT_EQ((*result)["data"]["blob"].get_ref<const std::string&>().size(), blob.size());
    // The third decode also went through a worker, after the gate had opened. The list counts
    // passes, so the same thread may appear twice.
    ASSERT_EQ(gate.threads().size(), 3u);
    for (QThread* thread : gate.threads())
        EXPECT_NE(thread, QThread::currentThread());
    EXPECT_EQ(semaphore.inUse(), 0);
    EXPECT_EQ(semaphore.waiting(), 0);
}

TEST_F(TcpMessageTransportTest, WithBothPermitsTakenMidSizedRepliesDecodeInPlaceAndLargeOnesTimeOut)
{
    DecodeSemaphore& semaphore = *permits;
    // The test takes both permits itself and gives none back until the end, so no background
    // decode can begin.
    ASSERT_TRUE(semaphore.tryAcquire());
    ASSERT_TRUE(semaphore.tryAcquire());
    int workers = 0;
    transport.setBackgroundDecodeObserver([&workers](QThread*) { ++workers; });

    backendServer().server().pushOverride("/mid", overrideOf(Json{{"blob", std::string(100'000, 'y')}}.dump()));
    const Json mid = run(transport.exchange(url("/mid"), Json::object(), milliseconds(10'000)));
    EXPECT_EQ(mid["data"]["blob"].get_ref<const std::string&>().size(), 100'000u);
    // A reply of about 100,000 bytes does not wait for a permit: it was decoded without any worker
    // being started.
    EXPECT_EQ(workers, 0);

    backendServer().server().pushOverride("/big", overrideOf(Json{{"blob", std::string(600'000, 'z')}}.dump()));
    // A reply of about 600,000 bytes does wait for a permit, and the exchange's one second runs
    // out in the queue. That has its own code, different from the 6004 of a slow connection.
    const Json record = failureOf(url("/big"), milliseconds(1'000));
    EXPECT_EQ(record["code"], "6008");
    EXPECT_EQ(record["message"], "Decrypt queue timeout");
    // The exchange that timed out has left the queue; a waiter that stayed could take a permit
    // released later.
    EXPECT_EQ(semaphore.waiting(), 0);
    semaphore.release();
    semaphore.release();
    EXPECT_EQ(semaphore.inUse(), 0);
}

}  // namespace
}  // namespace app
