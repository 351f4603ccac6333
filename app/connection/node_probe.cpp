/*
 * Checks a server node by opening a TLS connection to its address, requesting its state and
 * copying the answer into the node record. A probe clears the record's earlier outcome, validates
 * port, host and address, runs the exchange and may try a second time on the node's own address.
 * The exchange is a coroutine that waits for one socket step after another, while signal handlers
 * finish each step or record a failure. A sequence number per node lets a newer probe cancel an
 * older one, and a shared alive flag tells resumed coroutines whether the owner still exists.
 */
#include "connection/node_probe.h"

#include "backend/legacy_root_certificate.h"
#include "connection/public_address.h"
#include "foundation/logging.h"
#include "foundation/value_helpers.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

namespace app {

namespace {

const QString cancelledText = QStringLiteral("Speed test cancelled");
const QString serverDownText = QStringLiteral("server down");
const QByteArray blankLine = QByteArrayLiteral("\r\n\r\n");

// Separate record objects with these four values equal count as one node, so probing one
// supersedes a probe of the other. The line break keeps neighbouring values from running together.
QString identityOf(const NodeRecord& node)
{
    return QStringList{node.id.value_or(QString()), node.host.value_or(QString()), node.ip.value_or(QString()),
                       node.port.value_or(QString())}
        .join(QLatin1Char('\n'));
}

std::optional<QString> textField(const Json& body, const char* key)
{
    if (!body.contains(key) || body[key].is_null())
        return std::nullopt;
    return textOf(body[key]);
}

bool addressNotAvailable(QAbstractSocket::SocketError error, const QString& text)
{
    // Qt has no code of its own for a connect that fails with EADDRNOTAVAIL:
    // it reports a network error with this text.
    return error == QAbstractSocket::SocketAddressNotAvailableError
        || (error == QAbstractSocket::NetworkError
            && text.contains(QLatin1String("address is not available"), Qt::CaseInsensitive));
}

}  // namespace

// The host goes unescaped into the request target and the Host header, so characters such as
// blanks, line breaks and "&" must be refused before probeRequest() is reached.
bool probeHostAllowed(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host)
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return false;
    return true;
}

QByteArray probeRequest(const QString& host, const ProbeQuery& query)
{
    QByteArray target = "/system/state?t=" + host.toUtf8();
    const std::pair<const char*, const QString*> parameters[] = {{"&ip=", &query.ip},
                                                                 {"&isp=", &query.isp},
                                                                 {"&isp_keyword=", &query.ispKeyword},
                                                                 {"&country=", &query.country}};
    // Empty parameters are left out: host "h1" with only the country "US" gives
    // "/system/state?t=h1&country=US".
    for (const auto& [prefix, value] : parameters)
        if (!value->isEmpty())
            target += prefix + QUrl::toPercentEncoding(*value, "!*'()");
    // The close header matters because the reading step ends when the peer closes the connection;
    // on a connection kept open it would run into the deadline.
    return "GET " + target + " HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\nConnection: close\r\n\r\n";
}

std::optional<Json> probeAnswerBody(const QByteArray& answer)
{
    // Without a blank line the body stays an empty object, which parses but has no "t", so probe()
    // rejects it.
    QByteArray body = "{}";
    const qsizetype first = answer.indexOf(blankLine);
    if (first >= 0) {
        const qsizetype start = first + blankLine.size();
        const qsizetype second = answer.indexOf(blankLine, start);
        // The body runs to the next blank line or, with a length of -1, to the end of the answer.
        body = answer.mid(start, second < 0 ? -1 : second - start);
    }
    // With exceptions off, malformed text yields a discarded value, which fails the object check
    // below.
    Json parsed = Json::parse(QString::fromUtf8(body).toStdString(), nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    return parsed;
}

// Fields the answer lacks are reset, so nothing from an earlier probe remains in them.
void takeProbeAnswer(NodeRecord& node, const Json& body)
{
    node.tlsMode = textField(body, "tls_mode");
    node.dnsProtocol = textField(body, "dns_protocol");
    node.linkupLimit = textField(body, "linkup_limit");
    node.linkdownLimit = textField(body, "linkdown_limit");
    node.ipv6Enable = textField(body, "ip6") == QStringLiteral("true");
    bool ok = false;
    const double delay = textField(body, "delay").value_or(QString()).toDouble(&ok);
    // "12.7" becomes 12, while missing, negative, non-numeric or too large values become 0. The
    // upper bound keeps the conversion within the range of int.
    node.serverDelay = ok && delay > 0 && delay < 1e9 ? int(delay) : 0;
}

// One connection of a probe, driven by its socket's signals. Each step
// (connect, TLS, read to the close) arms the deadline and ends in `step`,
// which resumes the probe from the event loop.
struct NodeProbe::Attempt {
    enum class Phase { Connecting, Encrypting, Reading, Ended };

    QSslSocket socket;
    QTimer deadline;
    Phase phase = Phase::Connecting;
    std::shared_ptr<Completion> step;
    std::optional<ProbeFailure> failure;
    QByteArray answer;

    Attempt()
    {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &socket, [this] {
            // The names are indexed by the phase value and must stay in the order of Phase. Ended
            // has no name, which is why it returns first.
            static const char* names[] = {"connect", "tls handshake", "read"};
            if (phase == Phase::Ended)
                return;
            fail({ProbeFailure::Kind::Other, QString::fromLatin1(names[int(phase)]) + QStringLiteral(" timed out")});
        });
        // Each handler checks the phase, so a signal that does not belong to the current step
        // cannot finish it.
        QObject::connect(&socket, &QSslSocket::connected, &socket, [this] {
            if (phase == Phase::Connecting)
                endStep();
        });
        QObject::connect(&socket, &QSslSocket::encrypted, &socket, [this] {
            if (phase == Phase::Encrypting)
                endStep();
        });
        QObject::connect(&socket, &QSslSocket::readyRead, &socket, [this] { take(); });
        QObject::connect(&socket, &QSslSocket::disconnected, &socket, [this] { closedByPeer(); });
        QObject::connect(&socket, &QSslSocket::errorOccurred, &socket, [this](QAbstractSocket::SocketError error) {
            // While reading, a close by the peer is the expected end of the answer; in the earlier
            // phases the same error is a failure.
            if (error == QAbstractSocket::RemoteHostClosedError && phase == Phase::Reading) {
                closedByPeer();
                return;
            }
            const QString text = socket.errorString();
            fail(
                {addressNotAvailable(error, text) ? ProbeFailure::Kind::AddressNotAvailable : ProbeFailure::Kind::Other,
                 text});
        });
    }

    ~Attempt()
    {
        // Aborting emits signals whose handlers touch members.
        QObject::disconnect(&socket, nullptr, nullptr, nullptr);
        deadline.stop();
        socket.abort();
    }

    // Starts a step; the caller awaits `step`.
    void begin(Phase next, std::chrono::milliseconds limit)
    {
        phase = next;
        step = std::make_shared<Completion>();
        deadline.start(limit);
    }

    // Several signals may end the same step, so the completion is triggered at most once.
    void endStep()
    {
        deadline.stop();
        if (step && !step->isComplete())
            step->complete();
    }

    void fail(ProbeFailure why)
    {
        // The first failure wins: a disconnect that follows an error finds the phase already Ended
        // and cannot replace the reason.
        if (phase == Phase::Ended)
            return;
        failure = std::move(why);
        phase = Phase::Ended;
        endStep();
    }

    void take()
    {
        // The limit applies to the whole collected answer and not to a single read, so a server
        // that keeps sending is cut off.
        answer += socket.readAll();
        if (answer.size() > answerCap)
            fail({ProbeFailure::Kind::Other, serverDownText});
    }

    void closedByPeer()
    {
        if (phase != Phase::Reading) {
            fail({ProbeFailure::Kind::Other, QStringLiteral("connection closed")});
            return;
        }
        // Bytes may still be buffered when the connection closes. Taking them can exceed the limit
        // and end the attempt as failed, hence the second look at the phase.
        take();
        if (phase == Phase::Reading) {
            phase = Phase::Ended;
            endStep();
        }
    }
};

NodeProbe::NodeProbe(NodeProbeServices services) : services_(std::move(services))
{
    if (!services_.now)
        services_.now = [] { return QDateTime::currentDateTime(); };
}

// Suspended coroutines hold their own pointer to this flag and test it after an await, before they
// touch the probe object again.
NodeProbe::~NodeProbe()
{
    *alive_ = false;
}

bool NodeProbe::superseded(const NodeRecord& node, quint64 sequence) const
{
    return newest_.value(identityOf(node)) != sequence;
}

// The start time and the sequence are taken once here and passed on to a retry, so the measured
// duration includes a failed first exchange.
QCoro::Task<bool> NodeProbe::probeNode(std::shared_ptr<NodeRecord> node, ProbeAnswer onAnswer, ProbeFailed onFailure,
                                       bool allowStatusAddress)
{
    const qint64 start = services_.now().toMSecsSinceEpoch();
    const quint64 sequence = ++sequence_;
    // If this probe gets 7 and another call for the same node gets 8, the older one sees the
    // mismatch after its current step and ends as cancelled.
    newest_.insert(identityOf(*node), sequence);
    node->probeStartedAt = start;
    node->probeDuration.reset();
    node->serverDelay = 0;
    node->ispPenalty.reset();
    node->probeError.reset();
    return probe(std::move(node), std::move(onAnswer), std::move(onFailure), allowStatusAddress, start, sequence);
}

QCoro::Task<bool> NodeProbe::probe(std::shared_ptr<NodeRecord> node, ProbeAnswer onAnswer, ProbeFailed onFailure,
                                   bool allowStatusAddress, qint64 start, quint64 sequence)
{
    const std::shared_ptr<bool> alive = alive_;
    const bool tunneled = services_.tunneled && services_.tunneled();
    // With the tunnel up the first try goes to the status address; without a tunnel, and on the
    // retry, it goes to the node's own address.
    const QString address =
        tunneled && allowStatusAddress ? node->statusIp.value_or(QString()) : node->ip.value_or(QString());
    bool portOk = false;
    const uint port = node->port.value_or(QString()).toUInt(&portOk, 10);
    std::optional<ProbeFailure> failure;
    QByteArray answer;
    // A port of "0", "65536" or "abc" stops here without a connection. The host check also ensures
    // that a host is present, which exchange() relies on when it dereferences it.
    if (!portOk || port == 0 || port > 65535)
        failure = ProbeFailure{ProbeFailure::Kind::Other, QStringLiteral("bad port")};
    else if (!probeHostAllowed(node->host.value_or(QString())))
        failure = ProbeFailure{ProbeFailure::Kind::Other, QStringLiteral("bad host")};
    else if (checkedIp(address).isEmpty())
        failure = ProbeFailure{ProbeFailure::Kind::Other, QStringLiteral("bad address")};
    else
        failure = co_await exchange(node, checkedIp(address), quint16(port), sequence, answer);
    if (!*alive)
        co_return false;

    if (!failure) {
        const std::optional<Json> body = probeAnswerBody(answer);
        // The server has to echo the requested host in "t"; an answer from another host or an
        // unrelated service counts as a failure even though the exchange itself succeeded.
        if (!body || textField(*body, "t") != node->host) {
            failure = ProbeFailure{ProbeFailure::Kind::Other, serverDownText};
        } else {
            takeProbeAnswer(*node, *body);
            node->probeDuration = services_.now().toMSecsSinceEpoch() - start;
            if (onAnswer)
                onAnswer(node);
            co_return true;
        }
    }

    // A second try is made in two cases: the local address was not available, where the hive is
    // first set from this node if a hook exists, or the tunnel is up and the status address
    // differs from the node's own.
    if (allowStatusAddress) {
        const bool statusAddressError = failure->kind == ProbeFailure::Kind::AddressNotAvailable;
        const bool mismatch = tunneled && node->statusIp != node->ip;
        if (statusAddressError && services_.setHive) {
            co_await services_.setHive(node->toJson());
            if (!*alive)
                co_return false;
        }
        // Passing false for the status address keeps the recursion to one level. The callbacks can
        // be moved because this call does not use them afterwards.
        if (statusAddressError || mismatch)
            co_return co_await probe(node, std::move(onAnswer), std::move(onFailure), false, start, sequence);
    }
    // Only the final failure is recorded and reported; one that led to a retry leaves no trace in
    // the record.
    node->probeError = failure->text;
    if (onFailure)
        onFailure(failure->text);
    reportFailure(*node, failure->text);
    co_return false;
}

QCoro::Task<std::optional<ProbeFailure>> NodeProbe::exchange(std::shared_ptr<NodeRecord> node, QString address,
                                                             quint16 port, quint64 sequence, QByteArray& answer)
{
    const std::shared_ptr<bool> alive = alive_;
    const QString host = *node->host;
    // The attempt belongs to this coroutine, so leaving by any return destroys it and aborts the
    // socket.
    auto attempt = std::make_unique<Attempt>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (services_.trustedRoots)
        addTrustedRoots(tls, services_.trustedRoots());
    // The connection is opened by bare address, yet the certificate is checked against the host
    // name set below.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    attempt->socket.setSslConfiguration(tls);
    // The verify name is also the server name the handshake sends.
    attempt->socket.setPeerVerifyName(host);
    const std::optional<ProbeFailure> cancelled = ProbeFailure{ProbeFailure::Kind::Other, cancelledText};
    const QByteArray request = probeRequest(host, services_.query ? services_.query() : ProbeQuery{});

    // Connect, TLS, then the request and the read to the close; after each
    // step the probe must still be the node's newest.
    const std::pair<Attempt::Phase, std::function<void()>> steps[] = {
        {Attempt::Phase::Connecting, [&] { attempt->socket.connectToHost(QHostAddress(address), port); }},
        {Attempt::Phase::Encrypting, [&] { attempt->socket.startClientEncryption(); }},
        {Attempt::Phase::Reading, [&] { attempt->socket.write(request); }},
    };
    for (const auto& step : steps) {
        // The phase and its completion are set up before the action runs, so a signal raised
        // inside the action already finds them in place.
        attempt->begin(step.first, services_.stepLimit);
        step.second();
        co_await attempt->step->done();
        // The order matters: superseded() reads members and so must come after the alive test, and
        // a real failure takes precedence over a cancellation.
        if (!*alive)
            co_return cancelled;
        if (attempt->failure)
            co_return attempt->failure;
        if (superseded(*node, sequence))
            co_return cancelled;
    }
    answer = std::move(attempt->answer);
    co_return std::nullopt;
}

void NodeProbe::reportFailure(const NodeRecord& node, const QString& error) const
{
    appLog(QStringLiteral("node probe ") + node.name.value_or(QString()) + QStringLiteral(": ") + error);
    const std::optional<Json> single =
        services_.configValue ? services_.configValue(QStringLiteral("node_error_single")) : std::nullopt;
    // The remote report goes out when "node_error_single" is absent, null or set to true; when it
    // parses as false, the failure stays in the local log.
    if (!services_.remoteLogEvent || !(!single || single->is_null() || parseFlag(single)))
        return;
    Json report = node.toJson();
    report["message"] = (QStringLiteral("Node Failed: ") + node.name.value_or(QString())).toStdString();
    report["node_error"] = error.toStdString();
    services_.remoteLogEvent(report);
}

}  // namespace app
