#pragma once

#include "foundation/app_context.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class AnalyticsService;
class ApiClient;
class SettingsStore;

// What the registration reads and reports besides the client: the settings
// store (the registered "version") and the analytics service once they are
// ready; nothing before, or when left empty.
struct DeviceRegistrationServices {
    // The run's context: the installed version and build, the bundle id and the system identifier.
    std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>();
    std::function<std::shared_ptr<SettingsStore>()> settings;
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
};

// "new" without a stored registration, "update" when the installed version,
// or else the installed build, is newer than the stored "version+build"
// text; nothing otherwise.
std::optional<QString> registrationType(const std::optional<QString>& stored, const QString& version,
                                        const QString& build);

// Registers this installation with the backend and, once it accepted,
// stores the installed "version+build" under "version". Never raises: a
// failure leaves the stored text, so the next start registers again.
QCoro::Task<> registerDevice(ApiClient& client, DeviceRegistrationServices services);

}  // namespace app
