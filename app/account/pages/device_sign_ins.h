#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace app {

// The sign-ins that wait on the devices page. Route extras carry data only,
// so the login page that met the device limit files its continuation here
// and hands the devices page the id; the devices page runs it with the
// chosen session's id. The login page withdraws it when it goes, so a
// devices page restored from a saved stack finds nothing and offers its
// ordinary unbinds.
class DeviceSignIns {
public:
    using Continuation = std::function<QCoro::Task<>(QString tokenId)>;

    static QString file(Continuation continuation);
    static void withdraw(const QString& id);
    // Nothing when the id is unknown or withdrawn.
    static Continuation find(const QString& id);
};

}  // namespace app
