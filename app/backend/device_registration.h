#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace app {

class ApiClient;

// "new" without a stored registration, "update" when the installed version,
// or else the installed build, is newer than the stored "version+build"
// text; nothing otherwise.
std::optional<QString> registrationType(const std::optional<QString>& stored, const QString& version,
                                        const QString& build);

// Registers this installation with the backend and, once it accepted,
// stores the installed "version+build" under "version". Never raises: a
// failure leaves the stored text, so the next start registers again.
QCoro::Task<> registerDevice(ApiClient& client);

}  // namespace app
