/*
 * Keeps callbacks in one process-wide table under fresh random ids, so that a page can pass an id
 * as plain data and another can look the callback up.
 */
#include "account/pages/device_sign_ins.h"

#include <QHash>
#include <QUuid>

namespace app {

namespace {

QHash<QString, DeviceSignIns::Continuation>& filed()
{
    static QHash<QString, DeviceSignIns::Continuation> continuations;
    return continuations;
}

}  // namespace

QString DeviceSignIns::file(Continuation continuation)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    filed().insert(id, std::move(continuation));
    return id;
}

void DeviceSignIns::withdraw(const QString& id)
{
    filed().remove(id);
}

DeviceSignIns::Continuation DeviceSignIns::find(const QString& id)
{
    // An unknown id gives an empty function, which callers test as false.
    return filed().value(id);
}

}  // namespace app
