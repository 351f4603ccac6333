// The DNS speed test: the query, the statistics over given attempt results
// on the fake clock, and single attempts over real UDP on loopback against
// testing/dns-responder in its three modes.
#include "connection/dns_speed_test.h"

#include "vpn_controller_fixture.h"

#include "dns_responder.h"

namespace app {
namespace {

using std::chrono::milliseconds;

TEST(DnsTestQueryTest, IsTheTwentySevenByteQueryOfTheName)
{
    // The three pieces below are the header of 12 bytes, the name of 11 and the closing 4,
    // together 27. In the name each label follows its own length, 05 and 03 here, and a zero byte
    // ends it.
    const QByteArray query = dnsTestQuery(QStringLiteral("gmail.com"));
    EXPECT_EQ(query.toHex(),
              QByteArray("196b01000001000000000000") + QByteArray("05676d61696c03636f6d00") + QByteArray("00010001"));
    // Any name but the expected one may be refused: this one gives an empty query, not an encoding
    // of itself.
    EXPECT_TRUE(dnsTestQuery(QStringLiteral("example.org")).isEmpty());
}

// The expected texts are the number of answers, then the fastest, the slowest and the average
// time. There are none when no attempt was answered.
struct StatisticsCase {
    const char* name;
    std::vector<std::optional<double>> attempts;
    std::optional<std::array<QString, 4>> expected;
};

class DnsSpeedTestTest : public testing::AppTestFixture {};

TEST_F(DnsSpeedTestTest, RoundsGiveTheStatisticsOfTheAnsweredAttempts)
{
    // Time-outs count neither in the number nor in the average: 12, 18 and 30 give 60 / 3 = 20.00,
    // not 60 / 5 = 12.00.
    const std::vector<StatisticsCase> cases = {
        {"all answered", {12, 15, 18, 20, 35}, std::array<QString, 4>{"5", "12.00", "35.00", "20.00"}},
        {"unordered", {12, 15, 11, 30, 12}, std::array<QString, 4>{"5", "11.00", "30.00", "16.00"}},
        {"two time-outs",
         {12, std::nullopt, 18, std::nullopt, 30},
         std::array<QString, 4>{"3", "12.00", "30.00", "20.00"}},
        {"all failing", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const StatisticsCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SteppedTimer timer(*clock_);
        size_t next = 0;
        // Each attempt takes the next prepared result, and at() throws if the run makes more
        // attempts than the case lists.
        DnsSpeedTest test([&]() -> QCoro::Task<std::optional<double>> { co_return c.attempts.at(next++); }, timer);
        auto rounds = test.measureRounds();
        EXPECT_EQ(test.messageKey(), QStringLiteral("dns_fast_test_running_msg"));
        // A press during the run is ignored.
        run(test.measureRounds());
        // There is one pause for each attempt, and the fake clock moves only here. With fewer
        // steps the run() below would wait for a pause that never ends.
        for (int pause = 0; pause < DnsSpeedTest::attempts; ++pause)
            timer.advance(1000);
        run(std::move(rounds));
        // Five and not ten, so the ignored press has used up no result.
        EXPECT_EQ(next, 5u);
        EXPECT_EQ(timer.requested(), QList<milliseconds>(5, milliseconds(1000)));
        EXPECT_EQ(test.done(), c.expected.has_value());
        if (!c.expected) {
            EXPECT_EQ(test.messageKey(), QStringLiteral("dns_fast_test_timeout"));
            continue;
        }
        const DnsStatistics& s = *test.statistics();
        const std::array<QString, 4> shown = {QString::number(s.successful), QString::number(s.fastest, 'f', 2),
                                              QString::number(s.slowest, 'f', 2), QString::number(s.average, 'f', 2)};
        EXPECT_EQ(shown, *c.expected);
    }
}

struct AttemptCase {
    const char* name;
    dns_test::DnsResponder::Mode mode;
    int delayMs;
    // The longest time the attempt waits, whereas delayMs is how long the responder holds back its
    // answer.
    milliseconds limit;
    // Nothing: the attempt yields nothing.
    std::optional<double> atLeast;
};

TEST_F(DnsSpeedTestTest, OneAttemptOverRealUdp)
{
    using Mode = dns_test::DnsResponder::Mode;
    // The late answer comes after 1500 ms against a limit of 300 ms and so counts like silence.
    // Times have a lower bound only, because a busy machine can stretch them at will.
    const std::vector<AttemptCase> cases = {
        {"answer", Mode::answer, 0, milliseconds(3000), 0.0},
        // The noise from another port reaches no connected socket; the
        // answer 200 ms later is what counts.
        {"noise first", Mode::noiseFirst, 200, milliseconds(3000), 200.0},
        {"silent", Mode::silent, 0, milliseconds(300), std::nullopt},
        {"late", Mode::answer, 1500, milliseconds(300), std::nullopt},
    };
    for (const AttemptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 0 lets the system pick a free port, which the endpoint below reads back.
        dns_test::DnsResponder responder("127.0.0.1", 0, c.mode, milliseconds(c.delayMs));
        ASSERT_TRUE(responder.ok());
        responder.startThread();
        // Real sockets do not follow the fake clock, so the limit needs a real timer.
        QtDelayTimer timer;
        const DnsTestEndpoint endpoint{QHostAddress::LocalHost, responder.port(), QStringLiteral("gmail.com")};
        const std::optional<double> result = run(measureDnsLatency(endpoint, timer, c.limit));
        // Exactly one query in every mode: an attempt without an answer does not ask again.
        EXPECT_EQ(responder.queries(), 1);
        ASSERT_EQ(result.has_value(), c.atLeast.has_value());
        if (result) {
            EXPECT_GE(*result, *c.atLeast);
        }
    }
}

}  // namespace
}  // namespace app
