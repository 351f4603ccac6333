#include "backend/tcp_message_transport.h"

#include "backend/api_exception.h"
#include "backend/decode_semaphore.h"
#include "foundation/clock.h"

#include <QPointer>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <sys/socket.h>

namespace app {

namespace {

using std::chrono::milliseconds;

// Replies up to this size are decoded on the calling thread; from the next
// size up to the waiting threshold they use a worker only when a permit is
// free; from the threshold on they wait for one.
constexpr qsizetype inPlaceReplyBytes = 65'536;
constexpr qsizetype waitingReplyBytes = 524'288;

Json errorRecord(const char* code, const QString& message, const QString& type)
{
    return Json{{"message", message.toStdString()}, {"code", code}, {"type", type.toStdString()}};
}

// The record's "path" keeps the query of the older endpoint forms
// ("/light/dispatch/v2?cmd=..."), which name their command there.
Json requestRecord(const QUrl& url, Json params, const QDateTime& now)
{
    QString path = url.path(QUrl::FullyEncoded);
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return Json{{"path", path.toStdString()},
                {"domain", url.host().toStdString()},
                {"data", std::move(params)},
                {"timestamp", now.toMSecsSinceEpoch()}};
}

// The state of one exchange as the socket's signals drive it: the first
// completion wins; the end of the stream is noted for the coroutine, which
// decodes. Lives on the UI thread.
class Exchange final : public QObject {
    Q_OBJECT

public:
    Exchange(milliseconds timeout)
    {
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            complete(errorRecord("6004", QStringLiteral("Connection timeout"), QStringLiteral("TimeoutException")));
            dropSocket();
        });
        deadline_.start(timeout);
    }
    ~Exchange() override { finish(); }

    void start(const QString& host, quint16 port, QByteArray wire)
    {
        wire_ = std::move(wire);
        socket_ = new QTcpSocket(this);
        connect(socket_, &QTcpSocket::connected, this, &Exchange::sendRequest);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { buffer_ += socket_->readAll(); });
        connect(socket_, &QTcpSocket::bytesWritten, this, &Exchange::halfCloseWhenSent);
        connect(socket_, &QTcpSocket::errorOccurred, this, &Exchange::socketError);
        connect(socket_, &QTcpSocket::disconnected, this, &Exchange::endOfStream);
        socket_->connectToHost(host, port);
    }

    // Cancels the deadline and lets the socket go, whichever way the
    // exchange ended.
    void finish()
    {
        deadline_.stop();
        dropSocket();
    }

    bool settled() const { return outcome_.has_value() || ended_; }
    const std::optional<Json>& outcome() const { return outcome_; }
    const QByteArray& buffer() const { return buffer_; }

Q_SIGNALS:
    void changed();

private:
    void complete(Json record)
    {
        if (outcome_)
            return;
        outcome_ = std::move(record);
        Q_EMIT changed();
    }

    void sendRequest()
    {
        if (outcome_) {
            dropSocket();
            return;
        }
        connected_ = true;
        if (socket_->write(wire_) != wire_.size())
            complete(errorRecord("6002", socket_->errorString(), QStringLiteral("SocketException")));
    }

    // The request has no framing: the server knows its end when our sending
    // side closes, which leaves the bytes on the wire as they are.
    void halfCloseWhenSent()
    {
        if (halfClosed_ || !socket_ || socket_->bytesToWrite() > 0)
            return;
        halfClosed_ = true;
        if (::shutdown(int(socket_->socketDescriptor()), SHUT_WR) != 0)
            complete(errorRecord("6002", QStringLiteral("shutdown of the sending side failed"),
                                 QStringLiteral("SocketException")));
    }

    void socketError(QAbstractSocket::SocketError error)
    {
        // The server closing its side is the end of the reply, not a failure.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
        const char* code = connected_ ? "6003" : "6001";
        complete(errorRecord(code, socket_->errorString(), QStringLiteral("SocketException")));
        if (!connected_)
            dropSocket();
    }

    void endOfStream()
    {
        if (!socket_ || ended_)
            return;
        buffer_ += socket_->readAll();
        deadline_.stop();
        ended_ = true;
        Q_EMIT changed();
    }

    void dropSocket()
    {
        if (!socket_)
            return;
        QTcpSocket* socket = socket_;
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    QTimer deadline_;
    QTcpSocket* socket_ = nullptr;
    QByteArray wire_;
    QByteArray buffer_;
    std::optional<Json> outcome_;
    bool connected_ = false;
    bool halfClosed_ = false;
    bool ended_ = false;
};

}  // namespace

QByteArray scrambleRequest(QByteArray bytes)
{
    const char key = char(bytes.size() & 0xff);
    for (char& byte : bytes)
        byte ^= key;
    return bytes;
}

QByteArray descrambleReply(QByteArray bytes)
{
    const char key = char(bytes.size() & 0xff);
    // Each output byte depends on the previous output byte, so the walk goes
    // forward over the bytes already descrambled.
    for (qsizetype i = 1; i < bytes.size(); ++i)
        bytes[i] = char(key ^ bytes[i] ^ bytes[i - 1]);
    return bytes;
}

ReplyDecoding decodeReplyBytes(const QByteArray& received)
{
    const QByteArray plain = descrambleReply(received);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(plain);
    if (utf8.hasError())
        return {std::nullopt,
                errorRecord("6006", QStringLiteral("the reply is not valid UTF-8"), QStringLiteral("FormatException"))};
    Json reply;
    QString failure;
    try {
        reply = Json::parse(plain.constData(), plain.constData() + plain.size());
        if (!reply.is_object())
            failure = QStringLiteral("the reply is a JSON ") + QString::fromLatin1(reply.type_name())
                + QStringLiteral(", not an object");
    } catch (const Json::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty())
        return {std::nullopt,
                errorRecord("6007", text + QStringLiteral(" - ") + failure, QStringLiteral("FormatException"))};
    return {std::move(reply), std::nullopt};
}

QCoro::Task<Json> TcpMessageTransport::exchange(QUrl url, Json params, milliseconds timeout)
{
    auto exchange = std::make_unique<Exchange>(timeout);
    QByteArray wire;
    try {
        wire = scrambleRequest(QByteArray::fromStdString(requestRecord(url, std::move(params), clock_->now()).dump()));
    } catch (const Json::exception& error) {
        throw KIVException(errorRecord("6002", QString::fromUtf8(error.what()), QStringLiteral("JsonException")),
                           locale_);
    }
    exchange->start(url.host(), quint16(url.port(0)), std::move(wire));
    while (!exchange->settled())
        co_await qCoro(exchange.get(), &Exchange::changed);
    exchange->finish();

    std::optional<Json> failure = exchange->outcome();
    Json reply;
    if (!failure) {
        if (exchange->buffer().isEmpty()) {
            failure = errorRecord("6005", QStringLiteral("Empty response"), QStringLiteral("EmptyResponse"));
        } else {
            ReplyDecoding decoded;
            try {
                decoded = co_await decode(exchange->buffer(), timeout);
            } catch (const DecodeSemaphoreTimeout&) {
                decoded.error =
                    errorRecord("6008", QStringLiteral("Decrypt queue timeout"), QStringLiteral("TimeoutException"));
            } catch (const std::exception& error) {
                decoded.error = errorRecord("6003", QString::fromUtf8(error.what()), QStringLiteral("Exception"));
            }
            failure = std::move(decoded.error);
            if (decoded.reply)
                reply = std::move(*decoded.reply);
        }
    }
    if (failure)
        throw KIVException(std::move(*failure), locale_);
    co_return Json{{"data", std::move(reply)}};
}

QCoro::Task<ReplyDecoding> TcpMessageTransport::decode(QByteArray received, milliseconds timeout) const
{
    if (received.size() <= inPlaceReplyBytes)
        co_return decodeReplyBytes(received);
    DecodeSemaphore& semaphore = *decodePermits_;
    if (received.size() < waitingReplyBytes) {
        if (!semaphore.tryAcquire())
            co_return decodeReplyBytes(received);
    } else {
        co_await semaphore.acquire(timeout);
    }
    ReplyDecoding decoded;
    try {
        decoded = co_await decodeOnWorker(std::move(received));
    } catch (...) {
        semaphore.release();
        throw;
    }
    semaphore.release();
    co_return decoded;
}

QCoro::Task<ReplyDecoding> TcpMessageTransport::decodeOnWorker(QByteArray received) const
{
    // The worker gets its own copy of the bytes and of the observer and
    // returns the reply or an error record; it never raises.
    auto observer = backgroundDecodeObserver_;
    QFuture<ReplyDecoding> decoding =
        QtConcurrent::run([received = std::move(received), observer = std::move(observer)] {
            if (observer)
                observer(QThread::currentThread());
            return decodeReplyBytes(received);
        });
    ReplyDecoding decoded = co_await decoding;
    co_return decoded;
}

}  // namespace app

#include "tcp_message_transport.moc"
