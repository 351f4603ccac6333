#include "foundation/message_port.h"

#include <QHash>
#include <QMutex>
#include <QUuid>

namespace app {

namespace {

// Ports are held weakly: a port whose owner let it go is gone from the
// registry as well. Workers may run on other threads, hence the lock.
struct Registry {
    QMutex lock;
    QHash<QString, std::weak_ptr<MessagePort>> ports;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

}  // namespace

std::shared_ptr<MessagePort> MessagePort::open(const QString& name)
{
    // The last owner may let go of a port from inside its own `received`
    // signal; the object itself goes on a later turn of the loop.
    std::shared_ptr<MessagePort> port(new MessagePort(name), [](MessagePort* closing) {
        closing->close();
        closing->deleteLater();
    });
    QMutexLocker locked(&registry().lock);
    registry().ports.insert(name, port);
    return port;
}

std::shared_ptr<MessagePort> MessagePort::openUnique()
{
    return open(QStringLiteral("port-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

std::shared_ptr<MessagePort> MessagePort::lookUp(const QString& name)
{
    QMutexLocker locked(&registry().lock);
    std::shared_ptr<MessagePort> port = registry().ports.value(name).lock();
    return port && !port->closed_ ? port : nullptr;
}

MessagePort::~MessagePort() { close(); }

void MessagePort::send(const QVariantMap& message)
{
    if (closed_)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (!closed_)
                Q_EMIT received(message);
        },
        Qt::QueuedConnection);
}

void MessagePort::close()
{
    if (std::exchange(closed_, true))
        return;
    QMutexLocker locked(&registry().lock);
    const auto found = registry().ports.constFind(name_);
    // A later port may have taken the name over; only this port's entry goes.
    if (found != registry().ports.constEnd() && (found->expired() || found->lock().get() == this))
        registry().ports.remove(name_);
}

}  // namespace app
