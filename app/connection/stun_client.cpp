/*
 * Asks STUN servers for the public address of this host and reads it from their binary answers. A
 * query resolves the server's host, then runs up to two attempts, each with its own UDP socket and
 * transaction id, and an attempt ends with a matching answer or its time-out. Inside the client a
 * failure travels as StunError; stunQuery turns it into empty text, which makes stunPublicIp go on
 * to the next server. What an attempt shares with its listener and timer is held by shared
 * pointers, because the timer may end after the attempt has.
 */
#include "connection/stun_client.h"

#include "connection/first_of.h"

#include "app_config.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <cstring>

namespace app {

namespace {

constexpr quint16 bindingRequest = 0x0001;
constexpr quint16 bindingSuccess = 0x0101;
constexpr quint16 xorMappedAddress = 0x0020;
constexpr std::array<quint8, 4> magicCookie = {0x21, 0x12, 0xA4, 0x42};
constexpr int headerSize = 20;
constexpr int transactionIdSize = 12;

// Reads a big-endian number. The casts to quint8 keep a byte above 0x7F from being sign-extended
// into the upper half. The caller makes sure that both bytes exist.
quint16 read16(const QByteArray& bytes, qsizetype at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

void append16(QByteArray& bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xff));
}

// The XOR-MAPPED-ADDRESS value at `at` (`length` bytes), when it is one this
// client reads: IPv4, or IPv6 with the full 16 address bytes.
std::optional<StunResult> readXorMappedAddress(const QByteArray& datagram, qsizetype at, int length,
                                               const QByteArray& transactionId)
{
    // Eight bytes are the least that hold a value: one unused, the family, two of port and four of
    // an IPv4 address.
    if (length < 8)
        return std::nullopt;
    const quint8 family = quint8(datagram[at + 1]);
    StunResult result;
    // The port is sent XORed with the upper half of the magic cookie: 0x32F1 on the wire gives
    // 0x13E3, port 5091.
    result.port = read16(datagram, at + 2) ^ 0x2112;
    if (family == 0x01) {
        quint32 address = 0;
        for (int i = 0; i < 4; ++i)
            address = (address << 8) | (quint8(datagram[at + 4 + i]) ^ magicCookie[i]);
        result.address = QHostAddress(address);
        return result;
    }
    if (family == 0x02 && length >= 20) {
        Q_IPV6ADDR address;
        // The mask of an IPv6 address is the 4 cookie bytes followed by the 12 bytes of the
        // transaction id, so i - 4 runs from 0 to 11. The parser has checked the id's length
        // before it comes here.
        for (int i = 0; i < 16; ++i) {
            const quint8 mask = i < 4 ? magicCookie[i] : quint8(transactionId[i - 4]);
            address[i] = quint8(datagram[at + 4 + i]) ^ mask;
        }
        result.address = QHostAddress(address);
        return result;
    }
    return std::nullopt;
}

// The state one attempt shares with its datagram listener and its time-out:
// whichever settles it first wins, and the other finds it settled.
struct AttemptState {
    Latch settled;
    // Stays empty when the time-out settles the attempt, which is how the attempt tells the two
    // endings apart.
    std::optional<StunResult> result;
};

// Owns its share of the timer and the state, so it can run to its end after the attempt has
// returned and its socket is gone.
QCoro::Task<> settleAfter(std::shared_ptr<DelayTimer> timer, std::chrono::milliseconds span,
                          std::shared_ptr<AttemptState> state)
{
    co_await timer->sleep(span);
    state->settled.open();
}

// Writes through a shared pointer, so that a look-up which ends after the resolve limit still has
// somewhere to put its answer.
QCoro::Task<> lookUpInto(std::function<QCoro::Task<QStringList>(QString)> lookUp, QString host,
                         std::shared_ptr<std::optional<QStringList>> found)
{
    *found = co_await lookUp(std::move(host));
}

}  // namespace

StunRandom systemStunRandom()
{
    return [](quint32 bound) { return QRandomGenerator::system()->bounded(bound); };
}

StunServer parseStunServer(const Json& entry)
{
    const QString text = textOf(entry);
    StunServer server;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    server.host = colon < 0 ? text : text.left(colon);
    if (colon >= 0) {
        bool ok = false;
        const int port = text.mid(colon + 1).toInt(&ok);
        // A port that is not a number from 1 to 65535 leaves the default in place: "host:70000"
        // becomes host with port 3478.
        if (ok && port > 0 && port <= 65535)
            server.port = quint16(port);
    }
    if (server.host.startsWith(QLatin1Char('[')))
        server.host.remove(0, 1);
    if (server.host.endsWith(QLatin1Char(']')))
        server.host.chop(1);
    return server;
}

QList<StunServer> stunServers(const std::optional<Json>& configured)
{
    Json list;
    // The text is parsed with exceptions off, so malformed JSON yields a discarded value that is
    // no array, and the built-in servers are used.
    if (configured && configured->is_array())
        list = *configured;
    else if (configured && configured->is_string())
        list = Json::parse(configured->get<std::string>(), nullptr, false);
    QList<StunServer> servers;
    if (list.is_array())
        for (const Json& entry : list)
            servers.append(parseStunServer(entry));
    if (servers.isEmpty())
        for (const char* host : config::builtInStunServers)
            servers.append(StunServer{QString::fromLatin1(host), defaultStunPort});
    return servers;
}

QByteArray buildBindingRequest(const QByteArray& transactionId)
{
    QByteArray request;
    append16(request, bindingRequest);
    append16(request, 0);
    for (const quint8 byte : magicCookie)
        request.append(char(byte));
    request.append(transactionId.left(transactionIdSize));
    return request;
}

std::optional<StunResult> parseBindingResponse(const QByteArray& datagram, const QByteArray& transactionId)
{
    // The size test must come first, since read16 does not check its bounds.
    if (datagram.size() < headerSize || read16(datagram, 0) != bindingSuccess)
        return std::nullopt;
    // The length field does not count the 20-byte header. Bytes beyond this total are ignored,
    // while a datagram shorter than it is refused.
    const qsizetype total = qsizetype(read16(datagram, 2)) + headerSize;
    if (datagram.size() < total || std::memcmp(datagram.constData() + 4, magicCookie.data(), magicCookie.size()) != 0)
        return std::nullopt;
    // Ties the answer to this request; a late answer to an earlier attempt carries another id and
    // is dropped.
    if (transactionId.size() != transactionIdSize || datagram.mid(8, transactionIdSize) != transactionId)
        return std::nullopt;
    for (qsizetype at = headerSize; at + 4 <= total;) {
        const quint16 type = read16(datagram, at);
        const int length = read16(datagram, at + 2);
        if (at + 4 + length > total)
            return std::nullopt;
        // An address value that cannot be read does not end the search; a later attribute may
        // still give one.
        if (type == xorMappedAddress)
            if (auto result = readXorMappedAddress(datagram, at + 4, length, transactionId))
                return result;
        // Attributes are padded to a multiple of 4, and the length leaves the padding out: a
        // length of 5 moves on by 4 + 5 + 3 = 12 bytes, a length of 8 by 12 as well.
        at += 4 + length + (4 - length % 4) % 4;
    }
    return std::nullopt;
}

std::chrono::milliseconds stunAttemptTimeout(int attempt, const StunRandom& random)
{
    // The base is 700, 1400 and 2800 ms for attempts 0, 1 and 2, and from attempt 3 on the 5000 ms
    // cap holds. Limiting the exponent to 8 keeps the shift in range for a large attempt number.
    const qint64 base = std::min<qint64>(700LL << std::min(attempt, 8), 5000);
    return std::chrono::milliseconds(base + random(150));
}

std::chrono::milliseconds stunRetryDelay(int attempt, const StunRandom& random)
{
    return std::chrono::milliseconds((200LL << std::min(attempt, 8)) + random(200));
}

StunClient::StunClient(StunServer server, StunEnvironment environment)
    : server_(std::move(server)), environment_(std::move(environment))
{}

QByteArray StunClient::transactionId() const
{
    QByteArray id;
    for (int i = 0; i < transactionIdSize; ++i)
        id.append(char(environment_.random(256)));
    return id;
}

QCoro::Task<QHostAddress> StunClient::resolve()
{
    auto found = std::make_shared<std::optional<QStringList>>();
    // A look-up that never ends is left behind after the limit.
    co_await firstOf(lookUpInto(environment_.lookUpHost, server_.host, found), environment_.timer->sleep(resolveLimit));
    // The outer optional is still unset only when the limit came first; a look-up that found
    // nothing has stored an empty list and fails further down with the other message.
    if (!*found)
        throw StunError(QStringLiteral("Timeout resolving STUN server ") + server_.host);
    std::optional<QHostAddress> first;
    for (const QString& text : **found) {
        const QHostAddress address(text);
        if (address.isNull())
            continue;
        // An IPv4 address ends the search at once, while an IPv6 one is only remembered, so IPv4
        // wins wherever it stands in the list.
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            co_return address;
        if (!first)
            first = address;
    }
    if (!first)
        throw StunError(QStringLiteral("Could not resolve STUN server ") + server_.host);
    co_return *first;
}

QCoro::Task<StunResult> StunClient::query()
{
    const QHostAddress address = co_await resolve();
    co_return co_await attempt(address, 0);
}

QCoro::Task<StunResult> StunClient::attempt(QHostAddress address, int n)
{
    QString failure;
    std::optional<StunResult> result;
    {
        // The block ends the socket's life before the retry pause, so the next attempt starts with
        // a fresh port and no leftover datagrams.
        QUdpSocket socket;
        const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        // Port 0 lets the system pick a free one. The socket's family has to be that of the
        // server's address.
        if (!socket.bind(ipv6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
            failure = QStringLiteral("STUN bind: ") + socket.errorString();
        } else {
            const QByteArray id = transactionId();
            const QByteArray request = buildBindingRequest(id);
            if (socket.writeDatagram(request, address, server_.port) != request.size()) {
                failure = QStringLiteral("STUN send: ") + socket.errorString();
            } else {
                auto state = std::make_shared<AttemptState>();
                QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&socket, state, id] {
                    while (socket.hasPendingDatagrams()) {
                        const QNetworkDatagram datagram = socket.receiveDatagram();
                        // Later datagrams are still taken off the socket once the answer is in,
                        // but they cannot replace it.
                        if (state->result)
                            continue;
                        // Anything that is not the answer is ignored, and the attempt waits on.
                        if ((state->result = parseBindingResponse(datagram.data(), id)))
                            state->settled.open();
                    }
                });
                // Not awaited: the task runs on by itself while the attempt waits for whichever of
                // answer and time-out comes first.
                settleAfter(environment_.timer, stunAttemptTimeout(n, environment_.random), state);
                co_await state->settled.opened();
                QObject::disconnect(&socket, nullptr, nullptr, nullptr);
                result = state->result;
                if (!result)
                    failure = QStringLiteral("Timeout");
            }
        }
    }
    if (result)
        co_return *result;
    // The error raised is that of the last attempt; an earlier attempt's failure is overwritten by
    // the retry.
    if (n + 1 >= attempts)
        throw StunError(failure);
    co_await environment_.timer->sleep(stunRetryDelay(n, environment_.random));
    co_return co_await attempt(std::move(address), n + 1);
}

QCoro::Task<QString> stunQuery(StunServer server, StunEnvironment environment)
{
    try {
        StunClient client(std::move(server), std::move(environment));
        const StunResult result = co_await client.query();
        co_return result.address.toString();
    } catch (const std::exception&) {
        co_return QString();
    }
}

QCoro::Task<QString> stunPublicIp(QList<StunServer> servers, StunEnvironment environment)
{
    // One server at a time: a silent one can hold up the next by the resolve limit plus 849 + 399
    // + 1549 = 2797 ms for its two time-outs and the pause between them.
    for (const StunServer& server : servers) {
        const QString address = co_await stunQuery(server, environment);
        if (!address.isEmpty())
            co_return address;
    }
    co_return QString();
}

}  // namespace app
