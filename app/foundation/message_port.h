#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace app {

// One end of the messages between workers of the app (a headless run and
// the running UI), which may be separate processes of the same user.
// Workers share no state: a message is a map of plain values (JSON types),
// and a port travels in a message by its name.
//
// A port opened under a name listens on a local socket of that name in the
// user's runtime folder (QStandardPaths::RuntimeLocation, 0700), made
// accessible to its owner only; connections of any other user are dropped
// unread. A looked-up port is the sending end of a connection to such a
// socket; a socket file that another user owns, or whose server runs as
// another user, is never used. `received` fires on a later turn of the
// owner's event loop, never inside `send`.
class MessagePort final : public QObject {
    Q_OBJECT

public:
    // Messages larger than this are dropped, and so is their connection.
    static constexpr qint64 maxMessageBytes = 64 * 1024;

    // A receiving port listening under `name` until closed; one that cannot
    // listen (a name with a '/', an unusable folder) is closed from the start.
    static std::shared_ptr<MessagePort> open(const QString& name);
    // A receiving port under a fresh unique name, for answers.
    static std::shared_ptr<MessagePort> openUnique();
    // A sending port to the port open under `name`; null when there is none
    // this user may use.
    static std::shared_ptr<MessagePort> lookUp(const QString& name);
    // Where the port named `name` listens; empty for a name that is not a
    // plain file name.
    static QString socketPath(const QString& name);

    ~MessagePort() override;

    QString name() const { return name_; }
    bool isClosed() const { return closed_; }
    // Ignored once the port is closed and on a receiving port.
    void send(const QVariantMap& message);
    // Stops listening (and removes the socket) or ends the connection;
    // messages not yet delivered are dropped.
    void close();

Q_SIGNALS:
    void received(const QVariantMap& message);

private:
    explicit MessagePort(QString name) : name_(std::move(name)) {}
    bool listen();
    bool connectTo();
    void accept();
    void readFrom(QLocalSocket* peer);

    QString name_;
    bool closed_ = false;
    QLocalServer* server_ = nullptr;
    QLocalSocket* connection_ = nullptr;
    QHash<QLocalSocket*, QByteArray> pending_;
};

}  // namespace app
