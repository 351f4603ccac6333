/*
 * Times DNS queries over UDP and sums up several rounds of them. measureDnsLatency sends one
 * query, then waits on a latch that either the first datagram or the time-out opens, and both
 * share the attempt's state through a shared pointer. DnsSpeedTest runs its attempt function round
 * by round, gives the collected times to dnsStatistics and announces the start and the end of a
 * run through changed. The timer is held by reference, so it must outlive the sleeps started on
 * it.
 */
#include "connection/dns_speed_test.h"

#include "app_config.h"
#include "connection/first_of.h"
#include "foundation/launch_params.h"
#include "foundation/startup.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QPointer>
#include <QScopeGuard>
#include <QUdpSocket>

#include <cmath>
#include <limits>

namespace app {

namespace {

// One attempt's socket and outcome, shared by the reply handler and the
// time-out; whichever comes first closes the socket and opens the latch.
struct PendingAttempt {
    QUdpSocket socket;
    QElapsedTimer watch;
    Latch finished;
    std::optional<double> replyMs;

    void finish(std::optional<double> result)
    {
        // The loser of the race ends here, so a late time-out can't overwrite a measured reply.
        if (finished.isOpen())
            return;
        // The result is stored before the latch opens, because the waiting coroutine reads it once
        // it resumes.
        replyMs = result;
        socket.close();
        finished.open();
    }
};

// Holds the attempt by shared pointer for the whole limit, even after a reply has already finished
// it.
QCoro::Task<> timeOut(std::shared_ptr<PendingAttempt> attempt, DelayTimer& timer, std::chrono::milliseconds limit)
{
    co_await timer.sleep(limit);
    attempt->finish(std::nullopt);
}

void appendLabel(QByteArray& query, const QString& label)
{
    query.append(static_cast<char>(label.size()));
    query.append(label.toLatin1());
}

}  // namespace

DnsTestEndpoint DnsTestEndpoint::configured()
{
    return {QHostAddress(QString::fromLatin1(config::dnsTestResolver)), 53, QString::fromLatin1(config::dnsTestName)};
}

QByteArray dnsTestQuery(const QString& name)
{
    const QStringList labels = name.split(QLatin1Char('.'));
    // These fixed lengths also guarantee that each label's size fits the single length byte that
    // appendLabel writes.
    if (labels.size() != 2 || labels[0].size() != 5 || labels[1].size() != 3)
        return {};
    // The pieces add up to 27 bytes: 12 here, 1 + 5 and 1 + 3 for the labels, and 5 at the end.
    QByteArray query = QByteArray::fromHex("196b01000001000000000000");
    appendLabel(query, labels[0]);
    appendLabel(query, labels[1]);
    query.append(QByteArray::fromHex("0000010001"));
    return query;
}

QCoro::Task<std::optional<double>> measureDnsLatency(DnsTestEndpoint endpoint, DelayTimer& timer,
                                                     std::chrono::milliseconds limit)
{
    const QByteArray query = dnsTestQuery(endpoint.name);
    auto attempt = std::make_shared<PendingAttempt>();
    QUdpSocket& socket = attempt->socket;
    if (query.isEmpty() || !socket.bind(QHostAddress::AnyIPv4, 0))
        co_return std::nullopt;
    // Connected, the socket takes datagrams from the resolver's address and
    // port only; a stray datagram from elsewhere never ends the attempt.
    socket.connectToHost(endpoint.address, endpoint.port);
    if (socket.state() != QAbstractSocket::ConnectedState)
        co_return std::nullopt;
    // The handler holds only a weak pointer: the socket belongs to the attempt, so a strong one
    // would make the attempt keep itself alive.
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [weak = std::weak_ptr<PendingAttempt>(attempt)] {
        const auto self = weak.lock();
        if (!self || !self->socket.hasPendingDatagrams())
            return;
        self->socket.receiveDatagram();
        self->finish(static_cast<double>(self->watch.elapsed()));
    });
    attempt->watch.start();
    if (socket.write(query) != query.size())
        co_return std::nullopt;
    // Started only once the whole query is sent, so the early returns above leave no time-out
    // running.
    runGuarded(timeOut(attempt, timer, limit));
    co_await attempt->finished.opened();
    co_return attempt->replyMs;
}

// Attempts of 20, infinity, nothing and 40 give 2 successful, fastest 20, slowest 40 and average
// 30.
std::optional<DnsStatistics> dnsStatistics(const std::vector<std::optional<double>>& attempts)
{
    std::vector<double> results;
    for (const std::optional<double>& attempt : attempts)
        if (attempt && !std::isinf(*attempt))
            results.push_back(*attempt);
    if (results.empty())
        return std::nullopt;
    DnsStatistics statistics;
    statistics.successful = static_cast<int>(results.size());
    statistics.fastest = results.front();
    statistics.slowest = results.front();
    double sum = 0;
    for (const double value : results) {
        // A value that cannot be ordered (NaN) leaves the running best as it is.
        if (value < statistics.fastest)
            statistics.fastest = value;
        if (value > statistics.slowest)
            statistics.slowest = value;
        sum += value;
    }
    statistics.average = sum / static_cast<double>(results.size());
    return statistics;
}

DnsSpeedTest::DnsSpeedTest(Attempt attempt, DelayTimer& timer, QObject* parent)
    : QObject(parent), attempt_(std::move(attempt)), timer_(timer)
{}

QCoro::Task<> DnsSpeedTest::measureRounds()
{
    if (running_)
        co_return;
    running_ = true;
    // The page that owns the test may close during a run.
    const QPointer<DnsSpeedTest> self(this);
    // Clears the mark on every way out, including an exception from an attempt, which would
    // otherwise block all later runs.
    const auto clearRunning = qScopeGuard([self] {
        if (self)
            self->running_ = false;
    });
    messageKey_ = QStringLiteral("dns_fast_test_running_msg");
    done_ = false;
    Q_EMIT changed();
    std::vector<std::optional<double>> results;
    for (int round = 0; round < attempts; ++round) {
        std::optional<double> result = co_await attempt_();
        // After each wait the object may be gone, so no member is touched before this check.
        if (!self)
            co_return;
        results.push_back(result.value_or(std::numeric_limits<double>::infinity()));
        // The pause also follows the last round, so a full run takes at least five seconds.
        co_await timer_.sleep(pause);
        if (!self)
            co_return;
    }
    if (auto statistics = dnsStatistics(results)) {
        statistics_ = statistics;
        done_ = true;
    } else {
        // The statistics of an earlier successful run stay in place here; done_ remains false to
        // tell the two cases apart.
        messageKey_ = QStringLiteral("dns_fast_test_timeout");
    }
    // Cleared before the signal, so that a listener already sees the run as ended and may start
    // another.
    running_ = false;
    Q_EMIT changed();
}

}  // namespace app
