#pragma once

// The DNS speed test of the version page: five attempts of one query each
// to a public resolver, timed, and the statistics of the answered ones. The
// attempt sends over a UDP socket connected to the resolver, so the kernel
// hands it only the resolver's datagrams; any such datagram ends the
// attempt, its content unread. UI thread only; no widget in here.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace app {

class DelayTimer;

struct DnsTestEndpoint {
    QHostAddress address;
    quint16 port = 53;
    // The name asked for: two labels, five and three letters long.
    QString name;

    // The provider configuration's resolver and name, on port 53.
    static DnsTestEndpoint configured();
};

// The 27-byte standard query (ID 0x196B, recursion desired) for the A
// record of `name`; empty when the name is not of two labels of five and
// three letters.
QByteArray dnsTestQuery(const QString& name);

inline constexpr std::chrono::milliseconds dnsAttemptLimit{3000};

// One attempt: the whole milliseconds from the send to the first datagram,
// or nothing when none came within `limit` or the socket failed.
QCoro::Task<std::optional<double>> measureDnsLatency(DnsTestEndpoint endpoint, DelayTimer& timer,
                                                     std::chrono::milliseconds limit = dnsAttemptLimit);

struct DnsStatistics {
    int successful = 0;
    double fastest = 0;
    double slowest = 0;
    double average = 0;
};

// The statistics of the attempts' reply times; failed attempts (infinite
// or missing) are left out. Nothing when no attempt succeeded.
std::optional<DnsStatistics> dnsStatistics(const std::vector<std::optional<double>>& attempts);

// The test's state and its run. A press during a run is ignored: the test
// keeps one results list.
class DnsSpeedTest final : public QObject {
    Q_OBJECT

public:
    using Attempt = std::function<QCoro::Task<std::optional<double>>()>;
    static constexpr int attempts = 5;
    static constexpr std::chrono::milliseconds pause{1000};

    DnsSpeedTest(Attempt attempt, DelayTimer& timer, QObject* parent = nullptr);

    // "dns_fast_test_msg", "dns_fast_test_running_msg" or "dns_fast_test_timeout".
    QString messageKey() const { return messageKey_; }
    bool done() const { return done_; }
    bool running() const { return running_; }
    const std::optional<DnsStatistics>& statistics() const { return statistics_; }

    QCoro::Task<> measureRounds();

Q_SIGNALS:
    void changed();

private:
    Attempt attempt_;
    DelayTimer& timer_;
    QString messageKey_ = QStringLiteral("dns_fast_test_msg");
    bool done_ = false;
    bool running_ = false;
    std::optional<DnsStatistics> statistics_;
};

}  // namespace app
