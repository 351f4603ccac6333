#include "foundation/message_port.h"

#include "foundation/logging.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUuid>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace app {

namespace {

// A frame is the length of its JSON object (4 bytes, big-endian) and the object.
constexpr qsizetype lengthBytes = 4;

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The user id of the process at the other end of `socket`; nothing when the
// system cannot tell.
std::optional<uid_t> peerUid(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    const auto fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer.uid;
}

bool peerIsThisUser(const QLocalSocket& socket)
{
    const std::optional<uid_t> uid = peerUid(socket);
    return uid && *uid == ::geteuid();
}

// A socket file of this user, not a link or anything else put in its place.
bool isOwnSocketFile(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode)
        && status.st_uid == ::geteuid();
}

}  // namespace

QString MessagePort::socketPath(const QString& name)
{
    if (!isPlainName(name))
        return {};
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

std::shared_ptr<MessagePort> MessagePort::open(const QString& name)
{
    // The last owner may let go of a port from inside its own `received`
    // signal; the object itself goes on a later turn of the loop.
    std::shared_ptr<MessagePort> port(new MessagePort(name), [](MessagePort* closing) {
        closing->close();
        closing->deleteLater();
    });
    if (!port->listen())
        port->closed_ = true;
    return port;
}

std::shared_ptr<MessagePort> MessagePort::openUnique()
{
    return open(QStringLiteral("port-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

std::shared_ptr<MessagePort> MessagePort::lookUp(const QString& name)
{
    std::shared_ptr<MessagePort> port(new MessagePort(name), [](MessagePort* closing) {
        closing->close();
        closing->deleteLater();
    });
    return port->connectTo() ? port : nullptr;
}

MessagePort::~MessagePort()
{
    close();
}

bool MessagePort::listen()
{
    const QString path = socketPath(name_);
    if (path.isEmpty())
        return false;
    // Only a socket of this user is replaced (a port of a program that ended
    // without closing it); anything else in the way stays and wins.
    if (isOwnSocketFile(path))
        QFile::remove(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        appLog(QStringLiteral("[MessagePort] cannot listen as ") + name_ + QStringLiteral(": ")
               + server_->errorString());
        delete std::exchange(server_, nullptr);
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &MessagePort::accept);
    return true;
}

bool MessagePort::connectTo()
{
    const QString path = socketPath(name_);
    if (path.isEmpty() || !isOwnSocketFile(path))
        return false;
    connection_ = new QLocalSocket(this);
    connection_->connectToServer(path, QIODevice::WriteOnly);
    // A local connection is made or refused at once; the wait only bounds a
    // listener whose backlog is full.
    if (!connection_->waitForConnected(1000) || !peerIsThisUser(*connection_)) {
        delete std::exchange(connection_, nullptr);
        return false;
    }
    connect(connection_, &QLocalSocket::disconnected, this, [this] { closed_ = true; });
    return true;
}

void MessagePort::accept()
{
    while (QLocalSocket* peer = server_ ? server_->nextPendingConnection() : nullptr) {
        if (!peerIsThisUser(*peer)) {
            const std::optional<uid_t> uid = peerUid(*peer);
            appLog(QStringLiteral("[MessagePort] refused a connection of user ")
                   + (uid ? QString::number(*uid) : QStringLiteral("unknown")) + QStringLiteral(" to ") + name_);
            peer->abort();
            peer->deleteLater();
            continue;
        }
        pending_.insert(peer, {});
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readFrom(peer); });
        connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
            readFrom(peer);
            pending_.remove(peer);
            peer->deleteLater();
        });
    }
}

void MessagePort::readFrom(QLocalSocket* peer)
{
    auto found = pending_.find(peer);
    if (found == pending_.end())
        return;
    found->append(peer->readAll());
    while (!closed_ && found->size() >= lengthBytes) {
        const quint32 length = qFromBigEndian<quint32>(found->constData());
        if (length > maxMessageBytes) {
            appLog(QStringLiteral("[MessagePort] dropped a connection with a message too large for ") + name_);
            pending_.erase(found);
            peer->abort();
            return;
        }
        if (found->size() < lengthBytes + qsizetype(length))
            return;
        const QJsonDocument document = QJsonDocument::fromJson(found->mid(lengthBytes, length));
        found->remove(0, lengthBytes + length);
        if (document.isObject())
            Q_EMIT received(document.object().toVariantMap());
        // A receiver may have closed the port, or let the last owner go.
        found = pending_.find(peer);
        if (found == pending_.end())
            return;
    }
}

void MessagePort::send(const QVariantMap& message)
{
    if (closed_ || !connection_ || connection_->state() != QLocalSocket::ConnectedState)
        return;
    const QByteArray body = QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact);
    if (body.size() > maxMessageBytes)
        return;
    QByteArray frame(lengthBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    frame.append(body);
    connection_->write(frame);
    // The port may go right after its send; what was written must reach the peer.
    connection_->waitForBytesWritten(1000);
}

void MessagePort::close()
{
    if (std::exchange(closed_, true) && !server_ && !connection_)
        return;
    for (auto peer = pending_.keyBegin(); peer != pending_.keyEnd(); ++peer) {
        (*peer)->disconnect(this);
        (*peer)->abort();
        (*peer)->deleteLater();
    }
    pending_.clear();
    if (server_) {
        // Removes the socket file as well.
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
    if (connection_) {
        connection_->disconnect(this);
        connection_->disconnectFromServer();
        connection_->deleteLater();
        connection_ = nullptr;
    }
}

}  // namespace app
