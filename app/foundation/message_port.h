#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace app {

// One receiving end of messages between workers of the app (a headless run
// and the running UI). Workers share no state: a message is a map of plain
// values, and a port travels in a message by its name. Sending posts the
// message to the port's thread; `received` fires there on a later turn of
// its event loop, never inside `send`.
class MessagePort final : public QObject {
    Q_OBJECT

public:
    // A port registered under `name` in the process-wide registry until closed.
    static std::shared_ptr<MessagePort> open(const QString& name);
    // A port under a fresh unique name, for answers.
    static std::shared_ptr<MessagePort> openUnique();
    // The open port registered under `name`; null when there is none.
    static std::shared_ptr<MessagePort> lookUp(const QString& name);

    ~MessagePort() override;

    QString name() const { return name_; }
    bool isClosed() const { return closed_; }
    // Ignored once the port is closed.
    void send(const QVariantMap& message);
    // Removes the name from the registry; messages not yet delivered are dropped.
    void close();

Q_SIGNALS:
    void received(const QVariantMap& message);

private:
    explicit MessagePort(QString name) : name_(std::move(name)) {}

    QString name_;
    bool closed_ = false;
};

}  // namespace app
