// The STUN client: its wire format and server entries as tables, and its
// exchange against testing/stun's responder over UDP on loopback, with
// every wait on the fake clock.
#include "connection/stun_client.h"

#include "connection/first_of.h"

#include "vpn_controller_fixture.h"

#include "stun_responder.h"

#include <QCoreApplication>

namespace app::testing {
namespace {

using std::chrono::milliseconds;
using stun_test::StunResponder;

QByteArray bytes(std::initializer_list<int> values)
{
    // Each value is cast down to one byte, so callers can write 0xA4 or the result of a shift in
    // the list without a narrowing error.
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// Twelve bytes, the default id in message() and part of the mask in ipv6Value(). The parser test
// passes the same id as the one it expects, so changing it moves all three together.
const QByteArray transaction = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});

// A STUN message: type, the attributes' length, cookie, transaction, attributes.
QByteArray message(int type, const QByteArray& attributes, const QByteArray& id = transaction,
                   const QByteArray& cookie = bytes({0x21, 0x12, 0xA4, 0x42}))
{
    // Type and length go out high byte first. The length is taken from the attributes as given, 12
    // for the example address, so a row that needs a wrong length cuts the datagram afterwards.
    return bytes({type >> 8, type & 0xff, int(attributes.size()) >> 8, int(attributes.size()) & 0xff}) + cookie + id
        + attributes;
}

QByteArray attribute(int type, const QByteArray& value)
{
    QByteArray padded = value;
    // Padding fills the value to a multiple of four, while the length field below keeps the
    // unpadded size: "abcde" is announced as 5 bytes but takes up 8.
    while (padded.size() % 4)
        padded.append('\0');
    return bytes({type >> 8, type & 0xff, int(value.size()) >> 8, int(value.size()) & 0xff}) + padded;
}

// The example answer: port 35073 and 192.0.2.1, XORed.
const QByteArray exampleAddress = attribute(0x0020, bytes({0, 0x01, 0xA8, 0x13, 0xE1, 0x12, 0xA6, 0x43}));

QByteArray ipv6Value(const QByteArray& plain, int length = 20)
{
    // Cookie and transaction together make the 16 mask bytes, one for each byte of the address.
    const QByteArray mask = bytes({0x21, 0x12, 0xA4, 0x42}) + transaction;
    // Family 2, then port 0x1234 XORed with the cookie's first two bytes, 0x2112, which gives 0x33
    // 0x26.
    QByteArray value = bytes({0, 0x02, 0x21 ^ 0x12, 0x12 ^ 0x34});
    for (int i = 0; i < 16; ++i)
        value.append(char(quint8(plain[i]) ^ quint8(mask[i])));
    // A length of 8 leaves the four leading bytes and only four of the address. attribute() then
    // announces 8, so the attribute is well formed and only too short for its family.
    return value.left(length);
}

TEST(StunMessageTest, TheRequestOfAnAllZeroTransaction)
{
    EXPECT_EQ(buildBindingRequest(QByteArray(12, '\0')),
              bytes({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}) + QByteArray(12, '\0'));
}

TEST(StunMessageTest, OnlyAnXorMappedAddressOfTheRightAnswerCounts)
{
    const Q_IPV6ADDR raw = QHostAddress(QStringLiteral("2001:db8::7")).toIPv6Address();
    // The size is given because the address holds zero bytes from its fifth byte on, where a plain
    // C string would end.
    const QByteArray v6(reinterpret_cast<const char*>(raw.c), 16);
    QByteArray otherId = transaction;
    // Only the last byte differs, so a comparison that stops early would let this id through.
    otherId[11] = char(13);
    QByteArray cutShort = message(0x0101, exampleAddress);
    // The header still announces 12 attribute bytes, but 11 follow.
    cutShort.chop(1);
    struct Row {
        const char* name;
        QByteArray datagram;
        QString address;  // empty: nothing
        quint16 port = 0;
    };
    // Rows without an address must be refused. In "attribute past the end" the message length is
    // right, 12, but the attribute claims 12 value bytes where only 8 are left. The example port
    // is 0x8901, sent as 0xA813 after the XOR with 0x2112.
    const Row rows[] = {
        {"example answer", message(0x0101, exampleAddress), text("192.0.2.1"), 35073},
        {"another transaction", message(0x0101, exampleAddress, otherId), {}},
        {"another cookie", message(0x0101, exampleAddress, transaction, bytes({0x21, 0x12, 0xA4, 0x43})), {}},
        {"cut short", cutShort, {}},
        {"shorter than a header", message(0x0101, {}).left(19), {}},
        {"error response", message(0x0111, exampleAddress), {}},
        {"a request", message(0x0001, exampleAddress), {}},
        {"MAPPED-ADDRESS only", message(0x0101, attribute(0x0001, bytes({0, 1, 0x89, 0x01, 192, 0, 2, 1}))), {}},
        {"attribute past the end", message(0x0101, bytes({0, 0x20, 0, 12}) + exampleAddress.mid(4)), {}},
        {"unknown family",
         message(0x0101, attribute(0x0020, bytes({0, 0x03, 0xA8, 0x13, 0xE1, 0x12, 0xA6, 0x43}))),
         {}},
        {"behind an unknown five-byte attribute", message(0x0101, attribute(0x8022, "abcde") + exampleAddress),
         text("192.0.2.1"), 35073},
        {"behind MAPPED-ADDRESS", message(0x0101, attribute(0x0001, bytes({0, 1, 0, 9, 10, 0, 0, 1})) + exampleAddress),
         text("192.0.2.1"), 35073},
        {"IPv6 masked with the transaction", message(0x0101, attribute(0x0020, ipv6Value(v6))), text("2001:db8::7"),
         0x1234},
        {"IPv6 too short", message(0x0101, attribute(0x0020, ipv6Value(v6, 8))), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<StunResult> result = parseBindingResponse(row.datagram, transaction);
        if (row.address.isEmpty()) {
            // The streamed text is evaluated only when the check fails, which is when there is a
            // result to read.
            EXPECT_FALSE(result) << result->address.toString().toStdString();
            continue;
        }
        // Ends the test here if nothing was parsed, since the next lines read through the result.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->address.toString(), row.address);
        EXPECT_EQ(result->port, row.port);
    }
}

TEST(StunServerTest, EntriesSplitAtTheLastColon)
{
    // A port that is no number or does not fit 16 bits, such as 70000, gives way to 3478, yet the
    // text after the colon is still cut from the host. Brackets around an IPv6 address are
    // dropped, and a bare number is taken as its text.
    const struct {
        Json entry;
        StunServer server;
    } rows[] = {
        {"stun.example.org", {text("stun.example.org"), 3478}},
        {"stun.example.org:19302", {text("stun.example.org"), 19302}},
        {"[2001:db8::1]:3479", {text("2001:db8::1"), 3479}},
        {"stun.example.org:abc", {text("stun.example.org"), 3478}},
        {"stun.example.org:70000", {text("stun.example.org"), 3478}},
        {5, {text("5"), 3478}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry.dump());
        EXPECT_EQ(parseStunServer(row.entry), row.server);
    }
}

TEST(StunServerTest, UnusableListsFallBackToTheFiveBuiltInServers)
{
    const QList<StunServer> builtIn = stunServers(std::nullopt);
    ASSERT_EQ(builtIn.size(), 5);
    for (const StunServer& server : builtIn) {
        EXPECT_FALSE(server.host.isEmpty());
        EXPECT_EQ(server.port, 3478);
    }
    // The first four values are JSON strings whose text is empty, unparsable, an object or an
    // empty list; the last is a real object. None gives a usable list.
    for (const Json& value : {Json(""), Json("not json"), Json("{\"a\": [\"x:1\"]}"), Json("[]"), Json::object()}) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(stunServers(value), builtIn);
    }
    const QList<StunServer> listed{{text("a.test"), 1}, {text("::1"), 3478}};
    // The same list is accepted as text holding JSON and, on the next line, as an array.
    EXPECT_EQ(stunServers(Json("[\"a.test:1\", \"[::1]:3478\"]")), listed);
    EXPECT_EQ(stunServers(Json::array({"a.test:1", "[::1]:3478"})), listed);
}

TEST(StunTimingTest, TimeOutsAndPausesGrowAndStayCapped)
{
    // These two return the lowest and highest value below the bound, so each row checks both ends
    // of the jitter.
    const StunRandom least = [](quint32) { return 0u; };
    const StunRandom most = [](quint32 bound) { return bound - 1; };
    // Time-outs double from 700 ms. Attempt 3 would reach 5,600 but is held at 5,000, and the
    // jitter of up to 149 ms comes on top of that cap. Pauses double from 200 ms with up to 199 ms
    // of jitter.
    const struct {
        int attempt;
        qint64 timeoutFrom, timeoutTo, pauseFrom, pauseTo;
    } rows[] = {
        {0, 700, 849, 200, 399},
        {1, 1400, 1549, 400, 599},
        {3, 5000, 5149, 1600, 1799},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attempt);
        EXPECT_EQ(stunAttemptTimeout(row.attempt, least), milliseconds(row.timeoutFrom));
        EXPECT_EQ(stunAttemptTimeout(row.attempt, most), milliseconds(row.timeoutTo));
        EXPECT_EQ(stunRetryDelay(row.attempt, least), milliseconds(row.pauseFrom));
        EXPECT_EQ(stunRetryDelay(row.attempt, most), milliseconds(row.pauseTo));
    }
}

// Queries against responders on loopback. The jitter is fixed at half its
// range, so the first attempt waits 775 ms, the pause is 300 ms and the
// second attempt waits 1,475 ms.
class StunExchangeTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        // The timer is tied to the fixture's clock, so the base set-up has to run first.
        timer_ = std::make_shared<SteppedTimer>(*clock_);
    }

    StunEnvironment environment()
    {
        StunEnvironment environment;
        environment.timer = timer_;
        // A bound of 150 gives 75, so 700 becomes 775; a bound of 200 gives 100, so the first
        // pause is 300.
        environment.random = [](quint32 bound) { return bound / 2; };
        environment.lookUpHost = [this](QString host) -> QCoro::Task<QStringList> {
            // Noted before anything can suspend, so a look-up that hangs is counted too.
            lookedUp_.append(host);
            // Nothing in this fixture opens the latch, so only the query's own limit gets it past
            // this name.
            if (host == QLatin1String("hang.test"))
                co_await never_.opened();
            if (host.endsWith(QLatin1String(".test")))
                co_return QStringList();
            // Any other host comes back as its own address, which lets loopback literals reach the
            // responders.
            co_return QStringList{host};
        };
        return environment;
    }

    StunResponder& responder(StunResponder::Mode mode, const char* address = "127.0.0.1")
    {
        // Held by pointer so that references returned earlier stay valid when the vector grows.
        // Tests find the port through serverOf().
        responders_.push_back(std::make_unique<StunResponder>(address, 0, mode));
        StunResponder& made = *responders_.back();
        EXPECT_TRUE(made.ok());
        made.startThread();
        return made;
    }

    static StunServer serverOf(const StunResponder& responder, const char* address = "127.0.0.1")
    {
        return {text(address), responder.port()};
    }

    void start(QCoro::Task<QString> query)
    {
        // Cleared first, or the next row of a table would take the previous row's answer for its
        // own.
        answer_.reset();
        // The lambda captures nothing, because the closure is gone after this statement while the
        // coroutine may still be suspended. Its parameters live on in the coroutine's frame.
        running_ = [](QCoro::Task<QString> task, std::optional<QString>& out) -> QCoro::Task<> {
            out = co_await std::move(task);
        }(std::move(query), answer_);
    }

    // Turns the event loop until `done` holds (at most 10 s, so a broken
    // case fails instead of hanging).
    static bool pumpUntil(const std::function<bool()>& done)
    {
        // Real time, not the fake clock: waiting here never lets a query's time-out expire.
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
        }
        return done();
    }

    static void turn()
    {
        // Several passes, because handling one event can post the next. It does not wait for
        // datagrams still on their way.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Moves the fake clock and lets whatever woke run.
    void step(qint64 ms)
    {
        timer_->advance(ms);
        turn();
    }

    // Runs until the query has answered, the clock moving 25 ms a turn.
    QString finish()
    {
        for (int round = 0; round < 2000 && !answer_; ++round) {
            step(25);
            // Real time for the responder's thread to reply. Without it the 31 rounds that make up
            // a 775 ms time-out could pass before a datagram arrives.
            QThread::msleep(1);
        }
        EXPECT_TRUE(answer_);
        // A distinct text, since an empty answer is a valid result meaning that no server gave an
        // address.
        return answer_.value_or(text("(no answer)"));
    }

    std::shared_ptr<SteppedTimer> timer_;
    std::vector<std::unique_ptr<StunResponder>> responders_;
    std::optional<QString> answer_;
    std::optional<QCoro::Task<>> running_;
    QStringList lookedUp_;
    Latch never_;
};

TEST_F(StunExchangeTest, AnswersGiveTheirAddressBeforeTheFirstTimeOut)
{
    const QDateTime started = clock_->now();
    const struct {
        const char* name;
        StunResponder::Mode mode;
        const char* server;
        const char* address;
    } rows[] = {
        {"IPv4", StunResponder::Mode::answer, "127.0.0.1", "127.0.0.1"},
        {"IPv6", StunResponder::Mode::answer, "::1", "::1"},
        {"noise first", StunResponder::Mode::noiseFirst, "127.0.0.1", "127.0.0.1"},
        {"IPv6 mapping", StunResponder::Mode::ipv6Mapped, "127.0.0.1", "::ffff:127.0.0.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const StunResponder& server = responder(row.mode, row.server);
        start(stunQuery(serverOf(server, row.server), environment()));
        ASSERT_TRUE(pumpUntil([this] { return answer_.has_value(); }));
        EXPECT_EQ(*answer_, text(row.address));
        // One request, also for "noise first": the query has to go on listening after the noise
        // instead of starting a new attempt.
        EXPECT_EQ(server.requests(), 1);
    }
    EXPECT_EQ(clock_->now(), started) << "the fake clock never moved";
}

TEST_F(StunExchangeTest, AnswersThatDoNotCountGiveTwoAttemptsAndNothing)
{
    const struct {
        const char* name;
        StunResponder::Mode mode;
        int datagramsPerRequest;
    } rows[] = {
        {"silent", StunResponder::Mode::silent, 0},
        {"wrong transaction", StunResponder::Mode::wrongTransaction, 1},
        {"MAPPED-ADDRESS only", StunResponder::Mode::mappedOnly, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const StunResponder& server = responder(row.mode);
        // All rows share one timer, so only the sleeps requested from here on belong to this row.
        const qsizetype sleepsBefore = timer_->requested().size();
        start(stunQuery(serverOf(server), environment()));
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // Waits for the replies as well as the request, so that a reply that must be ignored
            // is already sent before the clock moves.
            ASSERT_TRUE(pumpUntil(
                [&] { return server.requests() == attempt && server.sent() == row.datagramsPerRequest * attempt; }));
            turn();
            const qint64 timeout = attempt == 1 ? 775 : 1475;
            // One millisecond short of the time-out, then the last one, pins the exact moment. The
            // pause is checked the same way with 299 and 1.
            step(timeout - 1);
            EXPECT_FALSE(answer_) << "the attempt waits out its time-out";
            EXPECT_EQ(server.requests(), attempt);
            step(1);
            if (attempt == 1) {
                step(299);
                EXPECT_EQ(server.requests(), 1) << "the pause before the second attempt";
                step(1);
            }
        }
        ASSERT_TRUE(pumpUntil([this] { return answer_.has_value(); }));
        EXPECT_EQ(*answer_, QString());
        // The 5,000 is the limit on the look-up. No pause follows the second time-out, as there is
        // no third attempt.
        EXPECT_EQ(timer_->requested().mid(sleepsBefore),
                  QList<milliseconds>({milliseconds(5000), milliseconds(775), milliseconds(300), milliseconds(1475)}));
    }
}

TEST_F(StunExchangeTest, ServersAreAskedInTurnUntilOneAnswers)
{
    const StunResponder& silent = responder(StunResponder::Mode::silent);
    const StunResponder& answering = responder(StunResponder::Mode::answer);
    const StunResponder& spare = responder(StunResponder::Mode::answer);
    start(stunPublicIp({{text("nowhere.test"), 3478},
                        {text("hang.test"), 3478},
                        serverOf(silent),
                        serverOf(answering),
                        serverOf(spare)},
                       environment()));
    turn();
    EXPECT_EQ(lookedUp_, QStringList({text("nowhere.test"), text("hang.test")})) << "no address: skipped at once";
    step(4999);
    EXPECT_EQ(lookedUp_.size(), 2) << "a look-up that hangs holds the query for 5 s";
    step(1);
    EXPECT_EQ(lookedUp_.size(), 3);
    // The silent server takes 775 + 300 + 1,475 ms of fake time before the next one is asked, so
    // the clock has to move here.
    EXPECT_EQ(finish(), text("127.0.0.1"));
    EXPECT_EQ(silent.requests(), 2);
    EXPECT_EQ(answering.answered(), 1);
    EXPECT_EQ(spare.requests(), 0) << "the rest is never asked";
}

TEST_F(StunExchangeTest, NoServerAnsweringGivesEmptyText)
{
    // Both names resolve to no address, so neither entry gets as far as sending a request.
    start(stunPublicIp({{text("nowhere.test"), 3478}, {text("also.test"), 3478}}, environment()));
    EXPECT_EQ(finish(), QString());
}

}  // namespace
}  // namespace app::testing
